#include "platform/media/MediaModule.h"

#include "platform/media/MediaBackend.h"
#include "platform/system/Modules.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace kelvara {

namespace media {

namespace {

std::atomic<const MediaBackend*> g_backend{nullptr};

} // namespace

// Asked of the modules' loader every time, which opens the module once however many threads ask at
// the same time and then only looks it up, so that a module folder set by a test holds too.
Result<const MediaBackend*> mediaBackend(const QString& feature)
{
    auto open = moduleFunction<OpenMediaBackend>(feature, "media", "kelvara_media_backend");
    if (!open)
        return open.error();
    // The entry hands out one object for the process.
    const MediaBackend* backend = (*open)();
    g_backend.store(backend, std::memory_order_release);
    return backend;
}

Result<const FilterBackend*> filterBackend(const QString& feature)
{
    auto open = moduleFunction<OpenFilterBackend>(feature, "filters", "kelvara_filters_backend");
    if (!open)
        return open.error();
    return (*open)();
}

const MediaBackend* loadedMediaBackend()
{
    return g_backend.load(std::memory_order_acquire);
}

} // namespace media

Status loadMediaModule()
{
    auto backend = media::mediaBackend(media::readingMoviesFeature());
    if (!backend)
        return backend.error();
    return ok();
}

void preloadMediaInBackground()
{
    // Joined as the process ends, so that the loading never runs on beside the static objects'
    // destruction.
    struct Loader {
        std::thread thread;
        ~Loader()
        {
            if (thread.joinable())
                thread.join();
        }
    };
    static Loader loader;
    static std::once_flag started;
    std::call_once(started, [] {
        if (!media::loadedMediaBackend())
            // A failure shows again, with its feature named, when the module is first used.
            loader.thread = std::thread([] { (void)loadMediaModule(); });
    });
}

} // namespace kelvara

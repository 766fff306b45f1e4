#include "platform/media/MediaModule.h"

#include "platform/media/MediaBackend.h"
#include "platform/system/Modules.h"

#include <atomic>
#include <thread>

namespace kelvara {

namespace media {

namespace {

std::atomic<const MediaBackend*> g_backend{nullptr};

} // namespace

// Modules.h opens a module once however many threads ask at the same time, and the entry hands
// out one object, so two first calls at once get the same backend.
Result<const MediaBackend*> mediaBackend(const QString& feature)
{
    if (const MediaBackend* loaded = g_backend.load(std::memory_order_acquire))
        return loaded;
    auto open = moduleFunction<OpenMediaBackend>(feature, "media", "kelvara_media_backend");
    if (!open)
        return open.error();
    const MediaBackend* backend = (*open)();
    g_backend.store(backend, std::memory_order_release);
    return backend;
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
    if (media::loadedMediaBackend())
        return;
    // A failure shows again, with its feature named, when the module is first used.
    std::thread([] { (void)loadMediaModule(); }).detach();
}

} // namespace kelvara

#include "platform/media/MediaBackend.h"
#include "platform/media/MediaModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kelvara::media {
namespace {

// The editor's loading worker, players and probes may all ask for the module first at once.
TEST(MediaModule, threadsAskingAtOnceGetTheOneBackend)
{
    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<const MediaBackend*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // All start together, so they meet in the loader.
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            if (i % 2)
                preloadMediaInBackground();
            auto backend = mediaBackend(readingMoviesFeature());
            got[size_t(i)] = backend ? *backend : nullptr;
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_NE(got[0], nullptr);
    for (const MediaBackend* backend : got)
        EXPECT_EQ(backend, got[0]);
    EXPECT_EQ(loadedMediaBackend(), got[0]);
    EXPECT_TRUE(loadMediaModule());
}

} // namespace
} // namespace kelvara::media

#include "platform/media/AudioFilterGraph.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MediaBackend.h"
#include "platform/media/MediaModule.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "support/MediaFixtures.h"

#include <QFile>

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

bool mapped(const char* library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// Opening a movie and showing its pictures is what an editor's opening waits for: the filter
// library, with the dozens of libraries it brings, is mapped only when a graph is made.
TEST(MediaModule, aMovieOpensAndReadsWithoutTheFilterLibrary)
{
    test::FixtureMovieSpec spec;
    spec.duration = 0.5;
    spec.audioTracks = {test::FixtureTone{}};
    const QString movie = test::fixtureMovie(spec);
    ASSERT_FALSE(movie.isEmpty());
    ASSERT_TRUE(MovieAsset::probe(movie));
    auto reader = VideoFrameReader::open(movie);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader.value()->nextFrame());
    auto sound = AudioReader::open(movie, AudioReaderOptions{});
    ASSERT_TRUE(sound);
    ASSERT_TRUE(sound.value()->nextBuffer());
    EXPECT_TRUE(mapped("libavformat.so"));
    EXPECT_FALSE(mapped("libavfilter.so"));

    auto graph = AudioFilterGraph::create(QStringLiteral("atempo=2"), 48000, 2);
    ASSERT_TRUE(graph) << graph.error().message.toStdString();
    EXPECT_TRUE(mapped("libavfilter.so"));
}

} // namespace
} // namespace kelvara::media

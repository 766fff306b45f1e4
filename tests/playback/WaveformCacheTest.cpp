#include "playback/WaveformCache.h"

#include "platform/media/AudioFileWriter.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace kelvara::test {
namespace {

class WaveformCacheTest : public TempHomeTest {
protected:
    // A float WAVE file of the given interleaved samples.
    QString soundFile(const QString& name, int sampleRate, int channels, const std::vector<float>& samples)
    {
        const QString path = tempHome.path(name);
        auto writer = AudioFileWriter::create(path, sampleRate, channels);
        EXPECT_TRUE(writer);
        if (!samples.empty()) {
            EXPECT_TRUE((*writer)->write(samples.data(), std::int64_t(samples.size()) / channels));
        }
        EXPECT_TRUE((*writer)->finish());
        return path;
    }
};

TEST_F(WaveformCacheTest, TheFirstRequestStartsOneExtractionAndALaterOneGetsTheLevels)
{
    FixtureMovieSpec spec;
    spec.duration = 1.0;
    spec.audioTracks = {FixtureTone{440.0}};
    const QUrl movie = QUrl::fromLocalFile(fixtureMovie(spec));
    auto cache = WaveformCache::create();
    int changes = 0;
    auto watch = cache->peaks.observe([&] { ++changes; });

    EXPECT_FALSE(cache->requestPeaks(movie));
    EXPECT_FALSE(cache->requestPeaks(movie));
    EXPECT_EQ(cache->inFlight().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return cache->inFlight().isEmpty(); }));
    const auto levels = cache->requestPeaks(movie);
    ASSERT_TRUE(levels);
    ASSERT_EQ(levels->size(), 800u);
    EXPECT_FLOAT_EQ(*std::max_element(levels->begin(), levels->end()), 1.0f);
    EXPECT_GE(*std::min_element(levels->begin(), levels->end()), 0.0f);
    EXPECT_EQ(changes, 1);

    // A file without sound never gets levels; each request tries again.
    auto silentSpec = spec;
    silentSpec.audioTracks.clear();
    const QUrl picture = QUrl::fromLocalFile(fixtureMovie(silentSpec));
    EXPECT_FALSE(cache->requestPeaks(picture));
    ASSERT_TRUE(waitUntil([&] { return cache->inFlight().isEmpty(); }));
    EXPECT_FALSE(cache->requestPeaks(picture));
    EXPECT_TRUE(cache->inFlight().contains(picture));
    ASSERT_TRUE(waitUntil([&] { return cache->inFlight().isEmpty(); }));
    EXPECT_EQ(cache->peaks().size(), 1u);
}

TEST_F(WaveformCacheTest, LevelsAreTheLoudestSampleOfEachStretch)
{
    // 441 frames at 44.1 kHz: one frame per level, the rest of the 800 stay 0.
    std::vector<float> ramp(441);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (i % 2 ? -1.0f : 1.0f) * float(i + 1) / 441.0f;
    auto levels = WaveformCache::extractPeaks(soundFile(QStringLiteral("short.wav"), 44100, 1, ramp), 800);
    ASSERT_TRUE(levels);
    ASSERT_EQ(levels->size(), 800u);
    EXPECT_NEAR((*levels)[0], 1.0f / 441.0f, 1e-5);
    EXPECT_NEAR((*levels)[440], 1.0f, 1e-6);
    EXPECT_TRUE(std::all_of(levels->begin() + 441, levels->end(), [](float level) { return level == 0.0f; }));

    // Of two channels the louder counts.
    std::vector<float> stereo;
    for (int i = 0; i < 8000; ++i) {
        stereo.push_back(0.1f);
        stereo.push_back(i < 4000 ? -0.4f : 0.2f);
    }
    levels = WaveformCache::extractPeaks(soundFile(QStringLiteral("stereo.wav"), 8000, 2, stereo), 2);
    ASSERT_TRUE(levels);
    EXPECT_NEAR((*levels)[0], 1.0f, 1e-6);
    EXPECT_NEAR((*levels)[1], 0.5f, 1e-6);

    // Silence stays 0.
    levels = WaveformCache::extractPeaks(soundFile(QStringLiteral("silence.wav"), 8000, 1, std::vector<float>(8000, 0.0f)), 800);
    ASSERT_TRUE(levels);
    EXPECT_TRUE(std::all_of(levels->begin(), levels->end(), [](float level) { return level == 0.0f; }));

    EXPECT_FALSE(WaveformCache::extractPeaks(tempHome.path(QStringLiteral("missing.wav")), 800));
    EXPECT_FALSE(WaveformCache::extractPeaks(soundFile(QStringLiteral("empty.wav"), 8000, 1, {}), 800));
}

TEST(WaveformReadPlan, TracksWithoutChannelsAndLongRecordingsAreReadSafely)
{
    using Plan = WaveformCache::ReadPlan;
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        int channels;
        int sampleRate;
        std::optional<double> duration;
        int buckets;
        std::optional<Plan> plan;
    } cases[] = {
        {2, 48000, 2.0, 800, Plan{2, 48000, 120}},
        {0, 0, 2.0, 800, Plan{1, 44100, 110}},        // no channels or rate reported
        {-3, -1, 2.0, 800, Plan{1, 44100, 110}},
        {64, 48000, 2.0, 800, Plan{64, 48000, 120}},
        {65, 48000, 2.0, 800, std::nullopt},
        {1, 48000, 0.001, 800, Plan{1, 48000, 1}},    // fewer frames than buckets
        // A bucket of a hundred-day recording holds more frames than 32 bits count.
        {2, 192000, 8'640'000.0, 100, Plan{2, 192000, 16'588'800'000}},
        {2, 48000, 1e300, 800, std::nullopt},          // beyond any frame count
        {2, 48000, infinity, 800, std::nullopt},
        {2, 48000, std::nullopt, 800, std::nullopt},
        {2, 48000, 0.0, 800, std::nullopt},
        {2, 48000, 1e-6, 800, std::nullopt},           // not one whole frame
        {2, 48000, 2.0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.sampleRate << " Hz, "
                                        << c.duration.value_or(-1) << " s, " << c.buckets << " buckets");
        EXPECT_EQ(WaveformCache::planRead(c.channels, c.sampleRate, c.duration, c.buckets), c.plan);
    }
}

} // namespace
} // namespace kelvara::test

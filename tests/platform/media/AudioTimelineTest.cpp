#include "platform/media/AudioTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using namespace kelvara;
using namespace kelvara::media;

namespace {

struct Step {
    double time;
    std::int64_t frames;
    // The expected placement; none: refused as a bad time.
    std::optional<AudioPlacement> placement;
};

struct TimelineCase {
    const char* name;
    std::vector<Step> steps;
    bool keepsGaps = true;
    bool fromZero = false;
};

AudioPlacement at(std::int64_t start, std::int64_t frames, std::int64_t silence = 0, std::int64_t skip = 0, bool cut = false)
{
    return AudioPlacement{start, silence, skip, frames, cut};
}

} // namespace

TEST(AudioTimeline, placesBuffersByTheDriftAndGapLimits)
{
    // 1000 Hz keeps the counts readable: the drift limit is 20 frames, the gap limit 2000.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TimelineCase cases[] = {
        {"the first buffer places the track", {{0.5, 100, at(500, 100)}, {0.6, 100, at(600, 100)}}},
        {"frames before the start are dropped",
         {{-0.05, 100, at(0, 50, 0, 50)}, {-1.0, 100, at(50, 0, 0, 100)}, {0.05, 10, at(50, 10)}}},
        {"a buffer wholly before the start leaves the track unplaced", {{-0.2, 100, at(0, 0, 0, 100)}, {0.3, 10, at(300, 10)}}},
        {"jitter within the drift limit follows on",
         {{0, 100, at(0, 100)}, {0.115, 100, at(100, 100)}, {0.185, 100, at(200, 100)}, {0.320, 100, at(300, 100)}}},
        {"later than the drift limit: silence", {{0, 100, at(0, 100)}, {0.121, 100, at(100, 100, 21)}}},
        {"later than the gap limit: cut", {{0, 100, at(0, 100)}, {2.101, 100, at(2101, 100, 0, 0, true)}, {2.201, 5, at(2201, 5)}}},
        {"exactly the gap limit is still filled", {{0, 100, at(0, 100)}, {2.1, 100, at(100, 100, 2000)}}},
        {"earlier than the drift limit: the overlap is dropped", {{0, 100, at(0, 100)}, {0.05, 100, at(100, 50, 0, 50)}}},
        {"wholly on written sound: dropped", {{0, 100, at(0, 100)}, {0.0, 60, at(100, 0, 0, 60)}, {0.1, 10, at(100, 10)}}},
        {"short buffers after a late one are dropped until their times reach the end again",
         {{0, 5, at(0, 5)},
          {0.005, 5, at(5, 5)},
          {0.110, 5, at(10, 5, 100)},
          {0.015, 5, at(115, 0, 0, 5)},
          {0.090, 5, at(115, 0, 0, 5)},
          {0.100, 5, at(115, 5)}}},
        {"times that are not finite or too far away are refused",
         {{0, 100, at(0, 100)},
          {nan, 100, std::nullopt},
          {std::numeric_limits<double>::infinity(), 100, std::nullopt},
          {1e7, 100, std::nullopt},
          {1e300, 100, std::nullopt},
          {-1e300, 100, at(100, 0, 0, 100)},
          {0.1, 10, at(100, 10)}}},
        {"a first buffer too far away is refused", {{1e7, 100, std::nullopt}, {0.1, 10, at(100, 10)}}},
        {"a track that cannot hold a gap closes it and takes later times as that much earlier",
         {{0, 100, at(0, 100)}, {2.101, 100, at(100, 100, 0, 0, true)}, {2.201, 100, at(200, 100)}, {2.35, 10, at(300, 10, 49)}},
         false},
        {"a track that must start at zero begins with silence", {{0.5, 100, at(0, 100, 500)}, {0.6, 100, at(600, 100)}}, true, true},
        {"from zero: frames before zero are still dropped", {{-0.05, 100, at(0, 50, 0, 50)}}, true, true},
        {"from zero: a track beginning later than the gap limit still starts with silence from zero",
         {{2.5, 100, at(0, 100, 2500)}, {2.6, 100, at(2600, 100)}}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTimeline timeline(1000, AudioTimelineLimits{0.02, 2.0}, c.keepsGaps, c.fromZero);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "buffer " << i);
            const Step& step = c.steps[i];
            const auto placed = timeline.place(step.time, step.frames);
            if (!step.placement) {
                ASSERT_FALSE(placed);
                EXPECT_TRUE(placed.error().is(ErrorKind::badTime));
                continue;
            }
            ASSERT_TRUE(placed) << placed.error().message.toStdString();
            EXPECT_EQ(*placed, *step.placement) << "start " << placed->start << " silence " << placed->silence << " skip "
                                                << placed->skip << " frames " << placed->frames << " cut " << placed->cut;
            if (placed->frames > 0) {
                EXPECT_EQ(timeline.end(), placed->start + placed->silence + placed->frames);
            }
        }
    }
}

TEST(AudioTimeline, driftThatBuildsUpIsCorrectedOnceBeyondTheLimit)
{
    // A capture clock 1% fast: each 10 ms buffer claims 10.1 ms. The samples follow on until the
    // lag passes 20 ms; then one short silence brings the track back to the buffers' times.
    AudioTimeline timeline(48000, AudioTimelineLimits{});
    std::int64_t silence = 0;
    int corrections = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto placed = timeline.place(i * 0.0101, 480);
        ASSERT_TRUE(placed);
        if (placed->silence > 0) {
            ++corrections;
            EXPECT_LE(placed->silence, 48000 * 0.021);
        }
        silence += placed->silence;
        EXPECT_LE(std::abs(double(placed->start + placed->silence) - i * 0.0101 * 48000), 0.02 * 48000 + 1);
    }
    EXPECT_GE(corrections, 4);
    EXPECT_NEAR(double(silence), 999 * 0.0001 * 48000, 0.021 * 48000);
}

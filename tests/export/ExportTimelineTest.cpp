#include "export/ExportTimeline.h"

#include "ExportTestSupport.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(ExportTimeline, outputFramesShowTheSourceThroughCutsAndSpeedSegments)
{
    // 2 s of source at 10 fps: a cut from 0.5 to 1.0 and 1.0–1.6 played twice as fast.
    ExportConfig config;
    config.frameRate = 10;
    config.cutRegions = {{0.5, 1.0}};
    config.speedSegments = {test::speedSegment(1.0, 1.6, 2.0)};
    const ExportTimeline timeline(2.0, config);
    EXPECT_DOUBLE_EQ(timeline.outputDuration(), 0.5 + 0.3 + 0.4);
    EXPECT_EQ(timeline.frameCount(), 12);
    struct Case {
        std::int64_t frame;
        double t;
    };
    const Case cases[] = {
        {0, 0.0}, {4, 0.4},
        {5, 1.0},  // on the cut's start: the first source moment after it
        {6, 1.2},  // inside the fast segment, two source tenths per frame
        {8, 1.6}, {11, 1.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const ExportFrameClock clock = timeline.clock(c.frame);
        EXPECT_NEAR(clock.t, c.t, 1e-9);
        EXPECT_NEAR(clock.outputTime, c.frame / 10.0, 1e-12);
    }
}

TEST(ExportTimeline, theExportsOwnSpeedDividesTheWholeTimeline)
{
    ExportConfig config;
    config.frameRate = 30;
    config.speed = 2;
    config.cutRegions = {{1.0, 2.0}};
    const ExportTimeline timeline(4.0, config);
    EXPECT_DOUBLE_EQ(timeline.outputDuration(), 1.5);
    EXPECT_EQ(timeline.frameCount(), 45);
    EXPECT_NEAR(timeline.clock(15).t, 2.0, 1e-9);
    EXPECT_NEAR(timeline.clock(15).te, 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(timeline.outputTimeFromEdited(1.0), 0.5);
}

TEST(ExportTimeline, soundStretchesTileTheOutputSampleBySample)
{
    struct Case {
        const char* name;
        std::vector<CutRegion> cuts;
        std::vector<SpeedSegment> speeds;
        double speed;
    };
    const Case cases[] = {
        {"nothing", {}, {}, 1.0},
        {"cuts at both ends and inside", {{0, 0.3333}, {1.0001, 1.5}, {2.9, 3.0}}, {}, 1.0},
        {"overlapping cuts and a fast stretch across one", {{0.5, 1.0}, {0.7, 1.2}}, {test::speedSegment(0.9, 2.2, 3.0)}, 1.0},
        {"slow stretch and the export's speed", {{2.0, 2.5}}, {test::speedSegment(0.25, 0.75, 0.5)}, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportConfig config;
        config.cutRegions = c.cuts;
        config.speedSegments = c.speeds;
        config.speed = c.speed;
        const ExportTimeline timeline(3.0, config);
        const auto stretches = timeline.audioStretches(48000);
        ASSERT_FALSE(stretches.empty());
        EXPECT_EQ(stretches.front().outputStart, 0);
        EXPECT_EQ(stretches.back().outputEnd, timeline.outputSampleCount(48000));
        for (std::size_t i = 1; i < stretches.size(); ++i) {
            EXPECT_EQ(stretches[i].outputStart, stretches[i - 1].outputEnd) << i;
            EXPECT_GE(stretches[i].sourceStart, stretches[i - 1].sourceEnd) << i;
        }
        for (const AudioStretch& s : stretches) {
            const double expected = static_cast<double>(s.sourceEnd - s.sourceStart) / s.tempo;
            EXPECT_NEAR(static_cast<double>(s.outputEnd - s.outputStart), expected, 1.0);
        }
    }
}

} // namespace
} // namespace kelvara

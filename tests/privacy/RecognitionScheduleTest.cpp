#include "privacy/SensitiveTextDetector.h"
#include "privacy/SensitiveTextDriver.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

const SensitiveTextOptions scanOptions = sensitiveScanOptions(false, {});

LumaGrid flat(std::uint8_t level)
{
    return LumaGrid(std::size_t(lumaGridColumns * lumaGridRows), level);
}

// A grid that differs from `flat(level)` by `delta` in one cell only.
LumaGrid spot(std::uint8_t level, int delta)
{
    LumaGrid grid = flat(level);
    grid[100] = std::uint8_t(level + delta);
    return grid;
}

using Decision = RecognitionSchedule::Decision;

std::vector<Decision> run(const std::vector<std::pair<double, LumaGrid>>& frames)
{
    RecognitionSchedule schedule(scanOptions);
    std::vector<Decision> decisions;
    for (const auto& [t, grid] : frames)
        decisions.push_back(schedule.next(t, grid));
    return decisions;
}

constexpr Decision none{false, false};
constexpr Decision current{false, true};
constexpr Decision both{true, true};
// Where a motion came to rest: read whole, once.
constexpr Decision settled{false, true, true};

TEST(RecognitionSchedule, AStillScreenIsReadAtTheFirstFrameAndThenOncePerHeartbeat)
{
    std::vector<std::pair<double, LumaGrid>> frames;
    for (int i = 0; i <= 30; ++i)
        frames.push_back({i / 10.0, flat(128)});
    const auto decisions = run(frames);
    for (int i = 0; i <= 30; ++i)
        EXPECT_EQ(decisions[std::size_t(i)], i % 10 == 0 ? current : none) << "frame " << i;
}

// The movie's last frame is read too, unless it just was: text still on screen at the end stays
// blurred to the end.
TEST(RecognitionSchedule, TheLastFrameIsLeftUnreadOnlyBetweenHeartbeats)
{
    RecognitionSchedule schedule(scanOptions);
    EXPECT_FALSE(schedule.lastFrameUnread());
    schedule.next(0.0, flat(128));
    EXPECT_FALSE(schedule.lastFrameUnread());
    schedule.next(0.5, flat(128));
    EXPECT_TRUE(schedule.lastFrameUnread());
    schedule.next(1.0, flat(128));
    EXPECT_FALSE(schedule.lastFrameUnread());
}

// Every frame differs from the one before: recognised whenever 0.12 s have passed since the last.
TEST(RecognitionSchedule, AMovingPictureIsReadAtMostEvery012Seconds)
{
    std::vector<std::pair<double, LumaGrid>> frames;
    for (int i = 0; i < 12; ++i)
        frames.push_back({i * 0.05, flat(std::uint8_t(i % 2 ? 60 : 180))});
    const auto decisions = run(frames);
    const std::vector<Decision> expected{current, none, none, current, none, none,
                                         current, none, none, current, none, none};
    EXPECT_EQ(decisions, expected);
}

// Amid a scroll, a frame that moved in a way no measured scroll explains (a page repainted in a
// jump too far to follow) is read at once, however soon after the last reading; frames the scroll
// explains wait for their turn.
TEST(RecognitionSchedule, AMotionNoScrollExplainsIsReadAtOnce)
{
    for (const bool unexplained : {false, true}) {
        SCOPED_TRACE(unexplained ? "unexplained" : "explained");
        RecognitionSchedule schedule(scanOptions);
        EXPECT_EQ(schedule.next(0.0, flat(60)), current);
        EXPECT_EQ(schedule.next(1 / 30.0, flat(180)), none);
        EXPECT_EQ(schedule.next(2 / 30.0, flat(60)), none);
        EXPECT_EQ(schedule.next(3 / 30.0, flat(180), unexplained).current, unexplained);
        EXPECT_EQ(schedule.next(4 / 30.0, flat(60)), none);
    }
}

TEST(RecognitionSchedule, AChangeAfterAStillStretchReadsTheLastStillFrameFirst)
{
    struct Case {
        const char* name;
        std::vector<std::pair<double, LumaGrid>> frames;
        std::vector<Decision> decisions;
    };
    const Case cases[] = {
        {"the change shows at once", {{0.0, flat(100)}, {0.1, flat(100)}, {0.2, flat(100)}, {0.3, flat(160)}},
         {current, none, none, both}},
        // The first moving frame changes too little to count; the frame before it is the still one.
        {"the change shows a frame after the motion began",
         {{0.0, flat(100)}, {0.2, flat(100)}, {0.25, spot(100, 9)}, {0.3, spot(100, 20)}}, {current, none, none, both}},
        {"the last still frame was read already", {{0.0, flat(100)}, {0.2, spot(100, 9)}, {0.3, spot(100, 20)}},
         {current, none, current}},
        {"the still frame came too soon after the last reading",
         {{0.0, flat(100)}, {0.1, flat(100)}, {0.15, spot(100, 9)}, {0.2, spot(100, 20)}}, {current, none, none, current}},
        {"the motion ends before the change counts",
         {{0.0, flat(100)}, {0.2, flat(100)}, {0.25, spot(100, 9)}, {0.3, spot(100, 9)}}, {current, none, none, both}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.frames), c.decisions);
    }
}

// Where a motion of more than a frame comes to rest the picture is read whole at once, whether it
// left a mark against the last reading or not: the readings amid the motion may have missed a
// line, which would stay unread while the page stands still. One frame's change (a line that
// appears) is no motion.
TEST(RecognitionSchedule, MotionComingToRestIsReadAtOnce)
{
    struct Case {
        const char* name;
        int settledDelta; // of the still frame against the last recognised one, in one cell
        Decision expected;
    };
    const Case cases[] = {
        {"8 levels in a cell: read at once, within 0.12 s", 8, settled},
        {"7 levels: read all the same", 7, settled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read at 0; the frames at 0.04 and 0.08 move (too soon to read); at 0.1 it has settled.
        const auto decisions = run({{0.0, flat(100)},
                                    {0.04, flat(200)},
                                    {0.08, spot(100, c.settledDelta)},
                                    {0.10, spot(100, c.settledDelta)}});
        EXPECT_EQ(decisions[1], none);
        EXPECT_EQ(decisions[2], none);
        EXPECT_EQ(decisions[3], c.expected);
    }
}

// A slow scroll of sparse text changes each cell by a few levels a frame, under the motion test,
// with a quiet frame now and then where the rows line up again. Where it comes to rest is read
// whole at once, also where the last reading was (the scan's engines skip it when they read all of
// that very picture last); a caret blinking, a single frame's change, waits for the heartbeat.
TEST(RecognitionSchedule, AGentleMotionComingToRestIsReadWhereItStops)
{
    struct Case {
        const char* name;
        std::vector<int> steps; // the cell's level against the read picture, frame by frame; under the
                                // change test's 10 levels, as a scroll of sparse text keeps it
        bool readAtRest;
    };
    const Case cases[] = {
        {"six frames of 4 levels each", {4, 0, 4, 0, 4, 8}, true},
        {"two frames of 3 levels", {3, 6}, true},
        {"a quiet frame amid the motion", {4, 5, 9}, true},
        {"a blink of 5 levels", {5}, false},
        {"back where it was read", {4, 8, 4, 0}, true},
        {"2 levels a frame: noise", {2, 4, 6, 8}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read at 0, still until 0.5, then the steps one frame (1/30 s) apart, then still.
        RecognitionSchedule schedule(scanOptions);
        EXPECT_EQ(schedule.next(0.0, flat(100)), current);
        EXPECT_EQ(schedule.next(0.5, flat(100)), none);
        double t = 0.5;
        for (const int step : c.steps)
            EXPECT_EQ(schedule.next(t += 1 / 30.0, spot(100, step)), none) << "at " << t;
        const int rest = c.steps.back();
        EXPECT_EQ(schedule.next(t += 1 / 30.0, spot(100, rest)), c.readAtRest ? settled : none);
        EXPECT_EQ(schedule.next(t += 1 / 30.0, spot(100, rest)), none);
    }
}

TEST(LumaGrid, DifferencesOfMismatchedGridsAreMaximalAndOthersAreLargestAndMean)
{
    EXPECT_EQ(thumbnailDifference({}, {}), (GridDifference{255, 255.0}));
    EXPECT_EQ(thumbnailDifference(flat(1), LumaGrid(10, 1)), (GridDifference{255, 255.0}));
    EXPECT_EQ(thumbnailDifference(flat(10), spot(10, 40)), (GridDifference{40, 40.0 / 576}));
    EXPECT_EQ(thumbnailDifference(flat(10), flat(12)), (GridDifference{2, 2.0}));
}

TEST(LumaGrid, EachCellIsTheWeightedMeanOfItsPixels)
{
    QImage frame(320, 180, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(0, 0, 0));
    // The first cell (10 x 10 pixels) pure red, the last one pure blue, one in the middle green.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            frame.setPixelColor(x, y, QColor(255, 0, 0));
            frame.setPixelColor(310 + x, 170 + y, QColor(0, 0, 255));
            frame.setPixelColor(160 + x, 90 + y, QColor(0, 255, 0));
        }
    const LumaGrid grid = lumaThumbnail(frame);
    ASSERT_EQ(grid.size(), 576u);
    EXPECT_EQ(grid[0], (77 * 255) >> 8);
    EXPECT_EQ(grid[575], (29 * 255) >> 8);
    EXPECT_EQ(grid[9 * 32 + 16], (150 * 255) >> 8);
    EXPECT_EQ(grid[1], 0);
}

} // namespace
} // namespace kelvara

#include "capture/CursorRecorder.h"
#include "capture/CursorShapes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelvara {
namespace {

using Kind = PointerObservation::Kind;

PointerObservation at(double host, double x, double y, Kind kind = Kind::tick, std::uint32_t serial = 1,
                      const char* cursor = "left_ptr")
{
    PointerObservation o;
    o.kind = kind;
    o.hostTime = host;
    o.x = x;
    o.y = y;
    o.cursorSerial = serial;
    o.cursorName = cursor;
    return o;
}

class CursorRecorderTest : public ::testing::Test {
protected:
    std::shared_ptr<CaptureTimeline> timeline = std::make_shared<CaptureTimeline>();
    CursorRecorder recorder{timeline};
};

TEST_F(CursorRecorderTest, APointerAtRestIsSampledAboutEverySecondTickAndMovesAlways)
{
    recorder.start(10.0);
    for (int i = 0; i < 12; ++i)
        recorder.observe(at(10.0 + i / 120.0, 50, 60));
    // Ticks 8.3 ms apart: one is dropped after each recorded one (less than 10 ms, same place).
    EXPECT_EQ(recorder.events().size(), 6u);
    recorder.observe(at(10.1001, 50.6, 60));  // moved by more than half a point
    recorder.observe(at(10.1002, 50.7, 60.2));  // within half a point of that: dropped
    ASSERT_EQ(recorder.events().size(), 7u);
    EXPECT_DOUBLE_EQ(recorder.events().back().x, 50.6);
    EXPECT_NEAR(recorder.events().front().timestamp, 0.0, 1e-12);
}

TEST_F(CursorRecorderTest, ButtonsGiveOneClickEachAndDragFlagsWhileHeld)
{
    recorder.start(0.0);
    recorder.observe(at(1.0, 5, 5));
    recorder.observe(at(1.001, 5, 5, Kind::buttonDown));  // same place and time: still recorded
    recorder.observe(at(1.1, 9, 5));
    recorder.observe(at(1.105, 9, 5, Kind::buttonUp));  // within 10 ms at the same place and shape: dropped
    recorder.observe(at(1.3, 9, 5));

    struct Expected {
        bool isClick;
        bool isDrag;
    };
    const std::vector<Expected> expected = {{false, false}, {true, true}, {false, true}, {false, false}};
    ASSERT_EQ(recorder.events().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorder.events()[i].isClick, expected[i].isClick) << i;
        EXPECT_EQ(recorder.events()[i].isDrag, expected[i].isDrag) << i;
    }
    EXPECT_FALSE(recorder.isButtonDown());
}

// A cursor that replaces another a moment later (GNOME sends a shape's hot spot, then its bitmap)
// is the one recorded from then on, with no later sample needed to notice it.
TEST_F(CursorRecorderTest, TheShapeFollowsEachNewCursorFromItsFirstSample)
{
    recorder.start(0.0);
    recorder.observe(at(1.00, 1, 1, Kind::tick, 7, "xterm"));
    recorder.observe(at(1.05, 2, 1, Kind::tick, 8, "hand2"));  // changed within 0.1 s
    recorder.observe(at(1.20, 3, 1, Kind::tick, 8, "hand2"));
    recorder.observe(at(1.40, 4, 1, Kind::tick, 9, "help"));    // recorded as the arrow
    recorder.observe(at(1.60, 5, 1, Kind::tick, 0, ""));        // no cursor known
    const std::vector<CursorType> expected = {CursorType::iBeam, CursorType::pointingHand, CursorType::pointingHand,
                                              CursorType::arrow, CursorType::arrow};
    ASSERT_EQ(recorder.events().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(recorder.events()[i].cursorType, expected[i]) << i;
}

TEST(CursorShapesTest, CursorNamesMapToShapesAndEverythingElseIsTheArrow)
{
    const std::vector<std::pair<const char*, CursorType>> cases = {
        {"left_ptr", CursorType::arrow},
        {"xterm", CursorType::iBeam},
        {"hand2", CursorType::pointingHand},
        {"pointer", CursorType::pointingHand},
        {"grab", CursorType::openHand},
        {"grabbing", CursorType::closedHand},
        {"crosshair", CursorType::crosshair},
        {"sb_h_double_arrow", CursorType::resizeLeftRight},
        {"ns-resize", CursorType::resizeUpDown},
        {"not-allowed", CursorType::operationNotAllowed},
        {"context-menu", CursorType::contextualMenu},
        {"copy", CursorType::dragCopy},
        {"alias", CursorType::dragLink},
        {"zoom-in", CursorType::arrow},
        {"watch", CursorType::arrow},
        {"", CursorType::arrow},
        {"XTERM", CursorType::arrow},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(cursorTypeForName(name), type) << name;
}

TEST_F(CursorRecorderTest, PausesDropSamplesAndTakeTheirSpanOutOfLaterTimes)
{
    recorder.start(0.0);
    recorder.observe(at(1.0, 1, 1));
    timeline->pause(2.0);
    recorder.observe(at(2.5, 2, 1));
    recorder.observe(at(2.6, 2, 1, Kind::buttonDown));  // a click during the pause is not recorded
    recorder.observe(at(2.7, 2, 1, Kind::buttonUp));
    timeline->resume(5.0);
    recorder.observe(at(5.5, 3, 1));
    ASSERT_EQ(recorder.events().size(), 2u);
    EXPECT_DOUBLE_EQ(recorder.events()[1].timestamp, 2.5);
}

// The tracker runs on while the capture drains after a stop: what it sees after the take's end is
// no part of the take, after a pause as without one.
TEST_F(CursorRecorderTest, NothingAfterTheTakesEndIsRecorded)
{
    recorder.start(0.0);
    timeline->setOrigin(0.1);
    recorder.observe(at(1.0, 1, 1));
    timeline->pause(2.0);
    timeline->resume(3.0);
    recorder.observe(at(3.5, 2, 1));
    timeline->end(4.0);
    recorder.observe(at(4.2, 3, 1));
    recorder.observe(at(4.3, 3, 1, Kind::buttonDown));
    const auto moved = recorder.eventsInMovieTime();
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_NEAR(moved.back().timestamp, 2.4, 1e-9);
    EXPECT_LE(moved.back().timestamp, *timeline->movieTime(4.0));
}

// The trackers start before the screen movie's first frame and must land on the movie's clock:
// time 0 is the first frame, and a pause takes the same span from both.
TEST_F(CursorRecorderTest, EventsMoveToScreenMovieTimeAtStop)
{
    recorder.start(100.0);
    recorder.observe(at(100.05, 1, 1, Kind::buttonDown));  // before the first frame: no picture
    recorder.observe(at(100.1, 2, 1, Kind::buttonUp));
    recorder.observe(at(100.2, 3, 1));
    timeline->setOrigin(100.25);
    recorder.observe(at(100.4, 4, 1, Kind::buttonDown));
    timeline->pause(101.0);
    timeline->resume(104.0);
    recorder.observe(at(104.5, 5, 1));

    const auto moved = recorder.eventsInMovieTime();
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_DOUBLE_EQ(moved[0].timestamp, 0.0) << "the place of the pointer when the movie starts";
    EXPECT_DOUBLE_EQ(moved[0].x, 3);
    EXPECT_FALSE(moved[0].isClick);
    EXPECT_NEAR(moved[1].timestamp, *timeline->movieTime(100.4), 1e-9);
    EXPECT_TRUE(moved[1].isClick);
    EXPECT_NEAR(moved[2].timestamp, *timeline->movieTime(104.5), 1e-9);
    EXPECT_NEAR(moved[2].timestamp, 1.25, 1e-9);
}

} // namespace
} // namespace kelvara

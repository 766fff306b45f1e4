// The pointer and key trackers against the test display, driven through XTest.

#include "capture/CursorTracker.h"
#include "capture/KeyPressTracker.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/ScreenGrabber.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <QPoint>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kelvara {
namespace {

constexpr int glyphLeftPointer = 68;  // in the classic cursor font
constexpr int glyphTextBeam = 152;
constexpr int glyphHand = 60;

struct PointerStep {
    int x;
    int y;
    int button;  // 0: only move; otherwise press and release this button there
};

TEST(CursorTrackerTest, AScriptedPathComesBackInPointsWithYUpwardOnTheMovieClock)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    test::XTestDriver display;
    ASSERT_TRUE(display.isReady());
    display.showCursor(glyphLeftPointer, "left_ptr");
    display.movePointer(5, 5);

    auto timeline = std::make_shared<CaptureTimeline>();
    CursorTracker tracker(timeline);
    tracker.startTracking();
    ASSERT_TRUE(tracker.isMonitoring());
    ASSERT_TRUE(tracker.seesButtons());
    ASSERT_TRUE(tracker.seesCursorShapes());
    // The screen movie's first frame comes a little after the trackers start.
    ASSERT_TRUE(test::waitUntil([&] { return tracker.eventsSoFar().size() >= 3; }));
    timeline->setOrigin(hostSeconds());

    const int height = display.screenHeight();
    auto sampleAt = [&](int x, int y) {
        const auto events = tracker.eventsSoFar();
        return std::any_of(events.begin(), events.end(), [&](const CursorEvent& e) { return e.x == x && e.y == height - y; });
    };
    auto clicks = [&] {
        const auto events = tracker.eventsSoFar();
        return std::count_if(events.begin(), events.end(), [](const CursorEvent& e) { return e.isClick; });
    };

    struct Window {
        double from;
        double to;
    };
    std::vector<std::pair<PointerStep, Window>> done;
    auto play = [&](const PointerStep& step) {
        const double before = hostSeconds();
        const auto clicksBefore = clicks();
        display.movePointer(step.x, step.y);
        if (step.button != 0) {
            display.button(step.button, true);
            display.button(step.button, false);
        }
        const bool isClick = step.button == 1 || step.button == 3;
        ASSERT_TRUE(test::waitUntil([&] { return sampleAt(step.x, step.y) && clicks() == clicksBefore + (isClick ? 1 : 0); }))
            << "pointer at " << step.x << ", " << step.y;
        done.push_back({step, {before, hostSeconds()}});
    };

    play({100, 200, 0});
    play({640, 360, 1});
    play({1500, 900, 3});
    play({1510, 900, 2});  // the middle button is no click

    tracker.pauseTracking();
    display.movePointer(77, 77);
    display.button(1, true);
    display.button(1, false);
    // The pointer goes back where it was before the pause: its place at the resume is rightly
    // recorded, and it must not be the place it had only during the pause.
    display.movePointer(1510, 900);
    // Two ticks later the monitor has read everything the server sent before.
    const double sent = hostSeconds();
    ASSERT_TRUE(test::waitUntil([&] { return tracker.lastObservationTime() > sent + 2.0 / 120; }));
    tracker.resumeTracking();
    const double resumed = hostSeconds();
    play({1200, 50, 1});

    tracker.stopTracking();
    const auto& events = tracker.events();
    ASSERT_FALSE(events.empty());
    EXPECT_DOUBLE_EQ(events.front().timestamp, 0.0) << "the pointer's place when the movie starts";
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_GE(events[i].timestamp, events[i - 1].timestamp);

    for (const auto& [stepTaken, window] : done) {
        const auto& step = stepTaken;  // clang 14 cannot capture a structured binding
        const auto first = std::find_if(events.begin(), events.end(),
                                        [&](const CursorEvent& e) { return e.x == step.x && e.y == height - step.y; });
        ASSERT_NE(first, events.end());
        EXPECT_GE(first->timestamp, *timeline->movieTime(window.from) - 1e-6) << step.x;
        EXPECT_LE(first->timestamp, *timeline->movieTime(window.to) + 1e-6) << step.x;
        const auto stepClicks = std::count_if(events.begin(), events.end(), [&](const CursorEvent& e) {
            return e.isClick && e.x == step.x && e.y == height - step.y;
        });
        EXPECT_EQ(stepClicks, (step.button == 1 || step.button == 3) ? 1 : 0) << "clicks at " << step.x;
        if (stepClicks == 1) {
            const auto click = std::find_if(events.begin(), events.end(), [](const CursorEvent& e) { return e.isClick; });
            EXPECT_TRUE(click->isDrag);
        }
    }
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [&](const CursorEvent& e) { return e.x == 77; }))
        << "nothing is recorded during a pause";
    const auto afterResume = std::find_if(events.begin(), events.end(), [&](const CursorEvent& e) { return e.x == 1200; });
    ASSERT_NE(afterResume, events.end());
    EXPECT_GE(afterResume->timestamp, *timeline->movieTime(resumed) - 1e-6);
}

TEST(CursorTrackerTest, TheCursorShapeFollowsTheDisplayedCursor)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    test::XTestDriver display;
    ASSERT_TRUE(display.isReady());
    // The shapes are shown over a window of the test's own: the window manager keeps the root's.
    const test::TestWindow under(QRect(200, 300, 300, 200));
    ASSERT_TRUE(under.isReady());
    display.showCursor(glyphLeftPointer, "left_ptr", under.id());
    CursorTracker tracker;
    tracker.startTracking();
    ASSERT_TRUE(tracker.seesCursorShapes());

    const std::vector<std::tuple<int, const char*, CursorType>> shapes = {
        {glyphTextBeam, "xterm", CursorType::iBeam},
        {glyphHand, "hand2", CursorType::pointingHand},
        {glyphHand, "pointer", CursorType::pointingHand},
        {glyphLeftPointer, "something-else", CursorType::arrow},
        {glyphTextBeam, "text", CursorType::iBeam},
    };
    int x = 300;
    for (const auto& [glyph, name, type] : shapes) {
        display.showCursor(glyph, name, under.id());
        // A new place for each shape, so the sample that shows it is never the filter's duplicate.
        display.movePointer(++x, 400);
        const auto seen = [&, type = type, x] {
            const auto events = tracker.eventsSoFar();
            return std::any_of(events.begin(), events.end(), [&](const CursorEvent& e) { return e.x == x && e.cursorType == type; });
        };
        EXPECT_TRUE(test::waitUntil(seen)) << name;
    }
    tracker.stopTracking();
}

// Stands for the recording bar: a window of ours over the screen, left out of recordings while
// it is there.
struct OurWindow {
    explicit OurWindow(QRect place) : window(place) { OwnWindowList::shared().add(window.id()); }
    ~OurWindow() { OwnWindowList::shared().remove(window.id()); }
    OurWindow(const OurWindow&) = delete;
    OurWindow& operator=(const OurWindow&) = delete;
    test::TestWindow window;
};

TEST(CursorTrackerTest, APressOnOurOwnWindowIsNoClick)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    test::XTestDriver display;
    ASSERT_TRUE(display.isReady());
    const QRect ours(400, 300, 200, 100);
    const OurWindow bar(ours);
    ASSERT_TRUE(bar.window.isReady());

    auto timeline = std::make_shared<CaptureTimeline>();
    CursorTracker tracker(timeline);
    tracker.startTracking();
    ASSERT_TRUE(tracker.seesButtons());
    ASSERT_TRUE(test::waitUntil([&] { return tracker.eventsSoFar().size() >= 3; }));
    timeline->setOrigin(hostSeconds());
    const int height = display.screenHeight();
    auto clicksAt = [&](int x) {
        const auto events = tracker.eventsSoFar();
        return std::count_if(events.begin(), events.end(), [&](const CursorEvent& e) { return e.isClick && e.x == x; });
    };
    // A press on our window followed by one elsewhere: the monitor reads the server's events in
    // order, so once the later click is in, the earlier press was seen. (The left button only: a
    // right press that reaches the root window opens the window manager's menu.)
    for (int button : {1}) {
        const int onOurs = ours.center().x() + button;
        display.movePointer(onOurs, ours.center().y());
        // The pointer is still sampled over our window.
        ASSERT_TRUE(test::waitUntil([&] {
            const auto events = tracker.eventsSoFar();
            return std::any_of(events.begin(), events.end(), [&](const CursorEvent& e) {
                return e.x == onOurs && e.y == height - ours.center().y();
            });
        })) << "button " << button;
        display.button(button, true);
        display.button(button, false);
        // The pointer rests on our window, as a hand on a button does, for a few samples. (A press
        // read late is judged where it happened all the same: the test below.)
        for (const int step : {1, 2}) {
            display.movePointer(onOurs + step, ours.center().y());
            ASSERT_TRUE(test::waitUntil([&] {
                const auto events = tracker.eventsSoFar();
                return std::any_of(events.begin(), events.end(), [&](const CursorEvent& e) {
                    return e.x == onOurs + step && e.y == height - ours.center().y();
                });
            })) << "button " << button;
        }
        const int beside = ours.right() + 50 + button;
        display.movePointer(beside, ours.center().y());
        display.button(button, true);
        display.button(button, false);
        ASSERT_TRUE(test::waitUntil([&] { return clicksAt(beside) == 1; })) << "button " << button;
        EXPECT_EQ(clicksAt(onOurs), 0) << "button " << button << ": a press on our own window became a click";
    }
    tracker.stopTracking();
    const auto events = tracker.events();
    std::string clicks;
    for (const CursorEvent& e : events)
        if (e.isClick)
            clicks += " (" + std::to_string(e.x) + ", " + std::to_string(height - e.y) + ") at " + std::to_string(e.timestamp);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const CursorEvent& e) { return e.isClick; }), 1) << "clicks:" << clicks;
}

// The monitor thread late, as on a loaded machine: the test holds the server while it presses and
// moves the pointer on, so the monitor can ask the server nothing until the press is past. A press
// is still judged where and when it happened: on our own window it is no click, and elsewhere the
// click is at the press, at its time.
TEST(CursorTrackerTest, APressReadLateIsJudgedWhereAndWhenItHappened)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    test::XTestDriver display;
    ASSERT_TRUE(display.isReady());
    const QRect ours(400, 300, 200, 100);
    const OurWindow bar(ours);
    ASSERT_TRUE(bar.window.isReady());
    // Somebody else's window, which takes its presses (a right press on the root window would open
    // a window manager's menu).
    const QRect theirs(900, 300, 300, 200);
    test::TestWindow other(theirs);
    ASSERT_TRUE(other.isReady());
    other.takeButtonPresses();

    auto timeline = std::make_shared<CaptureTimeline>();
    CursorTracker tracker(timeline);
    tracker.startTracking();
    ASSERT_TRUE(tracker.seesButtons());
    ASSERT_TRUE(test::waitUntil([&] { return tracker.eventsSoFar().size() >= 3; }));
    timeline->setOrigin(hostSeconds());
    const int height = display.screenHeight();
    auto place = [](QPoint p) { return "(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ")"; };
    auto clickPlaces = [&] {
        std::vector<std::string> places;
        for (const CursorEvent& e : tracker.eventsSoFar())
            if (e.isClick)
                places.push_back(place(QPoint(int(e.x), height - int(e.y))));
        return places;
    };

    struct Case {
        const char* name;
        int button;
        QPoint press;
        QPoint release;
        QPoint after;  // where the pointer goes once the button is up
        bool isClick;
    };
    const QPoint onOurs = ours.center();
    const QPoint onTheirs = theirs.center();
    const std::vector<Case> cases = {
        {"Stop pressed, then the pointer away", 1, onOurs, onOurs, {100, 700}, false},
        {"pressed on ours, let go elsewhere", 1, onOurs + QPoint(3, 0), {110, 700}, {120, 700}, false},
        {"a click on a window, then the pointer away", 1, onTheirs, onTheirs, {130, 700}, true},
        {"a right click on a window, then the pointer away", 3, onTheirs + QPoint(5, 0), onTheirs + QPoint(5, 0),
         {140, 700}, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::size_t clicksBefore = clickPlaces().size();
        const double before = hostSeconds();
        display.grabServer();
        display.movePointer(c.press.x(), c.press.y());
        display.button(c.button, true);
        if (c.release != c.press)
            display.movePointer(c.release.x(), c.release.y());
        display.button(c.button, false);
        display.movePointer(c.after.x(), c.after.y());
        // Held long enough that a click stamped when read would come after this.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double held = hostSeconds();
        display.ungrabServer();
        // The presses are read in the order the server handled them: once this click is in, the
        // case's press was read.
        const QPoint marker(1500 + 10 * int(i), 900);
        display.movePointer(marker.x(), marker.y());
        display.button(1, true);
        display.button(1, false);
        auto clicksSince = [&] {
            const auto all = clickPlaces();
            return std::vector<std::string>(all.begin() + std::ptrdiff_t(std::min(clicksBefore, all.size())), all.end());
        };
        ASSERT_TRUE(test::waitUntil([&] {
            const auto since = clicksSince();
            return std::find(since.begin(), since.end(), place(marker)) != since.end();
        })) << c.name;
        std::vector<std::string> expected;
        if (c.isClick)
            expected.push_back(place(c.press));
        expected.push_back(place(marker));
        EXPECT_EQ(clicksSince(), expected) << c.name;
        if (c.isClick) {
            const auto events = tracker.eventsSoFar();
            const auto click = std::find_if(events.begin(), events.end(), [&](const CursorEvent& e) {
                return e.isClick && e.x == c.press.x() && e.y == height - c.press.y();
            });
            if (click != events.end()) {
                // Within what the server's clock is known to: before the server was let go.
                EXPECT_GE(click->timestamp, *timeline->movieTime(before) - 0.05) << c.name;
                EXPECT_LE(click->timestamp, *timeline->movieTime(held)) << c.name;
            }
        }
    }
    tracker.stopTracking();
}

TEST(KeyPressTrackerTest, KeyPressesComeBackAsTheirClassesAndHeldKeysRepeat)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    test::XTestDriver display;
    ASSERT_TRUE(display.isReady());
    KeyPressTracker tracker;
    tracker.startTracking();
    ASSERT_TRUE(tracker.permissionGranted());

    // X keysyms.
    const std::vector<std::pair<std::uint32_t, KeyPressClass>> keys = {
        {0x0061, KeyPressClass::normal},    // a
        {0xff0d, KeyPressClass::enter},     // Return
        {0x0020, KeyPressClass::space},
        {0xff08, KeyPressClass::backspace}, // BackSpace
        {0xffff, KeyPressClass::backspace}, // Delete
        {0xff09, KeyPressClass::modifier},  // Tab
        {0xff1b, KeyPressClass::modifier},  // Escape
        {0xff51, KeyPressClass::modifier},  // Left
        {0x0037, KeyPressClass::normal},    // 7
    };
    for (const auto& [keysym, keyClass] : keys) {
        display.key(keysym, true);
        display.key(keysym, false);
    }
    // Shift alone is no key press.
    display.key(0xffe1, true);
    display.key(0xffe1, false);
    display.key(0x0061, true);
    display.key(0x0061, false);
    ASSERT_TRUE(test::waitUntil([&] { return tracker.events().size() >= keys.size() + 1; }));

    // A held key repeats, and every repeat is a press.
    display.key(0x0062, true);
    const bool repeated = test::waitUntil([&] { return tracker.events().size() >= keys.size() + 4; });
    display.key(0x0062, false);
    tracker.stopTracking();

    const auto events = tracker.events();
    ASSERT_GE(events.size(), keys.size() + 1);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(events[i].keyClass, keys[i].second) << "key " << i;
    EXPECT_EQ(events[keys.size()].keyClass, KeyPressClass::normal) << "the press after Shift";
    EXPECT_TRUE(repeated) << "a held key auto-repeats";
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_GE(events[i].timestamp, events[i - 1].timestamp);
}

} // namespace
} // namespace kelvara

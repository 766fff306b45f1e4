#include "ui/teleprompter/TeleprompterRules.h"

#include "support/TempHome.h"
#include "teleprompter/TeleprompterState.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace kelvara {

namespace {

TEST(TeleprompterPlacement, BesideTheBarOnEveryEdgeAndKeptOnTheVisibleScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    // The visible area of a second screen right of the first, under a 30-pixel panel.
    const QRect second(1920, 30, 1280, 994);
    struct Case {
        const char* name;
        QRect bar;
        QRect available;
        QRect expected;
    };
    const Case cases[] = {
        {"bar at the top left: right of it, tops level", {20, 20, 700, 52}, screen, {728, 20, 320, 500}},
        {"bar at the right edge: left of it", {1500, 100, 400, 52}, screen, {1172, 100, 320, 500}},
        {"exactly fits to the right", {0, 0, 1592, 52}, screen, {1600, 0, 320, 500}},
        {"one pixel short, no room left: kept on screen", {0, 0, 1593, 52}, screen, {1600, 0, 320, 500}},
        {"one pixel short, room left", {400, 0, 1193, 52}, screen, {72, 0, 320, 500}},
        {"bar at the bottom: moved up onto the screen", {600, 1020, 700, 52}, screen, {1308, 580, 320, 500}},
        {"bar above the screen's top: moved down", {600, -40, 700, 52}, screen, {1308, 0, 320, 500}},
        {"bar on the left edge, tall", {0, 200, 60, 700}, screen, {68, 200, 320, 500}},
        {"second screen with a panel", {2000, 10, 700, 52}, second, {2708, 30, 320, 500}},
        {"small screen: shrunk to the screen", {0, 0, 700, 52}, {0, 0, 800, 450}, {480, 0, 320, 450}},
        {"tiny screen: never below the minimum", {0, 0, 100, 52}, {0, 0, 200, 300}, {0, 0, 260, 400}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(teleprompterFrameBeside(c.bar, c.available), c.expected) << c.name;
}

TEST(TeleprompterPlacement, TheMainAreaFollowsCountdownRecordingLiveAndMode)
{
    using A = TeleprompterMainArea;
    constexpr auto autoMode = TeleprompterScrollMode::automatic;
    constexpr auto manual = TeleprompterScrollMode::manual;
    struct Case {
        bool countingDown, recording, live;
        TeleprompterScrollMode mode;
        A expected;
    };
    const Case cases[] = {
        {true, false, false, autoMode, A::countdown}, {true, true, true, manual, A::countdown},
        {false, false, false, manual, A::editor},     {false, true, false, autoMode, A::scrolling},
        {false, false, true, manual, A::pages},       {false, true, true, autoMode, A::scrolling},
    };
    for (const auto& c : cases)
        EXPECT_EQ(teleprompterMainArea(c.countingDown, c.recording, c.live, c.mode), c.expected)
            << c.countingDown << c.recording << c.live;
}

TEST(TeleprompterKeys, KeysActOnlyOnALivePrompterAndByMode)
{
    using K = TeleprompterKeyAction;
    constexpr auto autoMode = TeleprompterScrollMode::automatic;
    constexpr auto manual = TeleprompterScrollMode::manual;
    struct Case {
        int key;
        TeleprompterScrollMode mode;
        bool live, countingDown;
        K expected;
    };
    const Case cases[] = {
        {Qt::Key_Space, manual, true, false, K::nextPage},   {Qt::Key_Right, manual, true, false, K::nextPage},
        {Qt::Key_Down, manual, true, false, K::nextPage},    {Qt::Key_Left, manual, true, false, K::previousPage},
        {Qt::Key_Up, manual, true, false, K::previousPage},  {Qt::Key_A, manual, true, false, K::none},
        {Qt::Key_Right, manual, true, true, K::none},        {Qt::Key_Space, autoMode, true, false, K::togglePause},
        {Qt::Key_Up, autoMode, true, false, K::faster},      {Qt::Key_Down, autoMode, true, false, K::slower},
        {Qt::Key_Left, autoMode, true, false, K::none},      {Qt::Key_Right, autoMode, true, false, K::none},
        {Qt::Key_Space, autoMode, false, false, K::none},    {Qt::Key_Right, manual, false, false, K::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(teleprompterKeyAction(c.key, c.mode, c.live, c.countingDown), c.expected) << c.key;
}

class TeleprompterTexts : public test::TempHomeTest {};

TEST_F(TeleprompterTexts, SpeedKeysStayWithinTheRangeAndTextsUsePoints)
{
    TeleprompterState state;
    state.scriptText = QStringLiteral("one two three four five six");
    state.start();
    ASSERT_TRUE(state.isLive());
    struct Case {
        double from;
        int key;
        double expected;
    };
    const Case cases[] = {{3.9, Qt::Key_Up, 4.0}, {4.0, Qt::Key_Up, 4.0}, {0.4, Qt::Key_Down, 0.25},
                          {0.25, Qt::Key_Down, 0.25}, {1.0, Qt::Key_Up, 1.25}};
    for (const auto& c : cases) {
        state.scrollSpeed = c.from;
        EXPECT_TRUE(applyTeleprompterKey(state, c.key));
        EXPECT_DOUBLE_EQ(state.scrollSpeed(), c.expected) << c.from;
    }
    state.scrollSpeed = 1.5;
    EXPECT_EQ(teleprompterStatusTexts(state).right, QStringLiteral("1.5x speed"));
    EXPECT_EQ(speedReadout(1.0), QStringLiteral("1.0x"));
    EXPECT_EQ(speedReadout(1.25), QStringLiteral("1.2x")) << "an exact half rounds to even";
    EXPECT_EQ(opacityReadout(0.85), QStringLiteral("85%"));
    EXPECT_EQ(opacityReadout(1.0), QStringLiteral("100%"));
    state.stop();
}

TEST(TeleprompterPageBar, LabelButtonsAndDots)
{
    struct Case {
        int page, pages;
        const char* label;
        bool previous, next;
        int dots;
    };
    const Case cases[] = {
        {0, 4, "Page 1 of 4", false, true, 4},   {3, 4, "Page 4 of 4", true, false, 4},
        {0, 1, "Page 1 of 1", false, false, 1},  {0, 0, "Page 1 of 0", false, false, 0},
        {5, 3, "Page 6 of 3", true, false, 3},   {0, 12, "Page 1 of 12", false, true, 12},
        {0, 13, "Page 1 of 13", false, true, 0},
    };
    for (const auto& c : cases) {
        const PageBarModel bar = pageBarModel(c.page, c.pages);
        EXPECT_EQ(bar.label, QString::fromLatin1(c.label));
        EXPECT_EQ(bar.previousEnabled, c.previous) << c.label;
        EXPECT_EQ(bar.nextEnabled, c.next) << c.label;
        EXPECT_EQ(bar.dots, c.dots) << c.label;
    }
}

} // namespace
} // namespace kelvara

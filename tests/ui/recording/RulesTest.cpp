// The recording bar's rules without a window: faces, the record guard, the source shown after a
// pick, the one-answer guard of the pickers, display names, bubble places, the meter and badges.

#include "ui/recording/BarRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvara {
namespace {

TEST(BarRules, FaceFollowsStatus)
{
    const std::pair<RecordingStatus, BarFace> cases[] = {
        {RecordingStatus::idle, BarFace::idle},
        {RecordingStatus::starting, BarFace::starting},
        {RecordingStatus::recording, BarFace::recording},
        {RecordingStatus::paused, BarFace::recording},
        {RecordingStatus::stopping, BarFace::finishing},
    };
    for (const auto& [status, face] : cases)
        EXPECT_EQ(faceForStatus(status), face) << int(status);
}

TEST(BarRules, RecordNeedsASourceAnIdleControllerAndNoStartUnderWay)
{
    struct Case {
        bool source;
        RecordingStatus status;
        bool starting;
        bool enabled;
    };
    const Case cases[] = {
        {true, RecordingStatus::idle, false, true},
        {false, RecordingStatus::idle, false, false},
        {true, RecordingStatus::idle, true, false},
        {true, RecordingStatus::starting, false, false},
        {true, RecordingStatus::recording, false, false},
        {true, RecordingStatus::stopping, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recordEnabled(c.source, c.status, c.starting), c.enabled) << c.source << int(c.status) << c.starting;
}

TEST(BarRules, AfterAPickTheButtonsShowTheSourceThatWillBeRecorded)
{
    const ScreenDisplay display{7, QStringLiteral("HDMI-1"), QRect(0, 0, 1920, 1080), true};
    ScreenWindow window;
    window.id = 42;
    struct Case {
        SourceMode picked;
        std::optional<CaptureSource> selected;
        SourceMode shown;
    };
    const Case cases[] = {
        // Cancelled: the display chosen before stays the source.
        {SourceMode::window, CaptureSource::ofDisplay(display), SourceMode::display},
        {SourceMode::area, CaptureSource::ofDisplay(display), SourceMode::display},
        {SourceMode::area, CaptureSource::ofWindow(window), SourceMode::window},
        // Picked.
        {SourceMode::window, CaptureSource::ofWindow(window), SourceMode::window},
        {SourceMode::area, CaptureSource::ofArea(display, QRect(10, 10, 100, 100)), SourceMode::area},
        // Nothing chosen at all.
        {SourceMode::window, std::nullopt, SourceMode::window},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sourceModeAfterPick(c.picked, c.selected), c.shown) << int(c.picked);
}

TEST(BarRules, PendingPickAnswersEachCallerExactlyOnce)
{
    std::vector<std::pair<char, std::optional<int>>> answers;
    auto caller = [&](char name) { return [&answers, name](std::optional<int> v) { answers.emplace_back(name, v); }; };
    PendingPick<int> pick;
    const auto a = pick.open(caller('a'));
    // A second pick while the first waits: the first is answered with none at once.
    const auto b = pick.open(caller('b'));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair('a', std::optional<int>()));
    // The first panel's late answer acts on nothing.
    EXPECT_FALSE(pick.answer(a, 5));
    EXPECT_TRUE(pick.answer(b, 9));
    EXPECT_FALSE(pick.answer(b, 10));
    pick.cancel();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], std::make_pair('b', std::optional<int>(9)));
    // A caller still waiting when the picker goes is answered with none.
    {
        PendingPick<int> gone;
        gone.open(caller('c'));
    }
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2], std::make_pair('c', std::optional<int>()));
}

TEST(BarRules, DisplayTitles)
{
    const ScreenDisplay wide{1, QString(), QRect(1920, 0, 2560, 1440), false};
    const ScreenDisplay full{2, QString(), QRect(0, 0, 1920, 1080), true};
    EXPECT_EQ(displayMenuTitle(wide, 2, QString()), QStringLiteral("Display 2 \u2014 2560\u00d71440"));
    EXPECT_EQ(displayMenuTitle(full, 3, QString()), QStringLiteral("Display 3 \u2014 1920\u00d71080"));
    EXPECT_EQ(displayMenuTitle(full, 1, QStringLiteral("DP-1")), QStringLiteral("DP-1 \u2014 1920\u00d71080"));
}

TEST(BarRules, BubblesSitInTheBottomRightCorner)
{
    const QRect available(0, 0, 1920, 1050);
    EXPECT_EQ(cameraBubbleRect(available, CameraBubbleSlot::primary), QRect(1920 - 224, 1050 - 224, 200, 200));
    EXPECT_EQ(cameraBubbleRect(available, CameraBubbleSlot::secondary), QRect(1920 - 440, 1050 - 224, 200, 200));
    // A second screen to the right.
    EXPECT_EQ(cameraBubbleRect(QRect(1920, 30, 1280, 1000), CameraBubbleSlot::primary).topLeft(), QPoint(1920 + 1280 - 224, 30 + 1000 - 224));
}

TEST(BarRules, MeterAndBadges)
{
    const std::pair<double, double> levels[] = {
        {0.5, 0.5}, {1.7, 1.0}, {-3, 0}, {0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& [level, fill] : levels)
        EXPECT_EQ(meterFill(level), fill) << level;
    EXPECT_EQ(blurBadgeText(0), QString());
    EXPECT_EQ(blurBadgeText(3), QStringLiteral("3"));
    EXPECT_EQ(blurBadgeText(12), QStringLiteral("12"));
}

TEST(BarRules, BlurDrawingHints)
{
    struct Case {
        std::size_t existing, drawn;
        const char* title;
        const char* second;
    };
    const Case cases[] = {
        {0, 0, "Draw rectangles to create blur zones", "Press Escape to cancel  \u00b7  Right-click zones to remove"},
        {1, 0, "1 existing zone \u2014 draw more or press Esc", "Press Escape to finish  \u00b7  Right-click zones to remove"},
        {3, 0, "3 existing zones \u2014 draw more or press Esc", "Press Escape to finish  \u00b7  Right-click zones to remove"},
        {2, 1, "1 new + 2 existing \u2014 draw more or press Esc", "Press Escape to finish  \u00b7  Right-click zones to remove"},
    };
    for (const Case& c : cases) {
        const auto [title, second] = blurDrawingHint(c.existing, c.drawn);
        EXPECT_EQ(title, QString::fromUtf8(c.title));
        EXPECT_EQ(second, QString::fromUtf8(c.second));
    }
}

} // namespace
} // namespace kelvara

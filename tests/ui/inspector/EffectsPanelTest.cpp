#include "ui/inspector/EffectsPanel.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItemWrite.h"
#include "platform/system/TemporaryFolder.h"
#include "privacy/ScreenFixture.h"
#include "privacy/SensitiveTextDriver.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/PanelControls.h"
#include "ui/common/Rows.h"
#include "ui/inspector/PanelTestSupport.h"
#include "ui/inspector/SelectedItemCard.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kelvara {
namespace {

using namespace std::chrono_literals;

using test::child;

bool shown(QWidget& panel, QWidget* widget)
{
    return widget && widget->isVisibleTo(&panel);
}

TEST(EffectsPanel, ScanResultLine)
{
    const struct {
        std::optional<int> count;
        std::optional<QString> error;
        const char* text;
    } cases[] = {
        {std::nullopt, std::nullopt,
         "Scans the recording on-device and blurs every email address it finds, plus phone numbers and your keywords "
         "if set. Blurs follow the text through zooms and scrolling."},
        {1, std::nullopt, "1 region added — review them on the Blur track before exporting."},
        {2, std::nullopt, "2 regions added — review them on the Blur track before exporting."},
        {0, std::nullopt, "Nothing sensitive found."},
        {3, QStringLiteral("The movie could not be read."), "Scan failed — nothing was blurred. The movie could not be read."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sensitiveScanResultText(c.count, c.error), QString::fromUtf8(c.text));
}

TEST(EffectsPanel, AddedRegionsShowTheirEditorWhoseControlsWriteOnceAndDeleteIsUndoneWhole)
{
    test::ScopedTempHome home;
    auto state = EditorState::create();
    PlaybackRuntime::set(state->currentTime, 12.4);
    EffectsPanel panel(state);
    panel.resize(300, 900);
    panel.show();
    EXPECT_TRUE(panel.editorCard()->isHidden());

    QTest::mouseClick(child<PanelButton>(panel, "addBlurRegion"), Qt::LeftButton);
    ASSERT_EQ(state->timelineItems().size(), 1u);
    auto blur = state->timelineItems().front();
    EXPECT_DOUBLE_EQ(blur->startTime(), 12.4);
    EXPECT_EQ(state->undoStack().size(), 1u);
    ASSERT_FALSE(panel.editorCard()->isHidden());
    EXPECT_EQ(child<QComboBox>(panel, "blurStyle")->currentText(), QStringLiteral("Gaussian"));
    EXPECT_EQ(child<SliderGroup>(panel, "blurIntensity")->valueText(), QStringLiteral("20"));
    EXPECT_EQ(child<SliderGroup>(panel, "regionX")->valueText(), QStringLiteral("30%"));
    EXPECT_EQ(child<SliderGroup>(panel, "regionW")->valueText(), QStringLiteral("40%"));
    EXPECT_EQ(child<SliderGroup>(panel, "itemDuration")->valueText(), QStringLiteral("5.0s"));
    EXPECT_TRUE(shown(panel, child<QWidget>(panel, "regionBlock")));
    EXPECT_FALSE(shown(panel, child<QWidget>(panel, "trackedBlurControls")));

    // Each control: one change of the payload, only its field, one undo step.
    int changes = 0;
    auto watch = blur->blurRegion.observe([&] { ++changes; });
    const int builds = panel.editorCard()->buildCount();
    const BlurRegionData before = *blur->blurRegion();
    auto* style = child<QComboBox>(panel, "blurStyle");
    style->setCurrentIndex(1);
    emit style->activated(1);
    child<SliderGroup>(panel, "blurIntensity")->slider()->setValue(1000);
    child<SliderGroup>(panel, "regionW")->slider()->setValue(0);
    EXPECT_EQ(changes, 3);
    BlurRegionData expected = before;
    expected.style = BlurRegionData::BlurStyle::pixelate;
    expected.blurRadius = 50;
    expected.width = 0.05;
    EXPECT_EQ(blur->blurRegion()->style, expected.style);
    EXPECT_DOUBLE_EQ(blur->blurRegion()->blurRadius, 50);
    EXPECT_DOUBLE_EQ(blur->blurRegion()->width, 0.05); // W stops at 5 %
    EXPECT_DOUBLE_EQ(blur->blurRegion()->x, before.x);
    EXPECT_DOUBLE_EQ(blur->blurRegion()->height, before.height);
    EXPECT_EQ(blur->blurRegion()->isContentSpace, before.isContentSpace);
    EXPECT_EQ(state->undoStack().size(), 4u);
    EXPECT_EQ(panel.editorCard()->buildCount(), builds);

    // "Delete" is one undo step; undo brings the item back with the edited payload.
    QTest::mouseClick(child<PanelButton>(panel, "deleteItem"), Qt::LeftButton);
    EXPECT_TRUE(state->timelineItems().empty());
    EXPECT_TRUE(panel.editorCard()->isHidden());
    EXPECT_EQ(state->undoStack().size(), 5u);
    state->undo();
    ASSERT_EQ(state->timelineItems().size(), 1u);
    const auto back = state->timelineItems().front();
    EXPECT_EQ(back->id(), blur->id());
    ASSERT_TRUE(back->blurRegion());
    EXPECT_EQ(back->blurRegion()->style, expected.style);
    EXPECT_DOUBLE_EQ(back->blurRegion()->blurRadius, 50);
    EXPECT_DOUBLE_EQ(back->blurRegion()->width, 0.05);

    // Focus: added, selected, edited in place.
    QTest::mouseClick(child<PanelButton>(panel, "addFocusRegion"), Qt::LeftButton);
    ASSERT_FALSE(panel.editorCard()->isHidden());
    EXPECT_NE(panel.editorCard()->content()->objectName(), QStringLiteral("blurRegionEditor"));
    auto focus = state->selectedItem();
    ASSERT_TRUE(focus && focus->focusRegion());
    QWidget& editor = *panel.editorCard()->content();
    EXPECT_EQ(child<SliderGroup>(editor, "focusDim")->valueText(), QStringLiteral("80%"));
    child<SliderGroup>(editor, "focusFeather")->slider()->setValue(1000);
    EXPECT_DOUBLE_EQ(focus->focusRegion()->featherRadius, 30);
    EXPECT_DOUBLE_EQ(focus->focusRegion()->dimAmount, 0.8);
    child<SliderGroup>(editor, "itemDuration")->slider()->setValue(0);
    EXPECT_DOUBLE_EQ(focus->duration(), 0.5);
}

TEST(EffectsPanel, ATrackedBlurShowsItsTextAndPaddingInsteadOfTheRegion)
{
    test::ScopedTempHome home;
    auto state = EditorState::create();
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::blurRegion, 0, 2, 0);
    BlurRegionData data;
    data.isContentSpace = true;
    data.extraPadding = 0.0499;
    data.blurRadius = 12.7;
    TimelineItemWrite::set(item->blurRegion, data);
    TimelineItemWrite::set(item->label, QStringLiteral("ines.costa@example.org"));
    DocumentRestore::set(state->timelineItems, {item});
    EffectsPanel panel(state);
    state->selectItem(item->id());
    EXPECT_TRUE(shown(panel, child<QWidget>(panel, "trackedBlurControls")));
    EXPECT_FALSE(shown(panel, child<QWidget>(panel, "regionBlock")));
    EXPECT_EQ(child<QLabel>(panel, "trackedText")->text(), QStringLiteral("ines.costa@example.org"));
    EXPECT_EQ(child<SliderGroup>(panel, "blurPadding")->valueText(), QStringLiteral("49"));
    EXPECT_EQ(child<SliderGroup>(panel, "blurIntensity")->valueText(), QStringLiteral("12"));
    TimelineItemWrite::set(item->label, QString());
    EXPECT_FALSE(shown(panel, child<QLabel>(panel, "trackedText")));
}

TEST(EffectsPanel, AnImageOverlayIsEditedInPlace)
{
    test::ScopedTempHome home;
    auto state = EditorState::create();
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::imageOverlay, 0, 4, 0);
    ImageOverlayData data;
    data.url = QUrl::fromLocalFile(QStringLiteral("/pictures/logo.png"));
    data.size = 1.5;
    TimelineItemWrite::set(item->imageOverlay, data);
    auto text = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::textOverlay, 0, 2, 0);
    TimelineItemWrite::set(text->textOverlay, TextOverlayData{});
    DocumentRestore::set(state->timelineItems, {item, text});
    EffectsPanel panel(state);
    state->selectItem(item->id());
    ASSERT_FALSE(panel.editorCard()->isHidden());
    QWidget& editor = *panel.editorCard()->content();
    EXPECT_EQ(child<QLabel>(editor, "imageFileName")->text(), QStringLiteral("logo.png"));
    EXPECT_EQ(child<SliderGroup>(editor, "imageSize")->valueText(), QStringLiteral("150%"));
    int changes = 0;
    auto watch = item->imageOverlay.observe([&] { ++changes; });
    child<SliderGroup>(editor, "imageOpacity")->slider()->setValue(0);
    EXPECT_EQ(changes, 1);
    EXPECT_DOUBLE_EQ(item->imageOverlay()->opacity, 0.1);
    EXPECT_DOUBLE_EQ(item->imageOverlay()->size, 1.5);
    // A text item has no editor here.
    state->selectItem(text->id());
    EXPECT_TRUE(panel.editorCard()->isHidden());
}

TEST(EffectsPanel, TheKeywordFieldKeepsFocusWhileTypingAndTheChoicesAreRemembered)
{
    test::ScopedTempHome home;
    {
        auto state = EditorState::create();
        EffectsPanel panel(state);
        panel.show();
        QApplication::setActiveWindow(&panel);
        auto* field = child<QLineEdit>(panel, "sensitiveKeywords");
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("payroll, invoice"));
        EXPECT_EQ(state->sensitiveDetectKeywords(), QStringLiteral("payroll, invoice"));
        EXPECT_TRUE(field->hasFocus());
        EXPECT_EQ(field->cursorPosition(), 16);
        QTest::mouseClick(child<ToggleRow>(panel, "detectPhones")->toggle(), Qt::LeftButton);
        EXPECT_TRUE(state->sensitiveDetectPhones());
        // No recording: the scan cannot start.
        EXPECT_FALSE(child<PanelButton>(panel, "detectSensitiveText")->isEnabled());
    }
    auto later = EditorState::create();
    EffectsPanel panel(later);
    EXPECT_TRUE(child<ToggleRow>(panel, "detectPhones")->toggle()->isChecked());
    EXPECT_EQ(child<QLineEdit>(panel, "sensitiveKeywords")->text(), QStringLiteral("payroll, invoice"));
}

// The screen movie the scans read, in the private folder of the home in force. Tests run in homes
// of their own that go with them, so it is written again once the home it lay in has gone.
QString screenMovie()
{
    static QString path;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        path.clear();
        if (auto folder = privateTemporaryDirectory()) {
            const QString file = *folder + QStringLiteral("/panel-screen-fixture.mp4");
            if (test::writeScreenMovie(test::smallScreenScript(), file))
                path = file;
        }
    }
    return path;
}

TEST(EffectsPanel, TheScanRunsThroughTheProductionPathWithLiveProgressAndCancel)
{
    test::ScopedTempHome home;
    const QString movie = screenMovie();
    ASSERT_FALSE(movie.isEmpty());
    auto state = EditorState::create();
    DocumentRestore::set(state->recordingURL, QUrl::fromLocalFile(movie));
    PlaybackRuntime::set(state->duration, test::smallScreenScript().duration);
    EffectsPanel panel(state);
    panel.resize(300, 900);
    panel.show();
    auto* scan = child<PanelButton>(panel, "detectSensitiveText");
    ASSERT_TRUE(scan->isEnabled());

    // Cancelled: nothing added, no undo step, the help text again.
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(state->isDetectingSensitiveText());
    EXPECT_TRUE(shown(panel, panel.scanProgress()));
    EXPECT_FALSE(shown(panel, panel.scanIdle()));
    EXPECT_EQ(child<QLabel>(panel, "scanPercent")->text(), QStringLiteral("0%"));
    const auto task = state->sensitiveDetectTask();
    // A second start while one runs is refused.
    detectSensitiveText(*state);
    EXPECT_EQ(state->sensitiveDetectTask(), task);
    QTest::mouseClick(child<QToolButton>(panel, "cancelScan"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !state->isDetectingSensitiveText(); }, 120s));
    EXPECT_TRUE(state->timelineItems().empty());
    EXPECT_TRUE(state->undoStack().empty());
    EXPECT_TRUE(shown(panel, panel.scanIdle()));
    EXPECT_EQ(child<QLabel>(panel, "scanResult")->text(), sensitiveScanResultText(std::nullopt, std::nullopt));

    // Finished: the progress moved on screen, the findings are blur items, the count is shown.
    std::vector<int> barValues;
    auto* bar = child<QProgressBar>(panel, "scanBar");
    auto progressWatch = state->sensitiveDetectProgress.observe([&] { barValues.push_back(bar->value()); });
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !state->isDetectingSensitiveText(); }, 300s));
    ASSERT_FALSE(barValues.empty());
    EXPECT_GT(barValues.back(), 0);
    EXPECT_TRUE(std::is_sorted(barValues.begin(), barValues.end()));
    ASSERT_TRUE(state->lastSensitiveDetectCount());
    const int added = *state->lastSensitiveDetectCount();
    EXPECT_GE(added, 1);
    EXPECT_EQ(int(state->timelineItems().size()), added);
    for (const auto& item : state->timelineItems())
        EXPECT_EQ(item->type(), TimelineItemType::blurRegion);
    EXPECT_EQ(state->undoStack().size(), 1u);
    EXPECT_EQ(child<QLabel>(panel, "scanResult")->text(), sensitiveScanResultText(added, std::nullopt));
    // The switch was off: the result says phone numbers were not looked for, beside the switch.
    auto* skipped = child<QLabel>(panel, "scanSkippedPhones");
    EXPECT_TRUE(shown(panel, skipped));
    EXPECT_TRUE(skipped->text().contains(QStringLiteral("phone numbers")));
    const auto* column = skipped->parentWidget()->layout();
    EXPECT_EQ(column->indexOf(skipped), column->indexOf(child<QWidget>(panel, "detectPhones")) + 1);

    // Closing the editor cancels a running scan, which then ends adding nothing.
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(state->isDetectingSensitiveText());
    const auto closing = state->sensitiveDetectTask();
    state->teardown();
    EXPECT_TRUE(closing->isCancelled());
    ASSERT_TRUE(test::waitUntil([&] { return !state->isDetectingSensitiveText(); }, 120s));
    EXPECT_EQ(int(state->timelineItems().size()), added);
    EXPECT_EQ(state->undoStack().size(), 1u);
    EXPECT_EQ(state->lastSensitiveDetectCount(), std::nullopt);
}

// Each scan shows its own progress from 0 up: a second scan in the same editor and a scan in a
// second project of the same process too. Every scan goes through the panel's button.
TEST(EffectsPanel, EveryScanInOneProcessShowsItsProgressFromTheStart)
{
    test::ScopedTempHome home;
    const QString movie = screenMovie();
    ASSERT_FALSE(movie.isEmpty());
    struct Shown {
        int atStart = -1;
        std::vector<int> values;
        int added = -1;
    };
    const auto scanOnce = [](EditorState& state, EffectsPanel& panel) {
        Shown seen;
        auto* bar = child<QProgressBar>(panel, "scanBar");
        auto progressWatch = state.sensitiveDetectProgress.observe([&] { seen.values.push_back(bar->value()); });
        QTest::mouseClick(child<PanelButton>(panel, "detectSensitiveText"), Qt::LeftButton);
        EXPECT_TRUE(state.isDetectingSensitiveText());
        EXPECT_TRUE(shown(panel, panel.scanProgress()));
        seen.atStart = bar->value();
        EXPECT_TRUE(test::waitUntil([&] { return !state.isDetectingSensitiveText(); }, 300s));
        if (state.lastSensitiveDetectCount())
            seen.added = *state.lastSensitiveDetectCount();
        return seen;
    };
    const auto openProject = [&movie] {
        auto state = EditorState::create();
        DocumentRestore::set(state->recordingURL, QUrl::fromLocalFile(movie));
        PlaybackRuntime::set(state->duration, test::smallScreenScript().duration);
        return state;
    };

    auto first = openProject();
    auto panel = std::make_unique<EffectsPanel>(first);
    panel->resize(300, 900);
    panel->show();
    std::vector<Shown> scans;
    scans.push_back(scanOnce(*first, *panel));
    scans.push_back(scanOnce(*first, *panel));
    EXPECT_EQ(first->undoStack().size(), 2u) << "each finished scan is one undo step";
    first->teardown();
    panel.reset();
    first.reset();

    auto second = openProject();
    EffectsPanel secondPanel(second);
    secondPanel.resize(300, 900);
    secondPanel.show();
    scans.push_back(scanOnce(*second, secondPanel));

    for (std::size_t n = 0; n < scans.size(); ++n) {
        const Shown& s = scans[n];
        EXPECT_EQ(s.atStart, 0) << "scan " << n + 1 << " starts at 0";
        // More than the reset and the end: the bar moved while the scan ran.
        EXPECT_GE(std::set<int>(s.values.begin(), s.values.end()).size(), 3u) << "scan " << n + 1;
        EXPECT_TRUE(std::is_sorted(s.values.begin(), s.values.end())) << "scan " << n + 1;
        EXPECT_FALSE(s.values.empty() || s.values.back() < 1000) << "scan " << n + 1 << " ends full";
        EXPECT_GE(s.added, 1) << "scan " << n + 1;
        EXPECT_EQ(s.added, scans.front().added) << "scan " << n + 1 << " finds what the first found";
    }
}

} // namespace
} // namespace kelvara

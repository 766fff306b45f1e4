#include "privacy/SensitiveTextDriver.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelvara {
namespace {

TEST(SensitiveKeywords, SplitsAtCommasAndLineBreaksTrimsLowerCasesAndDropsShortAndRepeatedPieces)
{
    struct Case {
        QString text;
        std::vector<QString> keywords;
    };
    const Case cases[] = {
        {QStringLiteral(",a, bc ,PAY,\npay\n  pay  \r\n"), {QStringLiteral("pay")}},
        {QStringLiteral("Acme Corp\nproject x\u2028Zürich\u2029q3 plan"),
         {QStringLiteral("acme corp"), QStringLiteral("project x"), QStringLiteral("zürich"), QStringLiteral("q3 plan")}},
        {QStringLiteral("\tsecret\u00A0, e\u0301e\u0301 ,e\u0301e\u0301e\u0301"), {QStringLiteral("secret"), QStringLiteral("e\u0301e\u0301e\u0301")}},
        {QStringLiteral("one\u0085two\u000Bthree\u000Cfour"), {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")}},
        {QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(sensitiveKeywords(c.text), c.keywords);
    }
}

SensitiveDetection detection(double start, double end, std::vector<BlurKeyframe> keyframes = {},
                             QString text = QStringLiteral("ann@example.com"), SensitiveKind kind = SensitiveKind::email)
{
    if (keyframes.empty())
        keyframes = {BlurKeyframe{0, 0.1, 0.2, 0.3, 0.05}};
    return SensitiveDetection{start, end, std::move(keyframes), std::move(text), kind};
}

// A 20 s recording with 4..6 cut and 10..14 played at double speed: source 8 is edited 6, source
// 12 is edited 9, source 16 is edited 12.
std::shared_ptr<EditorState> editedRecording()
{
    auto state = EditorState::create();
    PlaybackRuntime::set(state->duration, 20);
    DocumentRestore::set(state->cutRegions, {{4.0, 6.0}});
    SpeedSegment fast;
    fast.startTime = 10;
    fast.endTime = 14;
    fast.speed = 2;
    DocumentRestore::set(state->speedSegments, {fast});
    return state;
}

std::vector<double> keyframeTimes(const TimelineItem& item)
{
    std::vector<double> times;
    for (const auto& k : item.blurRegion()->keyframes)
        times.push_back(k.time);
    return times;
}

// Keyframes are timed from the item's start on the timeline: across a cut or a speed change they
// move with the text they follow.
TEST(ApplySensitiveDetections, KeyframeTimesFollowCutsAndSpeedChanges)
{
    auto state = editedRecording();
    const auto box = [](double t) { return BlurKeyframe{t, 0.1, 0.2, 0.3, 0.05}; };
    applySensitiveDetections(*state, {detection(8, 16.5, {box(0), box(4), box(8)}), detection(3, 7.5, {box(0), box(4)})});
    const auto& items = state->timelineItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_DOUBLE_EQ(items[0]->startTime(), 6);
    EXPECT_DOUBLE_EQ(items[0]->duration(), 6.5);
    const std::vector<double> across{0, 3, 6};
    EXPECT_EQ(keyframeTimes(*items[0]), across);
    EXPECT_DOUBLE_EQ(items[1]->startTime(), 3);
    EXPECT_DOUBLE_EQ(items[1]->duration(), 2.5);
    const std::vector<double> overCut{0, 2};
    EXPECT_EQ(keyframeTimes(*items[1]), overCut);
}

// Text moving steadily, read every 0.25 s, with cuts through its motion (one starting before the
// finding): in every frame of the timeline, the cut points included, the blur is where the text is
// in the source frame shown.
TEST(ApplySensitiveDetections, ABlurFollowsMovingTextAcrossCutsThroughIt)
{
    const auto sourceX = [](double t) { return 0.05 + 0.1 * t; };
    std::vector<BlurKeyframe> keys;
    for (double t = 1; t <= 7 + 1e-9; t += 0.25)
        keys.push_back(BlurKeyframe{t - 1, sourceX(t), 0.4, 0.1, 0.04});
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> cuts;
    };
    const Case cases[] = {
        {"one cut", {{2.1, 3.6}}},
        {"two cuts", {{1.6, 2.05}, {4.3, 5.9}}},
        {"a cut over the start", {{0.5, 1.8}}},
        {"a cut on keyframes", {{2.0, 3.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = EditorState::create();
        PlaybackRuntime::set(state->duration, 10);
        DocumentRestore::set(state->cutRegions, c.cuts);
        applySensitiveDetections(*state, {detection(1, 7, keys)});
        ASSERT_EQ(state->timelineItems().size(), 1u);
        const auto& item = *state->timelineItems().front();
        const auto blur = *item.blurRegion();
        for (int frame = 0; frame < 300; ++frame) {
            const double edited = frame / 30.0;
            if (edited < item.startTime() || edited >= item.startTime() + item.duration())
                continue;
            const double source = state->sourceTimeFromEdited(edited);
            const QRectF rect = blur.rectAtTime(edited - item.startTime());
            EXPECT_NEAR(rect.x(), sourceX(source), 1e-6) << "edited " << edited << " s, source " << source << " s";
        }
    }
}

TEST(ApplySensitiveDetections, MakesFullStrengthContentBlurItemsInOneUndoStep)
{
    auto state = editedRecording();
    state->addBlurRegion(); // a blur of the user's own, which keeps its fade
    const auto manual = state->timelineItems().front();
    const auto selected = state->selectedItemID();
    const auto undoDepth = state->undoStack().size();

    const auto keys = std::vector<BlurKeyframe>{{0, 0.25, 0.5, 0.2, 0.04}, {1, 0.3, 0.5, 0.2, 0.04}};
    applySensitiveDetections(*state, {detection(1, 3, keys, QStringLiteral("+1 415-555-0132"), SensitiveKind::phoneNumber),
                                      detection(15, 17)});

    EXPECT_EQ(state->undoStack().size(), undoDepth + 1);
    EXPECT_EQ(state->lastSensitiveDetectCount(), 2);
    EXPECT_EQ(state->selectedItemID(), selected);
    const auto& items = state->timelineItems();
    ASSERT_EQ(items.size(), 3u);
    const auto& item = *items[1];
    EXPECT_EQ(item.type(), TimelineItemType::blurRegion);
    EXPECT_EQ(item.trackIndex(), 0);
    EXPECT_FALSE(item.isLocked());
    EXPECT_TRUE(item.isVisible());
    EXPECT_EQ(item.label(), QStringLiteral("Phone number +\u2022 \u2022\u2022\u2022-\u2022\u2022\u2022-\u2022\u2022\u2022\u2022"));
    EXPECT_EQ(items[2]->label(), QStringLiteral("E-mail address a\u2022\u2022\u2022@\u2022\u2022\u2022.com"));
    EXPECT_NE(item.id(), items[2]->id());
    const auto blur = *item.blurRegion();
    EXPECT_EQ(QRectF(blur.x, blur.y, blur.width, blur.height), QRectF(0.25, 0.5, 0.2, 0.04));
    EXPECT_EQ(blur.blurRadius, 20);
    EXPECT_EQ(blur.cornerRadius, 8);
    EXPECT_EQ(blur.style, BlurRegionData::BlurStyle::gaussian);
    EXPECT_TRUE(blur.isContentSpace);
    EXPECT_EQ(blur.extraPadding, 0);
    EXPECT_EQ(blur.keyframes.size(), 2u);
    EXPECT_FALSE(item.textOverlay() || item.imageOverlay() || item.focusRegion() || item.annotation());

    // The text must not show through a fading blur: full strength from the first to the last moment.
    for (const auto& added : {items[1], items[2]}) {
        EXPECT_EQ(added->entranceProgress(added->startTime()), 1);
        EXPECT_EQ(added->exitProgress(added->startTime() + added->duration()), 1);
    }
    EXPECT_EQ(manual->entranceProgress(manual->startTime()), 0);

    state->undo();
    ASSERT_EQ(state->timelineItems().size(), 1u);
    EXPECT_EQ(state->timelineItems().front()->id(), manual->id());
}

// A label names the kind and masks the text: nothing of a name, a domain or a digit is readable.
TEST(SensitiveItemLabel, NamesTheKindAndMasksTheText)
{
    const QString dots = QStringLiteral("\u2022\u2022\u2022");
    struct Case {
        SensitiveKind kind;
        QString text;
        QString label;
    };
    const Case cases[] = {
        {SensitiveKind::email, QStringLiteral("anna.schmidt@example.de"),
         QStringLiteral("E-mail address a") + dots + QStringLiteral("@") + dots + QStringLiteral(".de")},
        {SensitiveKind::email, QStringLiteral("m.kowalski@poczta.example.pl"),
         QStringLiteral("E-mail address m") + dots + QStringLiteral("@") + dots + QStringLiteral(".pl")},
        {SensitiveKind::email, QStringLiteral("jan@firma.com.pl"),
         QStringLiteral("E-mail address j") + dots + QStringLiteral("@") + dots + QStringLiteral(".pl")},
        {SensitiveKind::phoneNumber, QStringLiteral("(212) 555-0199, ext. 12"),
         QStringLiteral("Phone number (\u2022\u2022\u2022) \u2022\u2022\u2022-\u2022\u2022\u2022\u2022, ext. \u2022\u2022")},
        {SensitiveKind::keyword, QStringLiteral("payroll"), QStringLiteral("Keyword p") + dots},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(sensitiveItemLabel(c.kind, c.text), c.label);
    }
}

TEST(ApplySensitiveDetections, SkipsFindingsThatKeepNoMoreThanAFewHundredthsOnTheTimeline)
{
    struct Case {
        const char* name;
        std::vector<SensitiveDetection> detections;
        int added;
    };
    const Case cases[] = {
        {"inside a cut", {detection(4.2, 5.8)}, 0},
        {"0.05 s", {detection(0.25, 0.3)}, 0},
        {"just over 0.05 s", {detection(0.25, 0.31)}, 1},
        {"nothing found", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = editedRecording();
        applySensitiveDetections(*state, c.detections);
        EXPECT_EQ(int(state->timelineItems().size()), c.added);
        EXPECT_EQ(state->lastSensitiveDetectCount(), c.added);
        EXPECT_EQ(state->undoStack().size(), c.added ? 1u : 0u);
    }
}

TEST(DetectSensitiveText, DoesNothingWithoutARecordingOrWhileAScanRuns)
{
    auto state = EditorState::create();
    state->beginSensitiveScan();
    state->endSensitiveScan(QStringLiteral("earlier failure"));
    detectSensitiveText(*state);
    EXPECT_FALSE(state->isDetectingSensitiveText());
    EXPECT_EQ(state->sensitiveDetectError(), QStringLiteral("earlier failure"));
    EXPECT_FALSE(state->sensitiveDetectTask());

    DocumentRestore::set(state->recordingURL, QUrl::fromLocalFile(QStringLiteral("/nonexistent/recording.mov")));
    state->beginSensitiveScan();
    state->reportSensitiveScanProgress(0.5);
    detectSensitiveText(*state);
    EXPECT_FALSE(state->sensitiveDetectTask());
    EXPECT_EQ(state->sensitiveDetectProgress(), 0.5);
}

} // namespace
} // namespace kelvara

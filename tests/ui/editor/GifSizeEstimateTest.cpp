// The size the export sheet shows for a GIF against the GIF the export then writes, for the
// kinds of recording users make: a still screen, a scrolling terminal and full motion.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "export/GifSizeEstimate.h"
#include "model/AppSettings.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include "ExportMovies.h"
#include "ui/editor/EditorActions.h"
#include "ui/editor/EditorExport.h"
#include "ui/editor/ExportSheet.h"
#include "ui/editor/ExportSheetModel.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>

namespace kelvara {
namespace {

using test::FixtureScene;
using test::waitUntil;

// The recorder stores a key frame every two seconds; a GIF of a still screen changes only there.
constexpr int kRecorderKeyFrameSeconds = 2;

// The bytes of the estimate row's "~13.4 MB", in the row's decimal units.
std::optional<double> shownBytes(const QString& text)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^~([0-9.]+) (KB|MB|GB)")).match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString unit = m.captured(2);
    const double scale = unit == QLatin1String("KB") ? 1e3 : unit == QLatin1String("MB") ? 1e6 : 1e9;
    return m.captured(1).toDouble() * scale;
}

class GifSizeEstimateTest : public test::TempHomeTest {
public:
    void SetUp() override
    {
        settings.quickExportFrameRate = QuickExportFrameRate::fps30;
        EditorActionPrompts prompts;
        prompts.exported = [this](QWidget*, const QString& path) { exported.push_back(path); };
        prompts.exportFailed = [this](QWidget*, const QString& text) { failures.push_back(text); };
        prompts.sheet.chooseFolder = [this](QWidget*, const QString&) { return std::optional<QString>(folder()); };
        // A GIF as long as a user's recording is written when asked.
        prompts.sheet.gifLength = [](QWidget*, GifLengthVerdict verdict, double) { return verdict == GifLengthVerdict::warn; };
        group.setPrompts(prompts);
        group.setSettings(&settings);
    }

    QString folder() const { return tempHome.path(QStringLiteral("Exports")); }

    void openRecording(const QString& path, QSize size, double duration)
    {
        test::openAsRecording(*state, path, size, duration);
        DocumentRestore::set(state->videoPixelSize, QSizeF(size));
        ensureExportEngine(*state);
    }

    std::shared_ptr<EditorState> state = EditorState::create();
    AppSettings settings;
    std::vector<QString> exported;
    std::vector<QString> failures;
    EditorActionsGroup group{state};
};

// The GIF estimate the export sheet shows for `movie` over the size of the GIF its export then
// writes.
std::optional<double> shownOverWritten(GifSizeEstimateTest& t, const test::FixtureMovieSpec& spec, const char* name)
{
    const QString movie = test::fixtureMovie(spec);
    EXPECT_FALSE(movie.isEmpty());
    if (movie.isEmpty())
        return std::nullopt;
    t.openRecording(movie, {spec.width, spec.height}, spec.duration);

    t.group.presentExportSheet();
    ExportSheet* sheet = t.group.exportSheet();
    EXPECT_TRUE(sheet);
    if (!sheet)
        return std::nullopt;
    const auto measuring = std::chrono::steady_clock::now();
    QTest::mouseClick(sheet->formatCard(ExportFormat::gif), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !sheet->isMeasuringGif(); }, std::chrono::minutes(5)));
    const double measured = std::chrono::duration<double>(std::chrono::steady_clock::now() - measuring).count();
    const QString text = sheet->estimateText();
    const std::optional<double> estimate = shownBytes(text);
    EXPECT_TRUE(estimate) << text.toStdString();
    if (!estimate)
        return std::nullopt;
    std::printf("%s: shown %s after %.1f s\n", name, qPrintable(text), measured);
    std::fflush(stdout);

    QSignalSpy finished(&t.group, &EditorActionsGroup::exportFinished);
    sheet->chooseFolder();
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    EXPECT_TRUE(finished.wait(600000) || finished.count() == 1);
    EXPECT_EQ(t.exported.size(), 1u) << (t.failures.empty() ? "" : t.failures[0].toStdString());
    if (t.exported.size() != 1)
        return std::nullopt;
    const double written = double(QFileInfo(t.exported[0]).size());
    t.exported.clear();
    const double ratio = *estimate / written;
    std::printf("%s (%dx%d, %.1f s): written %.0f bytes, ratio %.2f\n", name, spec.width, spec.height, spec.duration,
                written, ratio);
    // The row names how far the written file may lie from the measured figure, and it lies there.
    const double band = kGifMeasuredEstimatePercent / 100.0;
    EXPECT_TRUE(text.endsWith(QStringLiteral("  (estimate \u00b1%1%)").arg(kGifMeasuredEstimatePercent))) << text.toStdString();
    EXPECT_LE(std::abs(written - *estimate), band * *estimate)
        << "written " << written << " bytes where " << *estimate << " were shown";
    return ratio;
}

// One scene a test, so the long exports run side by side.
struct GifScene {
    const char* name;
    const char* id;
    FixtureScene scene;
    double lowest = 0.8; // of the shown size over the written file's
    double highest = 1.25;
};

class GifSizeEstimateSceneTest : public GifSizeEstimateTest, public testing::WithParamInterface<GifScene> {};

// The computed estimate (pixels × duration) was 2.6 times too low on a scrolling terminal and
// far too high on a still screen: the sheet now shows the size measured on the export's own
// frames, within a modest factor of what is written.
TEST_P(GifSizeEstimateSceneTest, SheetShowsAboutTheSizeTheGifExportWrites)
{
    // Long enough that the estimate measures a sample of the frames, not all of them.
    const GifScene& c = GetParam();
    SCOPED_TRACE(c.name);
    test::FixtureMovieSpec spec;
    spec.width = 960;
    spec.height = 540;
    spec.duration = 8;
    spec.scene = c.scene;
    spec.keyFrameInterval = kRecorderKeyFrameSeconds * spec.fps;
    const std::optional<double> ratio = shownOverWritten(*this, spec, c.name);
    ASSERT_TRUE(ratio);
    EXPECT_GE(*ratio, c.lowest);
    EXPECT_LE(*ratio, c.highest);
}

INSTANTIATE_TEST_SUITE_P(Scenes, GifSizeEstimateSceneTest,
                         // A still screen's bytes come from the few frames where a key frame of
                         // the recording redraws the encoder's noise: short runs on a fixed grid
                         // met one of them or none, and the shown size was 0.6 of the written.
                         testing::Values(GifScene{"still screen", "StillScreen", FixtureScene::stillScreen},
                                         GifScene{"scrolling terminal", "ScrollingTerminal", FixtureScene::scrollingTerminal, 0.6, 1.6},
                                         GifScene{"full motion", "FullMotion", FixtureScene::fullMotion, 0.6, 1.6}),
                         [](const testing::TestParamInfo<GifScene>& info) { return std::string(info.param.id); });

// A long recording whose motion changes along it, at an area's size users pick.
struct ChangingGifScene {
    const char* name;
    const char* id;
    QSize size;
    std::vector<test::FixtureScenePart> parts;
};

class GifSizeEstimateChangingSceneTest : public GifSizeEstimateTest,
                                         public testing::WithParamInterface<ChangingGifScene> {};

TEST_P(GifSizeEstimateChangingSceneTest, SheetShowsAboutTheSizeTheGifExportWrites)
{
    const ChangingGifScene& c = GetParam();
    SCOPED_TRACE(c.name);
    test::FixtureMovieSpec spec;
    spec.width = c.size.width();
    spec.height = c.size.height();
    spec.duration = 28.8;
    spec.sceneParts = c.parts;
    spec.keyFrameInterval = kRecorderKeyFrameSeconds * spec.fps;
    const std::optional<double> ratio = shownOverWritten(*this, spec, c.name);
    ASSERT_TRUE(ratio);
    EXPECT_GE(*ratio, 0.8);
    EXPECT_LE(*ratio, 1.25);
}

// A few short runs of frames, drawn as the sample, missed a burst of motion or counted it more
// than once: the shown size was up to 1.4 times what a GIF of a video played between typing
// came to. Each scene is a burst of a few seconds in a recording of half a minute.
INSTANTIATE_TEST_SUITE_P(
    Scenes, GifSizeEstimateChangingSceneTest,
    testing::Values(ChangingGifScene{"typing, a page scrolled, a video played, still", "TypingPageVideoStill", {1000, 600},
                                     {{FixtureScene::typing, 9},
                                      {FixtureScene::scrollingPage, 16},
                                      {FixtureScene::fullMotion, 20},
                                      {FixtureScene::stillScreen, 28.8}}},
                    ChangingGifScene{"a video played while typing", "VideoWhileTyping", {1280, 720},
                                     {{FixtureScene::typing, 14}, {FixtureScene::fullMotion, 18}, {FixtureScene::typing, 28.8}}},
                    // Nothing moves: what the frames add comes mostly where a key frame of the
                    // recording redraws the encoder's noise.
                    ChangingGifScene{"a still screen", "StillScreen", {1000, 600}, {{FixtureScene::stillScreen, 28.8}}}),
    [](const testing::TestParamInfo<ChangingGifScene>& info) { return std::string(info.param.id); });

TEST_F(GifSizeEstimateTest, ChangedChoicesReplaceTheMeasurementAndAnEditDropsWhatWasMeasured)
{
    test::FixtureMovieSpec spec;
    spec.width = 960;
    spec.height = 540;
    spec.duration = 3;
    spec.scene = FixtureScene::scrollingTerminal;
    const QString movie = test::fixtureMovie(spec);
    ASSERT_FALSE(movie.isEmpty());
    openRecording(movie, {960, 540}, 3);
    group.presentExportSheet();
    ExportSheet* sheet = group.exportSheet();
    ASSERT_TRUE(sheet);
    const auto computed = [&] { return kelvara::estimateText(sheet->choices()); };
    const auto settled = [&] { return waitUntil([&] { return !sheet->isMeasuringGif(); }, std::chrono::minutes(3)); };
    // While it is measured, the row says so instead of showing the computed size as an estimate.
    const auto measuring = [](const QString& pixels) {
        return QStringLiteral("Measuring size… \u2022 3s \u2022 %1  (varies by motion)").arg(pixels);
    };

    sheet->setFormat(ExportFormat::gif);
    EXPECT_TRUE(sheet->isMeasuringGif());
    EXPECT_EQ(sheet->estimateText(), measuring(QStringLiteral("640\u00d7360")));
    sheet->setGifSize(GIFSize::hd);
    EXPECT_TRUE(sheet->isMeasuringGif());
    EXPECT_EQ(sheet->estimateText(), measuring(QStringLiteral("960\u00d7540")));
    sheet->setFormat(ExportFormat::mp4);
    EXPECT_FALSE(sheet->isMeasuringGif());
    EXPECT_EQ(sheet->estimateText(), computed());

    sheet->setFormat(ExportFormat::gif);
    ASSERT_TRUE(settled());
    const QString hd = sheet->estimateText();
    EXPECT_TRUE(hd.contains(QStringLiteral("960\u00d7540"))) << hd.toStdString();
    EXPECT_NE(hd, computed()) << "a scrolling terminal measures larger than its pixels suggest";
    sheet->setGifSize(GIFSize::standard);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(sheet->estimateText().contains(QStringLiteral("640\u00d7360")));
    // A size measured once is shown at once.
    sheet->setGifSize(GIFSize::hd);
    EXPECT_FALSE(sheet->isMeasuringGif());
    EXPECT_EQ(sheet->estimateText(), hd);

    // A cut changes the GIF: what was measured no longer holds.
    state->addCutRegion(1, 2);
    EXPECT_TRUE(sheet->isMeasuringGif());
    EXPECT_EQ(sheet->estimateText(), QStringLiteral("Measuring size… \u2022 2s \u2022 960\u00d7540  (varies by motion)"));
    ASSERT_TRUE(settled());
    EXPECT_NE(sheet->estimateText(), hd);
    sheet->reject();
    // The measurements left behind end as well.
    EXPECT_TRUE(waitUntil([] { return backgroundTasksInFlight() == 0; }, std::chrono::minutes(3)));
}

// What a GIF's frames change from the one before, as a recording of each kind stores it.
struct ChangeShape {
    const char* name;
    std::function<GifFrameChange(std::int64_t gifFrame)> change;
};

TEST(GifSamplePlan, WholeWhenItFitsElseEveryKindOfFrameMeasuredAlongTheWholeGif)
{
    EXPECT_TRUE(gifSamplePlan({}, 48).runs.empty());
    for (const std::int64_t frames : {30, 48}) {
        const GifSamplePlan whole = gifSamplePlan(std::vector<GifFrameChange>(std::size_t(frames)), 48);
        EXPECT_EQ(whole.runs, (std::vector<GifSampleRun>{{0, frames}}));
        EXPECT_TRUE(whole.groups.empty());
    }
    // At 15 frames a second of the GIF: a key frame every 2 s, a burst of video from 20 s to 22.5 s.
    const std::vector<ChangeShape> shapes{
        {"nothing known", [](std::int64_t) { return GifFrameChange{}; }},
        {"still screen", [](std::int64_t g) { return GifFrameChange{g % 30 == 0, g % 30 == 0 ? 40000 : 30}; }},
        {"typing with a burst of video", [](std::int64_t g) {
             const bool burst = g >= 300 && g < 338;
             return GifFrameChange{g % 30 == 0, g % 30 == 0 ? 60000 : burst ? 25000 : 200 + g % 7 * 40};
         }},
    };
    for (const ChangeShape& shape : shapes) {
        for (const std::int64_t frames : {49, 432, 100000}) {
            for (const std::int64_t budget : {4, 12, 30, 48}) {
                SCOPED_TRACE(testing::Message() << shape.name << ", " << frames << " frames, budget " << budget);
                std::vector<GifFrameChange> changes;
                for (std::int64_t g = 0; g < frames; ++g)
                    changes.push_back(shape.change(g));
                const GifSamplePlan plan = gifSamplePlan(changes, budget);
                // The runs are drawn in order within the budget, each measured frame after the
                // frame before it.
                std::int64_t end = -1;
                std::int64_t drawn = 0;
                for (const GifSampleRun& run : plan.runs) {
                    EXPECT_GT(run.first, end) << "runs touch, overlap or go back";
                    EXPECT_GE(run.first, 0);
                    end = run.first + run.count;
                    drawn += run.count;
                }
                EXPECT_LE(end, frames);
                EXPECT_LE(drawn, budget);
                const auto inRun = [&](std::int64_t g, std::int64_t before) {
                    return std::any_of(plan.runs.begin(), plan.runs.end(), [&](const GifSampleRun& r) {
                        return r.first <= before && g < r.first + r.count;
                    });
                };
                // Every later frame is in one group, every group measured, on frames of its own.
                std::int64_t grouped = 0;
                std::vector<std::int64_t> measured;
                for (const GifSampleGroup& group : plan.groups) {
                    grouped += group.frames;
                    ASSERT_FALSE(group.measured.empty());
                    EXPECT_LE(std::int64_t(group.measured.size()), group.frames);
                    for (const std::int64_t g : group.measured) {
                        EXPECT_GE(g, 1);
                        EXPECT_TRUE(inRun(g, g - 1)) << g << " is measured without the frame before it";
                        measured.push_back(g);
                    }
                }
                EXPECT_EQ(grouped, frames - 1);
                std::sort(measured.begin(), measured.end());
                EXPECT_EQ(std::adjacent_find(measured.begin(), measured.end()), measured.end()) << "a frame measured twice";
                if (shape.name == shapes[0].name) {
                    // Alike frames are measured along the whole GIF, no two far apart.
                    ASSERT_EQ(plan.groups.size(), 1u);
                    const std::int64_t share = frames / std::int64_t(measured.size());
                    EXPECT_LE(measured.front(), share + 1);
                    EXPECT_GE(measured.back(), frames - share - 1);
                    for (std::size_t i = 1; i < measured.size(); ++i)
                        EXPECT_LE(measured[i] - measured[i - 1], 2 * share + 1);
                    continue;
                }
                // Key frames, where the recording redraws the whole picture, are a kind of their
                // own, measured more than their number alone would give.
                const std::int64_t keys = (frames - 1) / 30;
                std::size_t keySamples = 0;
                for (const std::int64_t g : measured)
                    keySamples += changes[std::size_t(g)].keyFrame;
                // (With two samples only, the smallest kinds share one.)
                if (budget >= 12) {
                    // (Those amid a burst apart from those amid typing.)
                    std::int64_t keyGrouped = 0;
                    for (const GifSampleGroup& group : plan.groups)
                        if (std::all_of(group.measured.begin(), group.measured.end(),
                                        [&](std::int64_t g) { return changes[std::size_t(g)].keyFrame; }))
                            keyGrouped += group.frames;
                    EXPECT_EQ(keyGrouped, keys);
                    // Where nothing else changes, most samples go there.
                    if (shape.name == shapes[1].name)
                        EXPECT_GE(keySamples, std::min<std::size_t>(std::size_t(keys), (measured.size() + 1) / 2))
                            << keySamples << " of " << measured.size();
                    else
                        EXPECT_GE(keySamples, std::min<std::size_t>(std::size_t(keys), 2));
                }
                // A burst is measured as a burst: its frames make a kind of their own.
                if (shape.name == shapes[2].name && frames > 338 && budget >= 12) {
                    EXPECT_TRUE(std::any_of(plan.groups.begin(), plan.groups.end(), [&](const GifSampleGroup& group) {
                        return group.frames <= 38 && std::all_of(group.measured.begin(), group.measured.end(), [](std::int64_t g) {
                                   return g >= 300 && g < 338;
                               });
                    }));
                }
            }
        }
    }
}

} // namespace
} // namespace kelvara

#include "ui/editor/EditorExport.h"

#include "editor/DocumentRestore.h"
#include "export/ExportFrameBuilder.h"
#include "export/ExportRenderSetup.h"

#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include "ExportMovies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::waitUntil;

CursorEvent click(double t)
{
    CursorEvent e;
    e.timestamp = t;
    e.isClick = true;
    return e;
}

// What the editor window was asked to show, and the end of the run.
struct Shown {
    std::vector<QString> revealed;
    std::vector<QString> failures;
    std::optional<std::optional<QString>> finished;

    EditorExportPrompts prompts()
    {
        return {[this](const QString& path) { revealed.push_back(path); },
                [this](const QString& text) { failures.push_back(text); }};
    }
    std::function<void(std::optional<QString>)> end()
    {
        return [this](std::optional<QString> path) { finished = path; };
    }
};

class EditorExportTest : public test::TempHomeTest {
protected:
    QString folder() const { return tempHome.path(QStringLiteral("exports")); }

    // A 3 s silent recording of 320 × 180 as one clip.
    void openRecording(const QString& path, double duration = 3.0)
    {
        test::openAsRecording(*state, path, {320, 180}, duration);
    }

    void SetUp() override { settings.quickExportFrameRate = QuickExportFrameRate::fps30; }

    std::shared_ptr<EditorState> state = EditorState::create();
    AppSettings settings;
};

TEST_F(EditorExportTest, clickSoundsOfTheEditAreHeardWhereTheEditPutsThem)
{
    openRecording(test::fixtureMovie(test::smallScreen(3.0)));
    // A cut of 0.5 s and a double-speed second before the clicks; the click inside the cut is gone.
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{0.5, 1.0}});
    SpeedSegment fast;
    fast.startTime = 1.0;
    fast.endTime = 2.0;
    fast.speed = 2;
    fast.easeIn = fast.easeOut = false;
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{fast});
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{click(0.7), click(2.4)});
    DocumentRestore::set(state->clickSoundEnabled, true);
    DocumentRestore::set(state->clickSoundVolume, 1.0);
    ensureExportEngine(*state);

    Shown shown;
    ASSERT_TRUE(startEditorExport(state, settings, folder(), shown.prompts(), shown.end()));
    EXPECT_TRUE(state->isExporting.get());
    ASSERT_TRUE(waitUntil([&] { return shown.finished.has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(shown.finished->has_value()) << (shown.failures.empty() ? "" : shown.failures[0].toStdString());
    EXPECT_FALSE(state->isExporting.get());
    EXPECT_EQ(state->exportProgress.get(), 1.0);
    ASSERT_EQ(shown.revealed, std::vector<QString>{**shown.finished});
    EXPECT_EQ(QFileInfo(**shown.finished).absolutePath(), QFileInfo(folder()).absoluteFilePath());

    // Source 2.4 s: 0.5 s before the cut, 1 s at double speed, then 0.4 s.
    const std::vector<double> onsets = test::burstOnsets(**shown.finished);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_NEAR(onsets[0], 1.4, 0.02);
    // The sound-effect track was a temporary file of the export.
    EXPECT_EQ(test::folderEntries(folder()), QStringList{QFileInfo(**shown.finished).fileName()});
}

TEST_F(EditorExportTest, jobTakesEnabledCamerasAndZoomsOnlyWithAutomaticZoom)
{
    EXPECT_FALSE(makeEditorExportJob(*state, settings, std::nullopt));
    openRecording(QStringLiteral("/movies/recording.mov"));
    ZoomRegion zoom;
    zoom.startTime = 1;
    zoom.endTime = 2;
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom});
    std::vector<CameraTrack> cameras(2);
    cameras[0].url = QUrl::fromLocalFile(QStringLiteral("/movies/webcam.mov"));
    cameras[1].url = QUrl::fromLocalFile(QStringLiteral("/movies/webcam2.mov"));

    struct Case {
        const char* name;
        bool first, second, autoZoom;
        std::optional<QString> webcam, webcam2;
        std::size_t regions;
    };
    const Case cases[] = {
        {"both cameras, automatic zoom", true, true, true, QStringLiteral("/movies/webcam.mov"),
         QStringLiteral("/movies/webcam2.mov"), 1},
        {"second camera off keeps its movie out", true, false, true, QStringLiteral("/movies/webcam.mov"), std::nullopt, 1},
        {"automatic zoom off exports no region", false, true, false, std::nullopt, QStringLiteral("/movies/webcam2.mov"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cameras[0].enabled = c.first;
        cameras[1].enabled = c.second;
        DocumentRestore::set(state->cameras, cameras);
        DocumentRestore::set(state->autoZoom, c.autoZoom);
        const auto job = makeEditorExportJob(*state, settings, folder());
        ASSERT_TRUE(job);
        EXPECT_EQ(job->recordingPath, QStringLiteral("/movies/recording.mov"));
        EXPECT_EQ(job->webcamPath, c.webcam);
        EXPECT_EQ(job->webcam2Path, c.webcam2);
        EXPECT_EQ(job->regions.size(), c.regions);
        EXPECT_EQ(job->outputDirectory, folder());
        EXPECT_TRUE(job->soundEffects);
    }
}

// The second camera's border beam, switched on in its panel, reaches the frame the export and
// the preview both draw from the edit's export job: the beam runs in the chosen colour and turns
// at the chosen speed, as the first camera's does.
TEST_F(EditorExportTest, theSecondCamerasBorderBeamReachesTheDrawnFrame)
{
    openRecording(QStringLiteral("/movies/recording.mov"));
    std::vector<CameraTrack> cameras(2);
    cameras[0].url = QUrl::fromLocalFile(QStringLiteral("/movies/webcam.mov"));
    cameras[1].url = QUrl::fromLocalFile(QStringLiteral("/movies/webcam2.mov"));
    cameras[1].position = WebcamPosition::topRight;
    cameras[1].roundness = 0.5;
    cameras[1].borderBeamColor = QColor(255, 0, 0);
    cameras[1].borderBeamSpeed = 0.5;
    for (const bool beam : {true, false}) {
        SCOPED_TRACE(beam ? "beam on" : "beam off");
        cameras[1].borderBeamEnabled = beam;
        DocumentRestore::set(state->cameras, cameras);
        const auto job = makeEditorExportJob(*state, settings, folder());
        ASSERT_TRUE(job && job->config.camera2);
        const ExportRenderSetup setup = makeExportRenderSetup(job->config, QSizeF(640, 360), 640, 360);
        ExportFrameBuilder builder(job->config, setup, {}, {}, std::nullopt);
        QImage picture(64, 48, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::gray);
        ExportFrameMedia media;
        media.screen = QImage(640, 360, QImage::Format_ARGB32_Premultiplied);
        media.screen.fill(Qt::darkGray);
        media.webcam1 = WebcamFrame{picture, QSizeF(64, 48), true, {}};
        media.webcam2 = WebcamFrame{picture, QSizeF(64, 48), true, {}};
        const FrameDescription frame = builder.build(ExportFrameClock{15, 0.5, 0.5, 0.5}, media);
        ASSERT_FALSE(frame.layers.empty());
        const auto* second = std::get_if<BubbleLayer>(&frame.layers.back());
        ASSERT_TRUE(second);
        ASSERT_EQ(second->beam.has_value(), beam);
        if (beam) {
            EXPECT_EQ(second->beam->colour.rgb(), QColor(255, 0, 0).rgb());
        }
    }
}

TEST_F(EditorExportTest, cancelEndsSilentlyAndFailureShowsTheEnginesMessage)
{
    // Without an engine nothing starts and nothing changes.
    Shown idle;
    openRecording(test::fixtureMovie(test::smallScreen(3.0)));
    EXPECT_FALSE(startEditorExport(state, settings, folder(), idle.prompts(), idle.end()));
    EXPECT_FALSE(state->isExporting.get());
    EXPECT_FALSE(idle.finished);

    const auto engine = ensureExportEngine(*state);
    EXPECT_EQ(ensureExportEngine(*state), engine);
    Shown cancelled;
    ASSERT_TRUE(startEditorExport(state, settings, folder(), cancelled.prompts(), cancelled.end()));
    // A second export of the same model waits for the first.
    EXPECT_FALSE(startEditorExport(state, settings, folder(), cancelled.prompts()));
    cancelEditorExport(*state);
    ASSERT_TRUE(waitUntil([&] { return cancelled.finished.has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(cancelled.finished->has_value());
    EXPECT_TRUE(cancelled.revealed.empty());
    EXPECT_TRUE(cancelled.failures.empty());
    EXPECT_FALSE(state->isExporting.get());
    EXPECT_TRUE(test::folderEntries(folder()).isEmpty());

    // A recording that is not a movie.
    const QString broken = tempHome.path(QStringLiteral("broken.mov"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a movie");
    file.close();
    openRecording(broken);
    Shown failed;
    ASSERT_TRUE(startEditorExport(state, settings, folder(), failed.prompts(), failed.end()));
    ASSERT_TRUE(waitUntil([&] { return failed.finished.has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(failed.finished->has_value());
    EXPECT_TRUE(failed.revealed.empty());
    ASSERT_TRUE(engine->errorMessage.get());
    EXPECT_EQ(failed.failures, std::vector<QString>{*engine->errorMessage.get()});
    EXPECT_FALSE(state->isExporting.get());

    EXPECT_EQ(exportFailedText(std::nullopt),
              QStringLiteral("The export stopped before finishing. No error detail was reported."));
}

} // namespace
} // namespace kelvara

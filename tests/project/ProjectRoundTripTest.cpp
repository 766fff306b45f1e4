// A project made from real movies, edited, saved and opened again by the editor window's opening:
// the reopened model holds the same edit as the one that was saved.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/MediaLibraryItem.h"
#include "editor/PlaybackRuntime.h"
#include "model/AppSettings.h"
#include "project/LastProjectSettings.h"
#include "project/ProjectFolder.h"
#include "project/ProjectLoading.h"
#include "project/ProjectSaving.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// The movie for `spec`, copied to `target` (the fixture itself is shared by every test).
QUrl movieAt(const test::FixtureMovieSpec& spec, const QString& target)
{
    const QString source = test::fixtureMovie(spec);
    QDir().mkpath(QFileInfo(target).path());
    EXPECT_TRUE(QFile::copy(source, target)) << target.toStdString();
    return QUrl::fromLocalFile(target);
}

QUrl pictureAt(const QString& path, Qt::GlobalColor colour)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(16, 9, QImage::Format_ARGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
    return QUrl::fromLocalFile(path);
}

// Everything the document keeps of a model, less the moment of saving.
std::string storedForm(const QString& name, const EditorState& state)
{
    const Result<QByteArray> bytes = encodeProjectDocument(makeProjectSnapshot(name, state));
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message.toStdString());
    if (!bytes)
        return {};
    return QString::fromUtf8(*bytes).remove(QRegularExpression(QStringLiteral("\"savedAt\":\"[^\"]*\""))).toStdString();
}

class ProjectRoundTripTest : public test::TempHomeTest {};

TEST_F(ProjectRoundTripTest, ProjectFromMoviesOpensIntoTheModelThatWasSaved)
{
    test::FixtureMovieSpec screen;
    screen.container = QStringLiteral("mov");
    screen.duration = 3.0;
    screen.audioTracks = {test::FixtureTone{440.0}, test::FixtureTone{660.0, 48000, 1, 0.5, true}};
    test::FixtureMovieSpec camera;
    camera.container = QStringLiteral("mov");
    camera.width = 160;
    camera.height = 120;
    camera.duration = 3.0;

    const QUrl recorded = movieAt(screen, tempHome.path(QStringLiteral("capture/recording.mov")));
    const QUrl webcamRecorded = movieAt(camera, tempHome.path(QStringLiteral("capture/webcam.mov")));
    const QString projects = tempHome.path(QStringLiteral("Kelvara Projects"));
    const auto project = createProjectIn(projects, QDateTime(QDate(2025, 3, 3), QTime(14, 5, 9)), recorded,
                                         webcamRecorded, std::nullopt);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->name, QStringLiteral("Kelvara 2025-03-03 at 14.05.09"));
    const QUrl recording = QUrl::fromLocalFile(project->filePath(QStringLiteral("recording.mov")));
    const QUrl webcam = QUrl::fromLocalFile(project->filePath(QStringLiteral("webcam.mov")));
    ASSERT_TRUE(QFileInfo(recording.toLocalFile()).isFile());
    ASSERT_TRUE(QFileInfo(webcam.toLocalFile()).isFile());
    EXPECT_FALSE(QFileInfo::exists(recorded.toLocalFile()));

    // What the recording controller hands the new model, then the movies' own details.
    auto state = EditorState::create();
    DocumentRestore::set(state->screenWidth, 1512);
    DocumentRestore::set(state->screenHeight, 982);
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, 1);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 2);
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{{0.0, 100, 200, false, CursorType::arrow, false},
                                                   {0.5, 300.5, 400.25, true, CursorType::pointingHand, false},
                                                   {1.0, 310, 410, false, CursorType::iBeam, true}});
    DocumentRestore::set(state->keyPressEvents, std::vector<KeyPressEvent>{{0.25, KeyPressClass::normal}, {0.75, KeyPressClass::enter}});
    state->loadRecordingInfo(recording);
    state->loadWebcamVideo(0, webcam, 0.25);
    ASSERT_TRUE(test::waitUntil([&] { return !state->videoClips().empty(); }));
    ASSERT_GT(state->duration(), 2.5);

    // An edit through the editor's own operations, and a changed look.
    PlaybackRuntime::set(state->currentTime, 1.5);
    ASSERT_TRUE(state->splitVideoClipAtPlayhead());
    state->addCutRegion(0.2, 0.6);
    ASSERT_EQ(state->cutRegions().size(), 1u);
    DocumentRestore::set(state->markIn, 1.0);
    DocumentRestore::set(state->markOut, 1.8);
    state->addSpeedSegment(2.0);
    ASSERT_EQ(state->speedSegments().size(), 1u);
    DocumentRestore::set(state->markIn, 0.1);
    DocumentRestore::set(state->markOut, 0.9);
    ASSERT_TRUE(state->addWebcamFullscreenRegion(0, 0.2));
    PlaybackRuntime::set(state->currentTime, 0.5);
    state->addTextOverlay();
    state->addAnnotation(AnnotationShape::rectangle);
    state->addBlurRegion();
    state->addImageOverlay(pictureAt(project->filePath(QStringLiteral("media/logo.png")), Qt::red), 0.2, 1);
    state->addMarker(QStringLiteral("intro"));
    state->importMediaFiles({pictureAt(tempHome.path(QStringLiteral("Pictures/backdrop.png")), Qt::blue)});
    ASSERT_EQ(state->timelineItems().size(), 4u);
    ASSERT_EQ(state->mediaLibrary().size(), 1u);
    state->addCameraRegion(CameraTransform{0.1, 0.2, 0, 1.25, 0, 0, 4});
    DocumentRestore::set(state->markIn, 0.5);
    DocumentRestore::set(state->markOut, std::nullopt);
    DocumentRestore::set(state->padding, 0.12);
    DocumentRestore::set(state->backgroundType, BackgroundType::gradient);
    DocumentRestore::set(state->gradientColor1, QColor::fromRgbF(0.25f, 0.5f, 0.75f, 1.0f));
    DocumentRestore::set(state->cursorSize, 1.75);
    state->setCameraLook(0, &CameraTrack::position, WebcamPosition::topLeft);
    state->setCameraLook(0, &CameraTrack::borderColor, QColor::fromRgbF(0.0f, 0.5f, 1.0f, 1.0f));
    DocumentRestore::set(state->autoAudioEnhance, true);
    DocumentRestore::set(state->keyboardSoundKitID, QStringLiteral("holypanda"));
    DocumentRestore::set(state->exportFormat, ExportFormat::mp4);
    DocumentRestore::set(state->deviceFrame, DeviceFrame::macbookPro16);
    DocumentRestore::set(state->speed, 1.25);
    saveLastProjectSettings(*state);

    std::optional<Status> saved;
    saveProject(*project, *state, [&](Status status) { saved = status; });
    ASSERT_TRUE(test::waitUntil([&] { return saved.has_value(); }));
    ASSERT_TRUE(*saved) << saved->error().message.toStdString();

    // Opening as the editor window does, with the last-used look asked for.
    const Project opened = Project::forFolder(project->folderPath());
    EXPECT_EQ(opened.name, project->name);
    AppSettings settings;
    settings.useLastProjectSettings = true;
    Result<std::shared_ptr<EditorState>> opening = openProjectIntoEditor(opened, settings, nullptr);
    ASSERT_TRUE(opening) << opening.error().message.toStdString();
    const std::shared_ptr<EditorState> reopened = *opening;
    // The recording's details arrive after the restore and must not replace the restored clips.
    ASSERT_TRUE(test::waitUntil([&] { return !reopened->videoPixelSize().isEmpty(); }));
    ASSERT_TRUE(test::waitForBackgroundWork());

    EXPECT_EQ(storedForm(project->name, *reopened), storedForm(project->name, *state));
    ASSERT_EQ(reopened->videoClips().size(), 2u);
    for (const VideoClip& clip : reopened->videoClips())
        EXPECT_EQ(clip.sourceURL, recording);
    ASSERT_EQ(reopened->mediaLibrary().size(), 1u);
    EXPECT_EQ(reopened->mediaLibrary()[0]->url(), state->mediaLibrary()[0]->url());
    EXPECT_EQ(reopened->cameras()[0].url, std::optional<QUrl>(webcam));
    EXPECT_EQ(reopened->cameras()[0].startOffset, 0.25);
    EXPECT_EQ(reopened->timelineItems()[3]->imageOverlay()->url.toLocalFile(),
              project->filePath(QStringLiteral("media/logo.png")));

    // Saving the reopened model writes the same document again.
    const QByteArray first = [&] {
        QFile file(opened.documentPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    saved.reset();
    saveProject(opened, *reopened, [&](Status status) { saved = status; });
    ASSERT_TRUE(test::waitUntil([&] { return saved.has_value(); }));
    ASSERT_TRUE(*saved);
    QFile again(opened.documentPath());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    const auto withoutDate = [](const QByteArray& bytes) {
        return QString::fromUtf8(bytes).remove(QRegularExpression(QStringLiteral("\"savedAt\":\"[^\"]*\""))).toStdString();
    };
    EXPECT_EQ(withoutDate(again.readAll()), withoutDate(first));
    EXPECT_NE(first.indexOf(R"("sourceURLPath":"./recording.mov")"), -1);
}

} // namespace
} // namespace kelvara

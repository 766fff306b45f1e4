#include "ui/editor/EditorOpening.h"

#include "ui/editor/EditorExport.h"

#include "editor/EditorState.h"
#include "project/LastProjectSettings.h"
#include "project/ProjectLoading.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace kelvara {

namespace {


QString tr(const char* text)
{
    return QCoreApplication::translate("EditorOpening", text);
}

} // namespace

bool isProjectFolderPath(const QString& path)
{
    // A shell completes a folder's name with a slash, which leaves QFileInfo no name to look at.
    const QFileInfo info(QDir::cleanPath(path));
    if (!info.isDir())
        return false;
    if (info.suffix().compare(QLatin1String(kProjectExtension), Qt::CaseInsensitive) == 0)
        return true;
    return QFileInfo(QDir(path).filePath(QString::fromLatin1(kProjectDocumentFileName))).isFile();
}

QString movieOpenedBy(const QString& path)
{
    return isProjectFolderPath(path) ? Project::forFolder(path).filePath(QString::fromLatin1(kRecordingFileName)) : path;
}

AudioRoles audioRolesFor(const std::vector<TrackInfo>& audioTracks)
{
    const int count = static_cast<int>(audioTracks.size());
    if (count == 0)
        return {};
    std::optional<int> marked;
    for (int i = 0; i < count; ++i) {
        if (audioTracks[static_cast<std::size_t>(i)].isMicrophone()) {
            marked = i;
            break;
        }
    }
    if (!marked)
        return {0, count >= 2 ? std::optional<int>(1) : std::nullopt};
    if (count == 1)
        return {std::nullopt, 0};
    return {*marked == 0 ? 1 : 0, *marked};
}

QSizeF displaySizeFor(const MovieInfo& info)
{
    const auto video = info.firstVideoTrack();
    if (!video)
        return {1920, 1080};
    const QSize size = video->displaySize();
    if (size.width() <= 0 || size.height() <= 0)
        return {1920, 1080};
    return {std::abs(double(size.width())), std::abs(double(size.height()))};
}

std::optional<QUrl> projectCameraMovie(const Project& project, const char* fileName)
{
    const QString path = project.filePath(QString::fromLatin1(fileName));
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

EditorPlayback assembleEditorFromMedia(const EditorInputs& inputs, const AppSettings& settings, RecordingDetails details)
{
    auto state = EditorState::create();
    // The preview is in place before the model loads: the cameras and the first rebuild use it.
    EditorPlayback playback = attachEditorPlayback(state, nullptr, editorExportSoundGain());
    state->setLastSettingsSaver([](EditorState& model) { saveLastProjectSettings(model); });

    state->openMedia(inputs.recording, inputs.project ? std::optional<QUrl>(inputs.project->folderURL) : std::nullopt,
                     inputs.displaySize);
    state->setRecordedAudioTracks(inputs.roles.systemAudio, inputs.roles.microphone);

    std::optional<QUrl> camera1;
    std::optional<QUrl> camera2;
    if (inputs.project) {
        camera1 = projectCameraMovie(*inputs.project, kWebcamFileName);
        camera2 = projectCameraMovie(*inputs.project, kWebcam2FileName);
    }
    state->loadWebcamVideo(0, camera1, 0);
    state->loadWebcamVideo(1, camera2, 0);

    applyOpeningSettings(*state, settings);
    if (details == RecordingDetails::now)
        state->loadRecordingInfo(inputs.recording);
    else
        state->awaitRecordingDetails();
    state->rebakeCursorMotion();
    startLookSaving(*state, settings);
    return playback;
}

bool showsWindowBeforeReadingMovie(const QString& path)
{
    return isProjectFolderPath(path) && !QFileInfo::exists(Project::forFolder(path).documentPath());
}

std::optional<QString> unusableMovieReason(const Result<MovieInfo>& info)
{
    if (!info)
        return info.error().message;
    if (info->tracks.empty())
        return tr("The file holds neither video nor sound.");
    // A header at the start with no data after it plays nothing at all.
    if (info->cutOff && !(info->wholeDuration > 0))
        return info->cutOffProblem()->message;
    return std::nullopt;
}

} // namespace kelvara

#include "project/ProjectLoading.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "model/AppSettings.h"
#include "project/LastProjectSettings.h"
#include "project/ProjectOpening.h"
#include "project/ProjectRestore.h"

#include <QFileInfo>
#include <QTimer>

namespace kelvara {

namespace {

constexpr int kLookSavingInterval = 30'000; // milliseconds

// A camera movie of the folder, when there is one.
std::optional<QUrl> cameraMovie(const Project& project, const char* fileName)
{
    const QString path = project.filePath(QString::fromLatin1(fileName));
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

} // namespace

void applyOpeningSettings(EditorState& editor, const AppSettings& settings)
{
    DocumentRestore::set(editor.exportFormat, settings.quickExportFormat());
    DocumentRestore::set(editor.exportQuality, settings.quickExportResolution());
    DocumentRestore::set(editor.autoZoom, settings.createZoomsAutomatically());
    if (settings.useLastProjectSettings())
        applyLastProjectSettings(editor);
    PlaybackRuntime::set(editor.autoPlayOnReady, true);
}

void startLookSaving(EditorState& editor, const AppSettings& settings)
{
    if (settings.useAutosave()) {
        auto timer = std::make_shared<QTimer>();
        timer->setInterval(kLookSavingInterval);
        QObject::connect(timer.get(), &QTimer::timeout, editor.scheduleLastSettingsSave());
        timer->start();
        editor.setAutosaveTimer(std::move(timer));
    }
}

Result<std::shared_ptr<EditorState>> openProjectIntoEditor(const Project& project, const AppSettings& settings,
                                                            const PlaybackServicesFactory& makeServices,
                                                            RecordingDetails details)
{
    OpenedProjectDocument document = openProjectDocument(project);
    if (!document.snapshot) {
        if (document.problem)
            return *document.problem;
        return Error(ErrorKind::notFound, QStringLiteral("The project has no document."));
    }
    const ProjectSnapshot& snapshot = *document.snapshot;
    const QUrl recording = QUrl::fromLocalFile(project.filePath(QString::fromLatin1(kRecordingFileName)));

    auto state = EditorState::create();
    if (makeServices)
        state->setPlaybackServices(makeServices(state));
    state->setLastSettingsSaver([](EditorState& model) { saveLastProjectSettings(model); });

    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(recording));
    DocumentRestore::set(state->projectFolder, std::optional<QUrl>(project.folderURL));
    DocumentRestore::set(state->cursorEvents, snapshot.cursorEvents);
    DocumentRestore::set(state->keyPressEvents, keyPressEventsFromSnapshot(snapshot));
    DocumentRestore::set(state->zoomRegions, snapshot.zoomRegions);
    // The recording keeps system audio first and the microphone after it.
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, snapshot.hasSystemAudio ? std::optional<int>(0) : std::nullopt);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, snapshot.hasMicrophone ? std::optional<int>(snapshot.hasSystemAudio ? 1 : 0) : std::nullopt);
    DocumentRestore::set(state->micWasCapturedWithVoiceIsolation, false);
    if (!snapshot.zoomRegions.empty())
        DocumentRestore::set(state->zoomLevel, snapshot.zoomRegions.front().zoomLevel);
    DocumentRestore::set(state->screenWidth, snapshot.screenWidth);
    DocumentRestore::set(state->screenHeight, snapshot.screenHeight);
    // The recording's length as saved: a reopened project keeps its own clips, so the movie's
    // details never set it.
    PlaybackRuntime::set(state->duration, snapshot.duration);

    state->loadWebcamVideo(0, cameraMovie(project, kWebcamFileName), 0);
    state->loadWebcamVideo(1, cameraMovie(project, kWebcam2FileName), 0);

    applyOpeningSettings(*state, settings);
    state->rebakeCursorMotion();
    startLookSaving(*state, settings);

    applyProjectSnapshot(snapshot, *state);
    if (details == RecordingDetails::now)
        state->loadRecordingInfo(recording);
    return state;
}

} // namespace kelvara

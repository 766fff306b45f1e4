// The hand-off of a take that has ended: its project, then the editor or the quick export, and
// the temporary movies it leaves.

#include "recording/RecordingManager.h"

#include "core/MainThread.h"
#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "project/LastProjectSettings.h"
#include "recording/RecordedScreenMovie.h"
#include "recording/RecordingFiles.h"
#include "recording/RecordingManagerSteps.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvara {

using namespace recording_steps;

namespace {
const QString noFinishedRecordingMessage = QStringLiteral("There is no finished recording to open in the editor.");
} // namespace

void RecordingManager::keepForQuit(Done done)
{
    const HandOff handOff = currentHandOff();
    auto ended = [this, handOff, done](Status saved) {
        // Saved, the project holds the take; unsaved, the controller keeps it as a failed save does.
        if (saved)
            finishHandOff(handOff);
        finishTake(saved, done);
    };
    if (!currentProject())
        return ended(ok());
    const std::shared_ptr<EditorState> state = makeEditorState();
    m_services.projects->saveProject(*currentProject(), *state, &m_context, [state, ended](Status saved) { ended(saved); });
}

void RecordingManager::makeProject(std::optional<QString> screenMovie, Done done)
{
    // An earlier recording's project is never this one's.
    currentProject = std::nullopt;
    if (!screenMovie) {
        lastRecordingURL = std::nullopt;
        // Camera movies without a screen movie are still the only copies of what they show.
        std::vector<QString> cameras;
        for (const auto& url : {lastWebcamURL(), lastWebcam2URL()}) {
            if (url && existingFile(*url))
                cameras.push_back(*url);
        }
        if (cameras.empty())
            return finishProjectStep(done);
        return keepOnlyCopies(cameras, [this, done] { finishProjectStep(done); });
    }
    m_services.projects->createProject(
        *screenMovie, lastWebcamURL(), lastWebcam2URL(), &m_context,
        [this, screenMovie = *screenMovie, done](std::optional<Project> project) {
            const std::optional<QString> camera = lastWebcamURL();
            const std::optional<QString> camera2 = lastWebcam2URL();
            std::vector<QString> leftBehind;
            if (!project) {
                lastRecordingURL = screenMovie;
                leftBehind.push_back(screenMovie);
                for (const auto& url : {camera, camera2}) {
                    if (url && existingFile(*url))
                        leftBehind.push_back(*url);
                }
            } else {
                currentProject = *project;
                lastRecordingURL = project->filePath(QString::fromLatin1(kRecordingFileName));
                lastWebcamURL = existingFile(project->filePath(QString::fromLatin1(kWebcamFileName)));
                lastWebcam2URL = existingFile(project->filePath(QString::fromLatin1(kWebcam2FileName)));
                // A camera movie that could not be moved in is still the only copy of it.
                if (camera && !lastWebcamURL() && existingFile(*camera))
                    leftBehind.push_back(*camera);
                if (camera2 && !lastWebcam2URL() && existingFile(*camera2))
                    leftBehind.push_back(*camera2);
            }
            if (leftBehind.empty())
                return finishProjectStep(done);
            keepOnlyCopies(leftBehind, [this, done] { finishProjectStep(done); });
        });
}

void RecordingManager::keepOnlyCopies(std::vector<QString> movies, std::function<void()> next)
{
    const std::uint64_t recording = m_take.number();
    runInBackground([movies] { return recoverMovies(movies); },
                    [this, guard = QPointer<QObject>(&m_context), movies, recording, next](Result<RecoveredMovies> moved) {
                        if (!guard)
                            return;
                        RecoveredMovies recovered = moved ? std::move(*moved) : RecoveredMovies{QString(), movies, false};
                        for (std::size_t i = 0; i < movies.size(); ++i) {
                            const QString& now = recovered.paths[i];
                            if (now == movies[i])
                                m_keptCopies.push_back(now);
                            if (m_take.number() != recording)
                                continue;
                            if (lastRecordingURL() == movies[i])
                                lastRecordingURL = now;
                            if (lastWebcamURL() == movies[i])
                                lastWebcamURL = now;
                            if (lastWebcam2URL() == movies[i])
                                lastWebcam2URL = now;
                        }
                        alert(recoveredMoviesMessage(recovered));
                        next();
                    });
}

void RecordingManager::finishProjectStep(Done done)
{
    advance(TakeEvent::handedOn);
    // Without the clicks the automatic zooms would follow nothing the user did.
    lastZoomRegions = m_settings.createZoomsAutomatically() && clicksAndKeysObservable()
                          ? zoomCalculator.calculateZoomRegions(lastCursorEvents(), sourcePointSize(lastRecordingSource()).width(),
                                                                sourcePointSize(lastRecordingSource()).height(),
                                                                m_movieLength)
                          : std::vector<ZoomRegion>{};
    // Said over the editor once it is there: the bar that shows the warning is gone by then.
    std::optional<QString> notice;
    if (const std::optional<std::optional<Error>> failed = m_take.takeWriterFailure()) {
        const std::optional<Error>& failure = *failed;
        // A movie that plays up to its last fragment (the disk filled at once) is handed on like a
        // take the low-space stop ended.
        notice = keptTakeNotice(failure, m_movieLength, lastDropCounts().unwrittenSeconds, currentProject(),
                                lastRecordingURL());
        if (!notice) {
            // The recording ended badly: say so, and keep what it has in its project without
            // handing it on.
            errorMessage = writerFailureMessage(failure);
            return saveLastRecordingProject([this, done](Status saved) { finishTake(saved, done); });
        }
        if (const std::optional<QString> summary = dropSummary(lastDropCounts()))
            notice = *notice + QLatin1Char(' ') + *summary;
        recordingWarningMessage = notice;
    } else if (!m_take.stopReason()) {
        // What a take lost, where a viewer would notice it (a stop for a reason says it with the
        // reason).
        if (lossIsNoticeable(lastDropCounts(), m_movieLength, m_takeFrameRate))
            notice = dropSummary(lastDropCounts());
    }
    if (!lastRecordingURL()) {
        errorMessage = QStringLiteral(
            "The recording could not be finalized, so there is nothing to edit. Please try recording again.");
        return finishTake(Error(ErrorKind::failed, *errorMessage()), done);
    }
    if (m_take.quitWaits())
        return keepForQuit(done);
    if (notice)
        done = [this, done, said = *notice] {
            finish(done);
            alert(said);
        };
    handOff(currentHandOff(), done);
}

void RecordingManager::handOff(HandOff handOff, Done done)
{
    if (m_settings.afterRecordingAction() == AfterRecordingAction::exportToFile)
        return exportRecording(std::move(handOff), done);
    openEditor(std::move(handOff), [this, done](std::shared_ptr<EditorState> state) {
        if (!state || !currentProject()) {
            finish(done);
            return;
        }
        m_services.projects->saveProject(*currentProject(), *state, &m_context, [this, done](Status saved) {
            reportFailedSave(saved);
            finish(done);
        });
    });
}

void RecordingManager::saveLastRecordingProject(std::function<void(Status)> done)
{
    if (!currentProject())
        return done(ok());
    const std::shared_ptr<EditorState> state = makeEditorState();
    m_services.projects->saveProject(*currentProject(), *state, &m_context, [this, state, done](Status saved) {
        reportFailedSave(saved);
        done(saved);
    });
}

void RecordingManager::reportFailedSave(const Status& saved)
{
    if (saved)
        return;
    QString reason = saved.error().message;
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    alert(QStringLiteral("The project could not be saved: %1 The recording, its pointer path and key presses are "
                         "kept until it is saved.")
              .arg(reason));
}

std::shared_ptr<EditorState> RecordingManager::makeEditorState() const
{
    const QSizeF size = sourcePointSize(lastRecordingSource());
    const std::optional<QUrl> folder =
        currentProject() ? std::optional<QUrl>(currentProject()->folderURL) : std::nullopt;
    auto state = EditorState::create();
    DocumentRestore::set(state->recordingURL, lastRecordingURL() ? std::optional<QUrl>(QUrl::fromLocalFile(*lastRecordingURL())) : std::nullopt);
    DocumentRestore::set(state->projectFolder, folder);
    DocumentRestore::set(state->cursorEvents, lastCursorEvents());
    std::vector<KeyPressEvent> keys = clicksAndKeysObservable() ? lastKeyPressEvents() : std::vector<KeyPressEvent>{};
    sortKeyPressEventsByTime(keys);
    DocumentRestore::set(state->keyPressEvents, std::move(keys));
    DocumentRestore::set(state->zoomRegions, lastZoomRegions());
    const AudioTrackIndices tracks =
        recordedAudioTrackIndices(lastRecordingIncludesSystemAudio(), lastRecordingIncludesMicrophone());
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, tracks.systemAudio);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, tracks.microphone);
    DocumentRestore::set(state->micWasCapturedWithVoiceIsolation, lastRecordingUsedVoiceIsolation());
    if (!lastZoomRegions().empty())
        DocumentRestore::set(state->zoomLevel, lastZoomRegions().front().zoomLevel);
    DocumentRestore::set(state->screenWidth, size.width());
    DocumentRestore::set(state->screenHeight, size.height());
    // The finished movie's own length until the editor's probe answers: a project saved before
    // then (a hand-off, a quit) has the take's length, not none.
    if (m_movieLength && std::isfinite(*m_movieLength) && *m_movieLength > 0)
        PlaybackRuntime::set(state->duration, *m_movieLength);
    PlaybackRuntime::set(state->videoProcessor, videoProcessor());
    const std::vector<double>& offsets = lastCameraStartOffsets();
    auto movie = [](const std::optional<QString>& path) {
        return path ? std::optional<QUrl>(QUrl::fromLocalFile(*path)) : std::nullopt;
    };
    state->loadWebcamVideo(0, movie(lastWebcamURL()), offsets.size() > 0 ? offsets[0] : 0.0);
    state->loadWebcamVideo(1, movie(lastWebcam2URL()), offsets.size() > 1 ? offsets[1] : 0.0);
    DocumentRestore::set(state->exportFormat, m_settings.quickExportFormat());
    DocumentRestore::set(state->exportQuality, m_settings.quickExportResolution());
    DocumentRestore::set(state->autoZoom, m_settings.createZoomsAutomatically() && clicksAndKeysObservable());
    if (m_settings.useLastProjectSettings())
        applyLastProjectSettings(*state);
    PlaybackRuntime::set(state->autoPlayOnReady, true);
    return state;
}

void RecordingManager::exportRecording(Done done)
{
    exportRecording(std::nullopt, done);
}

void RecordingManager::exportRecording(std::optional<HandOff> handOff, Done done)
{
    if (!lastRecordingURL()) {
        openEditor(std::nullopt, [done](std::shared_ptr<EditorState>) {
            finish(done);
        });
        return;
    }
    if (!handOff)
        handOff = currentHandOff();
    const QSizeF size = sourcePointSize(lastRecordingSource());
    ExportJob job;
    job.recordingPath = *lastRecordingURL();
    job.webcamPath = lastWebcamURL();
    job.webcam2Path = lastWebcam2URL();
    job.regions = lastZoomRegions();
    job.cursorEvents = lastCursorEvents();
    job.screenWidth = size.width();
    job.screenHeight = size.height();
    job.config = quickExportConfig(m_settings, lastCameraStartOffsets());
    if (currentProject())
        job.outputDirectory = currentProject()->folderPath();
    // The project keeps the pointer and key events whatever becomes of the export; when it could
    // not be saved, the controller keeps them instead.
    saveLastRecordingProject([this, job = std::move(job), handOff = *handOff, done](Status saved) mutable {
        m_services.exporter->exportVideo(
            std::move(job), &m_context,
            [this, handOff, saved, done](std::optional<QString> path, std::optional<Error> error) {
                if (path) {
                    if (m_services.notices)
                        m_services.notices->revealFile(*path);
                } else if (error) {
                    alert(QStringLiteral("The quick export failed: ") + error->message);
                }
                if (saved)
                    finishHandOff(handOff);
                finish(done);
            });
    });
}

void RecordingManager::openEditor(std::function<void(std::shared_ptr<EditorState>)> done)
{
    openEditor(std::nullopt, std::move(done));
}

void RecordingManager::openEditor(std::optional<HandOff> handOff,
                                  std::function<void(std::shared_ptr<EditorState>)> done)
{
    if (!lastRecordingURL()) {
        errorMessage = noFinishedRecordingMessage;
        if (done)
            done(nullptr);
        return;
    }
    if (!handOff)
        handOff = currentHandOff();
    // Taken before an open editor closes: closing it may end the hand-off of this very recording.
    const std::shared_ptr<EditorState> state = makeEditorState();
    const std::optional<Project> project = currentProject();
    auto show = [this, handOff = *handOff, state, project, done] {
        if (state->recordingURL())
            state->loadRecordingInfo(*state->recordingURL());
        state->rebakeCursorMotion();
        if (m_settings.useAutosave()) {
            auto timer = std::make_shared<QTimer>();
            timer->setInterval(30000);
            QObject::connect(timer.get(), &QTimer::timeout, state->scheduleLastSettingsSave());
            timer->start();
            state->setAutosaveTimer(timer);
        }
        if (m_services.editorWindows) {
            m_services.editorWindows->hideRecordingBar();
            EditorLaunch launch;
            launch.state = state;
            launch.project = project;
            std::weak_ptr<RecordingManager> weak = weak_from_this();
            launch.closeAction = [weak, project, handOff](std::shared_ptr<EditorState> editing, std::function<void()> closed) {
                // A project that could not be saved leaves the recording with the controller, so
                // its movies and tracked input are not forgotten with the window.
                auto afterSave = [weak, handOff, closed](const Status& saved) {
                    if (auto manager = weak.lock()) {
                        if (manager->m_services.editorWindows)
                            manager->m_services.editorWindows->showRecordingBar();
                        manager->reportFailedSave(saved);
                        if (saved)
                            manager->finishHandOff(handOff);
                    }
                    if (closed)
                        closed();
                };
                auto manager = weak.lock();
                if (!project || !manager || !editing)
                    return afterSave(ok());
                manager->m_services.projects->saveProject(*project, *editing, &manager->m_context, afterSave);
            };
            m_services.editorWindows->present(std::move(launch));
        }
        if (done)
            done(state);
    };
    if (!m_services.editorWindows)
        return show();
    // The editor still open saves its project before it goes.
    m_services.editorWindows->closeEditor(&m_context, show);
}

RecordingManager::HandOff RecordingManager::currentHandOff() const
{
    HandOff handOff{m_take.number(), {}};
    for (const auto& url : {lastRecordingURL(), lastWebcamURL(), lastWebcam2URL()}) {
        if (url && isOwnTemporaryRecording(*url))
            handOff.temporaryFiles.push_back(*url);
    }
    return handOff;
}

void RecordingManager::finishHandOff(const HandOff& handOff)
{
    const std::vector<QString> inUse = filesInUse();
    std::vector<QString> removed;
    for (const QString& file : handOff.temporaryFiles) {
        if (std::find(inUse.begin(), inUse.end(), file) == inUse.end()
            && std::find(m_keptCopies.begin(), m_keptCopies.end(), file) == m_keptCopies.end())
            removed.push_back(file);
    }
    removeInBackground(std::move(removed));
    // A recording started since the hand-off began owns the fields now.
    if (handOff.recording == m_take.number() && !isTakeUnderWay())
        clearLastRecordingFields();
}

} // namespace kelvara

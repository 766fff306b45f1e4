#pragma once

// The editor window controller: owns the one editor window, its model, its project and the save
// queue. Every road into the editor (a project folder, a movie, a finished recording) first
// leaves the open editor the way closing it does: running exports and scans are stopped after
// asking, the project is saved (a failed save asks Retry / Close Anyway / Cancel; a changed movie
// asks whether to keep the changes as a new project), and only then is the editor torn down and
// the new one built. Main thread.

#include "core/Result.h"
#include "model/AppSettings.h"
#include "platform/media/MovieAsset.h"
#include "playback/EditorPlayback.h"
#include "project/Project.h"
#include "ui/editor/SaveQueue.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QMessageBox;
class QWidget;

namespace kelvara {

class EditorWindow;

enum class SaveFailureChoice { retry, closeAnyway, cancel };
enum class UnsavedMovieChoice { saveAsProject, discard, cancel };

// The questions and reports of the controller; modal alerts by default, answers in tests.
struct EditorPrompts {
    std::function<SaveFailureChoice(QWidget* window, const Error& error)> saveFailed;
    // The same question while the application quits ("Quit Anyway" for "Close Anyway"); unset,
    // saveFailed asks.
    std::function<SaveFailureChoice(QWidget* window, const Error& error)> saveFailedBeforeQuit;
    std::function<UnsavedMovieChoice(QWidget* window, const QString& movieName)> unsavedMovie;
    // True: stop the running export or scan and go on.
    std::function<bool(QWidget* window, bool exporting, bool scanning)> stopRunningWork;
    std::function<void(QWidget* window, const QString& text, const QString& informativeText)> problem;
    // A project whose recording is gone: the movie the user located in its place, or nothing to
    // close the project. The question ends with that answer when `standing` goes (something else
    // was opened meanwhile).
    std::function<std::optional<QString>(QWidget* window, const QString& projectName, const QObject* standing)> missingRecording;

    static EditorPrompts alerts();
};

// The alert of a failed save before the editor closes: Retry (default, object name "retry"),
// Close Anyway ("closeAnyway"; "Quit Anyway" while `quitting`) and Cancel. The caller owns it.
QMessageBox* makeSaveFailedAlert(QWidget* parent, const Error& error, bool quitting = false);

// The question of a close while an export or a scan runs: Stop Export / Stop Scan ("stop") and
// Cancel ("cancel", default). The caller owns it.
QMessageBox* makeStopRunningWorkAlert(QWidget* parent, bool exporting);

// Saves a model into its project and reports the result on the main thread.
using ProjectSaver = std::function<void(const Project&, const EditorState&, std::function<void(Status)>)>;

class EditorWindowController : public QObject {
    Q_OBJECT
public:
    explicit EditorWindowController(EditorPrompts prompts, ProjectSaver saver = {}, QObject* parent = nullptr);
    ~EditorWindowController() override;

    // A project folder or, for anything else, a movie file.
    void openPath(const QString& path);
    void openProject(const QString& folderPath);
    void openVideoFile(const QString& moviePath);

    // The close road: stop running work, save, tear down. `done(true)` once the editor is closed,
    // `done(false)` when the user kept it open.
    void requestClose(std::function<void(bool closed)> done = {});
    // One periodic save; dropped while a save is running or waiting.
    void autosave();
    // Before the application quits: leaves the editor as closing does. `ask` false for a quit
    // nobody is there to answer (a termination signal): nothing waits for an answer, running
    // work is stopped, a movie's edits are kept in a new project and a failed save does not hold
    // the quit.
    void prepareQuit(std::function<void(bool proceed)> done, bool ask = true);

    bool isOpen() const { return m_open != nullptr; }
    // Nothing open, nothing being left and nothing being opened.
    bool isIdle() const { return !m_open && !m_leaving && m_assembling == 0; }
    EditorWindow* window() const;
    // The open editor's window is on screen (not still drawing its first picture out of sight).
    bool isOnScreen() const;
    std::shared_ptr<EditorState> currentState() const;
    std::optional<Project> currentProject() const;
    std::uint64_t generation() const { return m_generation; }
    SaveQueue& saveQueue() { return m_queue; }
    // The periodic save's interval (tests shorten it).
    void setAutosaveInterval(int milliseconds);
    // How long a new editor window's canvas stays the background's colour while the picture of the
    // recording's first frame is drawn (the window itself goes on screen at once); past that it
    // paints what there is, and the frame fills in when it comes. 0: no wait.
    void setPreviewWaitLimit(int milliseconds) { m_previewWaitLimit = milliseconds; }
    // The window the user sees while no editor is open, which the controller's reports stand over
    // (else a report may end up behind the window shown after a failed open).
    void setWindowWithoutEditor(std::function<QWidget*()> window) { m_windowWithoutEditor = std::move(window); }
    // Completes each new editor window (its menu bar) once built and before it is first shown, even
    // out of sight, so that it is laid out once and its preview's first picture is of its real size.
    void setWindowMade(std::function<void(EditorWindow*)> made) { m_windowMade = std::move(made); }

signals:
    void editorOpened();
    // The open editor's window came on screen.
    void editorShown();
    void editorClosed();
    // An open request that could not open anything, with the reason shown to the user.
    void openFailed(const QString& message);
    // The toolbar's New Recording or Delete Recording closed the editor: the recording bar is wanted.
    void newRecordingRequested();

private:
    struct OpenEditor;

    // Runs `assemble` once the open editor, if any, has been left; a later request replaces a
    // waiting one.
    void transition(std::function<void()> assemble);
    void leave(std::function<void(bool closed)> done);
    void stopRunningWork(std::uint64_t generation, std::function<void(bool)> done);
    void saveBeforeLeaving(std::uint64_t generation, std::function<void(bool)> done);
    void saveMovieAsProject(std::uint64_t generation, std::function<void(Status)> done);
    SaveFailureChoice askAfterFailedSave(const Error& error);
    void closeEditor(std::uint64_t generation);
    void settleOpeningPicture(std::uint64_t generation, std::function<void()> done);

    void assembleProject(const QString& folderPath, std::uint64_t ticket);
    void assembleFromMedia(const Project& project, std::uint64_t ticket, std::optional<Error> documentProblem);
    void assembleMovie(const QString& moviePath, std::uint64_t ticket);
    void loadAheadWhileProbing(const QString& moviePath);
    bool opensBeforeProbe(const QString& moviePath) const;
    void locateRecording(const Project& project, std::uint64_t ticket);
    void withdrawStandingQuestion();
    QWidget* reportWindow() const;
    // How the opened model learns its movie: read before the window was built (`known`); opened
    // from its project's document, the recording's own details read once the window has painted
    // (`details`); or nothing read yet (`probe`), the movie probed once the window has painted,
    // which checks it and completes the model.
    enum class MovieReading { known, details, probe };
    // A `probe` opening's answer: what refuses the movie (the text and its explanation; the window
    // then goes), and what follows once it is taken.
    struct ProbeAnswer {
        std::function<std::optional<std::pair<QString, QString>>(const Result<MovieInfo>&)> refusal;
        std::function<void(const MovieInfo&)> then;
    };
    void show(EditorPlayback playback, std::optional<Project> project, std::optional<QString> moviePath,
              MovieReading reading = MovieReading::known, ProbeAnswer answer = {});
    void probeOpenedMovie(std::uint64_t generation);
    void putOnScreen(std::uint64_t generation);
    // A report to the user; a failure also tells that nothing opened.
    void report(const QString& text, const QString& informative);
    void fail(const QString& text, const QString& informative);
    void startSave(std::function<void(Status)> done);
    void connectToolbar(EditorWindow* window, std::uint64_t generation);

    EditorPrompts m_prompts;
    ProjectSaver m_saver;
    SaveQueue m_queue;
    QTimer m_autosaveTimer;
    std::unique_ptr<OpenEditor> m_open;
    std::uint64_t m_generation = 0;
    // Counts open requests; an asynchronous open whose ticket is no longer the latest is dropped.
    std::uint64_t m_openTicket = 0;
    // Lives while the question for a missing recording stands; a later open deletes it.
    QPointer<QObject> m_standingQuestion;
    bool m_leaving = false;
    bool m_quitting = false;  // the editor leaves because the application quits
    bool m_unattended = false; // ... and nobody is there to answer
    int m_assembling = 0;
    int m_previewWaitLimit = 250;
    std::function<void()> m_nextOpen;
    std::vector<std::function<void(bool)>> m_leaveWaiters;
    std::function<QWidget*()> m_windowWithoutEditor;
    std::function<void(EditorWindow*)> m_windowMade;
};

} // namespace kelvara

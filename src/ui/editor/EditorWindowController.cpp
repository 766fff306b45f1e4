#include "ui/editor/EditorWindowController.h"

#include "core/MainThread.h"
#include "core/StartupStages.h"
#include "editor/EditorState.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/UserDefaults.h"
#include "project/FileOperations.h"
#include "project/OpeningPicture.h"
#include "project/ProjectFolder.h"
#include "project/ProjectSaving.h"
#include "ui/common/HeldModal.h"
#include "ui/common/Icons.h"
#include "ui/common/Rows.h"
#include "ui/common/WindowHelpers.h"
#include "ui/editor/EditorActions.h"
#include "ui/editor/EditorExport.h"
#include "ui/editor/EditorOpening.h"
#include "ui/editor/EditorToolbar.h"
#include "ui/editor/EditorWindow.h"
#include "ui/preview/PreviewView.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace kelvara {

namespace {

// Runs `then` on the event loop's turn after `widget` first paints.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* widget, std::function<void()> then) : QObject(widget), m_then(std::move(then))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_then) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, watched, std::exchange(m_then, nullptr));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

constexpr int kAutosaveInterval = 30'000; // milliseconds
// How long a closing editor may spend drawing the picture its next opening paints first.
constexpr int kOpeningPictureWait = 2'000; // milliseconds

// Shows `window` laid out at its real size without mapping it; nothing is painted that nobody
// sees, so the main thread stays free meanwhile.
void showOutOfSight(QWidget* window)
{
    window->hide();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->setUpdatesEnabled(false);
    window->show();
}

// Calls `done` once `finished()` holds, checking again on each change of the watched properties.
struct WorkWaiter : std::enable_shared_from_this<WorkWaiter> {
    std::function<bool()> finished;
    std::function<void()> done;
    ConnectionBag connections;

    void check()
    {
        if (!done || !finished())
            return;
        auto callback = std::exchange(done, {});
        // Observers are removed after the notification that ends the wait.
        auto self = shared_from_this();
        postToMainThread([self] { self->connections.clear(); });
        callback();
    }
};

QString tr(const char* text)
{
    return QCoreApplication::translate("EditorWindowController", text);
}

QString missingRecordingText()
{
    return tr("Its recording \"%1\" is missing.").arg(QLatin1String(kRecordingFileName));
}

// A new folder "<name>.kelvara" in `directory` (" 2", " 3", … when taken), made exclusively.
Result<QString> makeProjectFolder(const QString& directory, const QString& name)
{
    if (!QDir().mkpath(directory))
        return Error(ErrorKind::ioFailed, tr("The projects folder %1 could not be made.").arg(directory));
    for (int n = 1; n <= 1000; ++n) {
        const QString folder = QDir(directory).filePath(
            (n == 1 ? name : QStringLiteral("%1 %2").arg(name).arg(n)) + QLatin1Char('.') + QLatin1String(kProjectExtension));
        if (QFileInfo(folder).exists() || QFileInfo(folder).isSymLink())
            continue;
        if (QDir().mkdir(folder))
            return folder;
    }
    return Error(ErrorKind::alreadyExists, tr("No free name was found for the new project."));
}

} // namespace

struct EditorWindowController::OpenEditor {
    std::uint64_t generation = 0;
    EditorPlayback playback;
    std::optional<Project> project;
    std::optional<QString> moviePath;
    std::unique_ptr<EditorWindow> window;
    // The window is laid out and its preview draws, but it is not mapped yet.
    bool onScreen = false;
    QTimer previewWait;
    // The project folder is gone (deleted from the toolbar): closing saves nothing.
    bool discarded = false;
    // On screen before its movie's probe answered: saves wait for the model to be complete.
    bool probing = false;
    ProbeAnswer probeAnswer;
    std::vector<std::function<void(Status)>> savesAfterProbe;
    // The playhead when the editor opened, and whether the save on the way out wrote the edit as it is.
    double openingTime = 0;
    std::uint64_t openingRevision = 0;
    bool savedOnLeaving = false;
};

QMessageBox* makeSaveFailedAlert(QWidget* parent, const Error& error, bool quitting)
{
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Kelvara"), tr("The project could not be saved."),
                                QMessageBox::NoButton, parent);
    box->setInformativeText(error.message + QLatin1String("\n\n") +
                            tr("Your edits are still open. Try again, or close without saving them."));
    auto* retry = box->addButton(tr("Retry"), QMessageBox::AcceptRole);
    retry->setObjectName(QStringLiteral("retry"));
    auto* closeAnyway = box->addButton(quitting ? tr("Quit Anyway") : tr("Close Anyway"), QMessageBox::DestructiveRole);
    closeAnyway->setObjectName(QStringLiteral("closeAnyway"));
    box->addButton(tr("Cancel"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(retry);
    return box;
}

QMessageBox* makeStopRunningWorkAlert(QWidget* parent, bool exporting)
{
    auto* box = new QMessageBox(QMessageBox::Question, tr("Stop the running work?"),
                                exporting ? tr("An export is still running.")
                                          : tr("A scan for sensitive text is still running."),
                                QMessageBox::NoButton, parent);
    box->setInformativeText(exporting ? tr("Closing the editor stops the export; the partly written movie is removed.")
                                      : tr("Closing the editor stops the scan."));
    auto* stop = box->addButton(exporting ? tr("Stop Export") : tr("Stop Scan"),
                                QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("stop"));
    auto* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(cancel);
    return box;
}

EditorPrompts EditorPrompts::alerts()
{
    EditorPrompts prompts;
    const auto saveFailed = [](bool quitting) {
        return [quitting](QWidget* window, const Error& error) {
            const auto box = HeldModal<QMessageBox>::adopt(makeSaveFailedAlert(window, error, quitting));
            box->exec();
            const QString clicked = box && box->clickedButton() ? box->clickedButton()->objectName() : QString();
            if (clicked == QLatin1String("retry"))
                return SaveFailureChoice::retry;
            if (clicked == QLatin1String("closeAnyway"))
                return SaveFailureChoice::closeAnyway;
            return SaveFailureChoice::cancel;
        };
    };
    prompts.saveFailed = saveFailed(false);
    prompts.saveFailedBeforeQuit = saveFailed(true);
    prompts.unsavedMovie = [](QWidget* window, const QString& movieName) {
        HeldModal<QMessageBox> box(QMessageBox::Question, tr("Keep your changes?"),
                                   tr("Do you want to keep the changes you made to \"%1\"?").arg(movieName),
                                   QMessageBox::NoButton, window);
        box->setInformativeText(tr("The movie is not part of a project. Save as Project copies it into a new project "
                                   "in the projects folder together with your edits."));
        auto* save = box->addButton(tr("Save as Project"), QMessageBox::AcceptRole);
        auto* discard = box->addButton(tr("Discard Changes"), QMessageBox::DestructiveRole);
        box->addButton(tr("Cancel"), QMessageBox::RejectRole);
        box->setDefaultButton(save);
        box->exec();
        if (!box)
            return UnsavedMovieChoice::cancel;
        if (box->clickedButton() == save)
            return UnsavedMovieChoice::saveAsProject;
        if (box->clickedButton() == discard)
            return UnsavedMovieChoice::discard;
        return UnsavedMovieChoice::cancel;
    };
    prompts.stopRunningWork = [](QWidget* window, bool exporting, bool) {
        const auto box = HeldModal<QMessageBox>::adopt(makeStopRunningWorkAlert(window, exporting));
        box->exec();
        return box && box->clickedButton() && box->clickedButton()->objectName() == QLatin1String("stop");
    };
    prompts.missingRecording = [](QWidget* window, const QString& projectName,
                                  const QObject* standing) -> std::optional<QString> {
        const QPointer<QWidget> parent(window);
        const QPointer<const QObject> stands(standing);
        HeldModal<QMessageBox> box(QMessageBox::Warning, tr("Kelvara"),
                                   tr("The project \"%1\" could not be opened.").arg(projectName), QMessageBox::NoButton,
                                   window);
        box->setInformativeText(missingRecordingText());
        auto* locate = box->addButton(tr("Locate…"), QMessageBox::AcceptRole);
        locate->setObjectName(QStringLiteral("locate"));
        auto* close = box->addButton(tr("Close"), QMessageBox::RejectRole);
        close->setObjectName(QStringLiteral("close"));
        box->setDefaultButton(locate);
        if (standing)
            QObject::connect(standing, &QObject::destroyed, box.get(), &QDialog::reject);
        box->exec();
        if (!box || !parent || (standing && !stands) || box->clickedButton() != locate)
            return std::nullopt;
        HeldModal<QFileDialog> dialog(parent, tr("Locate the Recording"), QString(),
                                      tr("Movies (*.mov *.mp4 *.m4v);;All Files (*)"));
        dialog->setFileMode(QFileDialog::ExistingFile);
        if (standing)
            QObject::connect(standing, &QObject::destroyed, dialog.get(), &QDialog::reject);
        if (dialog->exec() != QDialog::Accepted || !dialog || dialog->selectedFiles().isEmpty())
            return std::nullopt;
        return dialog->selectedFiles().first();
    };
    prompts.problem = [](QWidget* window, const QString& text, const QString& informative) {
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Kelvara"), text, QMessageBox::Ok, window);
        box->setInformativeText(informative);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // A report, not a question: the window behind it stays usable.
        box->setWindowModality(Qt::NonModal);
        box->show();
    };
    return prompts;
}

EditorWindowController::EditorWindowController(EditorPrompts prompts, ProjectSaver saver, QObject* parent)
    : QObject(parent), m_prompts(std::move(prompts)), m_saver(std::move(saver)),
      m_queue([this](std::function<void(Status)> done) { startSave(std::move(done)); })
{
    if (!m_saver) {
        m_saver = [](const Project& project, const EditorState& state, std::function<void(Status)> done) {
            saveProject(project, state, std::move(done));
        };
    }
    m_autosaveTimer.setInterval(kAutosaveInterval);
    connect(&m_autosaveTimer, &QTimer::timeout, this, &EditorWindowController::autosave);
}

EditorWindowController::~EditorWindowController()
{
    if (m_open)
        closeEditor(m_open->generation);
}

EditorWindow* EditorWindowController::window() const
{
    return m_open ? m_open->window.get() : nullptr;
}

bool EditorWindowController::isOnScreen() const
{
    return m_open && m_open->onScreen;
}

std::shared_ptr<EditorState> EditorWindowController::currentState() const
{
    return m_open ? m_open->playback.state : nullptr;
}

std::optional<Project> EditorWindowController::currentProject() const
{
    return m_open ? m_open->project : std::nullopt;
}

void EditorWindowController::setAutosaveInterval(int milliseconds)
{
    m_autosaveTimer.setInterval(milliseconds);
}

void EditorWindowController::openPath(const QString& path)
{
    markStartupStage("editor opens its path");
    const QString clean = QDir::cleanPath(path);
    if (isProjectFolderPath(clean))
        openProject(clean);
    else
        openVideoFile(clean);
}

void EditorWindowController::openProject(const QString& folderPath)
{
    const std::uint64_t ticket = ++m_openTicket;
    withdrawStandingQuestion();
    transition([this, folderPath, ticket] { assembleProject(folderPath, ticket); });
}

void EditorWindowController::openVideoFile(const QString& moviePath)
{
    const std::uint64_t ticket = ++m_openTicket;
    withdrawStandingQuestion();
    if (!m_open && !m_leaving) {
        transition([this, moviePath, ticket] { assembleMovie(moviePath, ticket); });
        return;
    }
    // The open project stays until the new file is known to open: a file that cannot (not a
    // movie, gone, damaged) is reported over it and it keeps the screen.
    ++m_assembling;
    MovieAsset::load(moviePath, this, [this, moviePath, ticket](Result<MovieInfo> info) {
        --m_assembling;
        if (ticket != m_openTicket)
            return;
        if (const auto reason = unusableMovieReason(info)) {
            fail(tr("\"%1\" could not be opened.").arg(QFileInfo(moviePath).fileName()), *reason);
            return;
        }
        transition([this, moviePath, ticket] { assembleMovie(moviePath, ticket); });
    });
}

void EditorWindowController::transition(std::function<void()> assemble)
{
    if (m_leaving) {
        m_nextOpen = std::move(assemble);
        return;
    }
    if (!m_open) {
        assemble();
        return;
    }
    m_nextOpen = std::move(assemble);
    // The editor gives way from the event loop, never inside the caller: a File menu item of the
    // window that asked is still being handled, and deleting the window under it damages the heap.
    QMetaObject::invokeMethod(this, [this] {
        // Dropped by a quit, or taken by a leave already under way.
        if (!m_nextOpen || m_leaving)
            return;
        if (!m_open) {
            std::exchange(m_nextOpen, {})();
            return;
        }
        leave({});
    }, Qt::QueuedConnection);
}

void EditorWindowController::requestClose(std::function<void(bool closed)> done)
{
    if (m_leaving) {
        // A second request while the first is being handled: the window goes at once, the save
        // and the teardown still follow. One drawing its last picture out of sight is gone already.
        if (auto* w = window(); w && !w->testAttribute(Qt::WA_DontShowOnScreen))
            w->hide();
        if (done)
            m_leaveWaiters.push_back(std::move(done));
        return;
    }
    if (!m_open) {
        if (done)
            done(true);
        return;
    }
    leave(std::move(done));
}

void EditorWindowController::prepareQuit(std::function<void(bool proceed)> done, bool ask)
{
    m_nextOpen = {};
    m_quitting = true;
    m_unattended = !ask;
    requestClose([this, done = std::move(done)](bool closed) {
        m_quitting = false;
        m_unattended = false;
        if (done)
            done(closed);
    });
}

void EditorWindowController::leave(std::function<void(bool closed)> done)
{
    m_leaving = true;
    const std::uint64_t generation = m_open->generation;
    auto finish = [this, done = std::move(done)](bool closed) {
        m_leaving = false;
        auto waiters = std::exchange(m_leaveWaiters, {});
        // An open asked for meanwhile follows once the editor is gone; kept open, it is dropped.
        auto next = std::exchange(m_nextOpen, {});
        if (done)
            done(closed);
        for (auto& waiter : waiters)
            waiter(closed);
        if (closed && next)
            next();
    };
    stopRunningWork(generation, [this, generation, finish](bool goOn) {
        if (!goOn) {
            finish(false);
            return;
        }
        saveBeforeLeaving(generation, [this, generation, finish](bool goOn) {
            if (!goOn) {
                if (auto* w = window())
                    showAndActivate(w);
                finish(false);
                return;
            }
            settleOpeningPicture(generation, [this, generation, finish] {
                closeEditor(generation);
                finish(true);
            });
        });
    });
}

void EditorWindowController::settleOpeningPicture(std::uint64_t generation, std::function<void()> done)
{
    auto* preview = m_open && m_open->generation == generation && m_open->window
                        ? qobject_cast<PreviewView*>(m_open->window->previewArea())
                        : nullptr;
    const auto state = currentState();
    const auto& playback = m_open ? m_open->playback.preview : nullptr;
    if (!preview || !state || !playback || !m_open->project || !m_open->savedOnLeaving || m_previewWaitLimit <= 0
        || !m_open->onScreen || !m_open->window->isVisible() || !playback->isReady()
        || preview->openingPicture(m_open->openingTime)) {
        done();
        return;
    }
    // The edit as saved has no picture of the time the next opening starts at: the playhead goes
    // back there out of sight, and the picture is drawn for the next opening to paint at once.
    showOutOfSight(m_open->window.get());
    if (state->isPlaying())
        playback->togglePlayback();
    playback->seek(m_open->openingTime);
    auto pending = std::make_shared<std::function<void()>>(std::move(done));
    auto shown = std::make_shared<QMetaObject::Connection>();
    // Once, on the picture or at the limit, whichever comes first.
    auto end = [pending, shown] {
        QObject::disconnect(*shown);
        if (auto next = std::exchange(*pending, {}))
            next();
    };
    *shown = connect(preview, &PreviewView::pictureShown, this, [this, generation, preview, end] {
        if (!m_open || m_open->generation != generation || preview->openingPicture(m_open->openingTime))
            end();
    });
    QTimer::singleShot(std::max(kOpeningPictureWait, m_previewWaitLimit), this, end);
}

void EditorWindowController::stopRunningWork(std::uint64_t generation, std::function<void(bool)> done)
{
    auto state = currentState();
    if (!state || m_open->generation != generation) {
        done(true);
        return;
    }
    const bool exporting = state->isExporting();
    const bool scanning = state->isDetectingSensitiveText();
    if (!exporting && !scanning) {
        done(true);
        return;
    }
    // An export whose movie is already complete is not asked about: its end is awaited.
    const bool stoppable = exporting && !editorExportIsFinishing(*state);
    if ((stoppable || scanning) && !m_unattended
        && (!m_prompts.stopRunningWork || !m_prompts.stopRunningWork(window(), stoppable, scanning))) {
        done(false);
        return;
    }
    // Cancel, then wait for the work to wind down: an export removes its partial file and a scan
    // joins its threads before the model may go.
    auto waiter = std::make_shared<WorkWaiter>();
    std::weak_ptr<EditorState> weak = state;
    waiter->finished = [weak] {
        auto model = weak.lock();
        return !model || (!model->isExporting() && !model->isDetectingSensitiveText());
    };
    waiter->connections += state->isExporting.observe([w = std::weak_ptr<WorkWaiter>(waiter)] {
        if (auto self = w.lock())
            self->check();
    });
    waiter->connections += state->isDetectingSensitiveText.observe([w = std::weak_ptr<WorkWaiter>(waiter)] {
        if (auto self = w.lock())
            self->check();
    });
    // The waiter lives until the wait ends.
    auto keep = std::make_shared<std::shared_ptr<WorkWaiter>>(waiter);
    waiter->done = [done, keep] {
        keep->reset();
        done(true);
    };
    if (stoppable)
        cancelEditorExport(*state);
    if (scanning && state->sensitiveDetectTask())
        state->sensitiveDetectTask()->cancel();
    waiter->check();
}

void EditorWindowController::saveBeforeLeaving(std::uint64_t generation, std::function<void(bool)> done)
{
    if (!m_open || m_open->generation != generation || m_open->discarded) {
        done(true);
        return;
    }
    if (m_open->project) {
        m_queue.request(SaveReason::close, [this, generation, done](Status status) {
            if (status || !m_open || m_open->generation != generation) {
                if (m_open && m_open->generation == generation)
                    m_open->savedOnLeaving = bool(status);
                done(true);
                return;
            }
            const auto choice = askAfterFailedSave(status.error());
            if (choice == SaveFailureChoice::retry)
                saveBeforeLeaving(generation, done);
            else
                done(choice == SaveFailureChoice::closeAnyway);
        });
        return;
    }
    const auto state = currentState();
    if (!state || state->undoStack().empty()) {
        done(true);
        return;
    }
    const QString name = QFileInfo(m_open->moviePath.value_or(QString())).completeBaseName();
    // Unattended, the edits are kept the way a take under way is kept.
    const auto choice = m_unattended ? UnsavedMovieChoice::saveAsProject
                        : m_prompts.unsavedMovie ? m_prompts.unsavedMovie(window(), name)
                                                 : UnsavedMovieChoice::cancel;
    if (choice == UnsavedMovieChoice::discard) {
        done(true);
        return;
    }
    if (choice == UnsavedMovieChoice::cancel) {
        done(false);
        return;
    }
    saveMovieAsProject(generation, [this, generation, done](Status status) {
        if (status || !m_open || m_open->generation != generation) {
            done(true);
            return;
        }
        const auto again = askAfterFailedSave(status.error());
        if (again == SaveFailureChoice::retry)
            saveBeforeLeaving(generation, done);
        else
            done(again == SaveFailureChoice::closeAnyway);
    });
}

SaveFailureChoice EditorWindowController::askAfterFailedSave(const Error& error)
{
    if (m_unattended) {
        // Nobody can answer: the quit goes on, and the reason stays in the log.
        std::fprintf(stderr, "kelvara: the project could not be saved before quitting: %s\n", qPrintable(error.message));
        return SaveFailureChoice::closeAnyway;
    }
    const auto& ask = m_quitting && m_prompts.saveFailedBeforeQuit ? m_prompts.saveFailedBeforeQuit : m_prompts.saveFailed;
    return ask ? ask(window(), error) : SaveFailureChoice::cancel;
}

void EditorWindowController::saveMovieAsProject(std::uint64_t generation, std::function<void(Status)> done)
{
    const QString movie = m_open->moviePath.value_or(QString());
    const QString directory = resolvedProjectsDirectory(AppSettings::shared().projectDirectory());
    const QString name = QFileInfo(movie).completeBaseName();
    runInBackground(
        [movie, directory, name]() -> Result<QString> {
            auto folder = makeProjectFolder(directory, name);
            if (!folder)
                return folder;
            const QString target = QDir(*folder).filePath(QString::fromLatin1(kRecordingFileName));
            if (!QFile::copy(movie, target)) {
                QDir(*folder).removeRecursively();
                return Error(ErrorKind::ioFailed, tr("The movie could not be copied into the new project."));
            }
            return *folder;
        },
        [this, guard = QPointer<QObject>(this), generation, movie, done](Result<QString> folder) {
            if (!guard || !m_open || m_open->generation != generation)
                return;
            if (!folder) {
                done(folder.error());
                return;
            }
            const Project project = Project::forFolder(*folder);
            const QUrl oldURL = QUrl::fromLocalFile(movie);
            const QUrl newURL = QUrl::fromLocalFile(project.filePath(QString::fromLatin1(kRecordingFileName)));
            auto state = m_open->playback.state;
            const std::optional<QUrl> recording = state->recordingURL();
            // The movie's copy in the project is what the edit, and its history, play from now on.
            state->moveToProjectFolder(project.folderURL, [&](const QUrl& url) {
                return url == oldURL || url == recording ? newURL : url;
            });
            m_open->project = project;
            m_open->moviePath.reset();
            m_queue.request(SaveReason::close, done);
        });
}

void EditorWindowController::closeEditor(std::uint64_t generation)
{
    // Only the editor this close was started for; one opened since stays.
    if (!m_open || m_open->generation != generation)
        return;
    m_autosaveTimer.stop();
    auto open = std::move(m_open);
    // The preview's picture of the opening time, of the edit just saved.
    std::optional<OpeningPicture> opening;
    if (const auto* preview = open->window ? qobject_cast<PreviewView*>(open->window->previewArea()) : nullptr;
        preview && open->project && open->savedOnLeaving && open->playback.state)
        // A kept picture still on show stands for the first one while nothing was edited.
        if (const auto first = preview->openingPicture(open->openingTime);
            first && (!first->standIn || open->playback.state->undoHistoryRevision() == open->openingRevision))
            opening = first->picture;
    if (open->playback.state)
        open->playback.state->teardown();
    if (open->window) {
        if (open->window->isVisible())
            UserDefaults::standard().setString(QString::fromLatin1(kEditorFrameKey), editorFrameText(open->window->geometry()));
        open->window->closeNow();
        open->window.reset();
    }
    // Kept once the window is gone; a picture that cannot be kept only costs the next opening time.
    if (opening)
        (void)storeOpeningPicture(*open->project, open->openingTime, *opening);
    emit editorClosed();
}

void EditorWindowController::connectToolbar(EditorWindow* window, std::uint64_t generation)
{
    auto* toolbar = window->toolbar();
    auto* actions = toolbar->actionsGroup();
    auto current = [this, generation] { return m_open && m_open->generation == generation; };
    connect(actions, &EditorActionsGroup::newRecordingRequested, this, [this, current] {
        if (!current())
            return;
        requestClose([this](bool closed) {
            if (closed)
                emit newRecordingRequested();
        });
    });
    connect(actions, &EditorActionsGroup::recordingDeleted, this, [this, current] {
        if (!current())
            return;
        m_open->discarded = true;
        if (m_open->project)
            forgetOpeningPicture(*m_open->project);
        requestClose([this](bool closed) {
            if (closed)
                emit newRecordingRequested();
        });
    });
    connect(toolbar, &EditorToolbar::projectRenamed, this, [this, current](const Project& project) {
        if (!current())
            return;
        // Every later save, periodic, closing or quitting, writes into the renamed folder.
        if (m_open->project)
            forgetOpeningPicture(*m_open->project);
        m_open->project = project;
        m_queue.request(SaveReason::rename, [](Status) {});
    });
    connect(toolbar, &EditorToolbar::movieRenamed, this, [this, current](const QString& path) {
        if (current())
            m_open->moviePath = path;
    });
}

void EditorWindowController::autosave()
{
    if (m_open && m_open->project)
        m_queue.requestPeriodic();
}

void EditorWindowController::startSave(std::function<void(Status)> done)
{
    if (m_open && m_open->probing) {
        m_open->savesAfterProbe.push_back(std::move(done));
        return;
    }
    if (!m_open || !m_open->project || !m_open->playback.state || m_open->discarded) {
        done({});
        return;
    }
    m_saver(*m_open->project, *m_open->playback.state, std::move(done));
}

QWidget* EditorWindowController::reportWindow() const
{
    if (auto* editor = window())
        return editor;
    return m_windowWithoutEditor ? m_windowWithoutEditor() : nullptr;
}

void EditorWindowController::report(const QString& text, const QString& informative)
{
    // A report stands over the editor on screen.
    if (m_open)
        putOnScreen(m_open->generation);
    if (m_prompts.problem)
        m_prompts.problem(reportWindow(), text, informative);
}

void EditorWindowController::fail(const QString& text, const QString& informative)
{
    report(text, informative);
    emit openFailed(informative.isEmpty() ? text : text + QLatin1Char(' ') + informative);
}

void EditorWindowController::assembleProject(const QString& folderPath, std::uint64_t ticket)
{
    const Project project = Project::forFolder(folderPath);
    // A document without its recording opens nothing: the editor would show black, and its saves
    // would write the references of a movie without tracks over the project's own.
    if (QFileInfo::exists(project.documentPath())
        && !QFileInfo::exists(project.filePath(QString::fromLatin1(kRecordingFileName)))) {
        locateRecording(project, ticket);
        return;
    }
    auto opened =
        openProjectForEditing(project, AppSettings::shared(), nullptr, RecordingDetails::later, editorExportSoundGain());
    if (opened) {
        show(std::move(*opened), project, std::nullopt, MovieReading::details);
        return;
    }
    std::optional<Error> problem;
    if (!opened.error().is(ErrorKind::notFound))
        problem = opened.error();
    assembleFromMedia(project, ticket, problem);
}

void EditorWindowController::locateRecording(const Project& project, std::uint64_t ticket)
{
    const QString couldNotOpen = tr("The project \"%1\" could not be opened.").arg(project.name);
    std::optional<QString> located;
    if (m_prompts.missingRecording) {
        auto* standing = new QObject(this);
        m_standingQuestion = standing;
        located = m_prompts.missingRecording(reportWindow(), project.name, standing);
        delete m_standingQuestion.data();
    }
    // Something else was opened while the question stood (a movie handed over by a second start):
    // that open has the screen, and the answer to this one is moot.
    if (ticket != m_openTicket)
        return;
    if (!located) {
        fail(couldNotOpen, missingRecordingText());
        return;
    }
    // The located movie is checked by its content and copied into the project on a worker; the
    // project then opens as if it had never lost it.
    ++m_assembling;
    const QString target = project.filePath(QString::fromLatin1(kRecordingFileName));
    runInBackground(
        [source = *located, target]() -> Status {
            const Result<MovieInfo> info = MovieAsset::probe(source);
            if (const auto reason = unusableMovieReason(info))
                return Error(info ? ErrorKind::unsupported : info.error().kind, *reason);
            return copyFileWithoutReplacing(source, target);
        },
        [this, guard = QPointer<EditorWindowController>(this), project, ticket, couldNotOpen](Status copied) {
            if (!guard)
                return;
            --m_assembling;
            if (ticket != m_openTicket || m_open)
                return;
            if (!copied) {
                fail(couldNotOpen, copied.error().message);
                return;
            }
            assembleProject(project.folderPath(), ticket);
        });
}

void EditorWindowController::withdrawStandingQuestion()
{
    // Its window may stay (the recording bar) while the next open takes the screen.
    delete m_standingQuestion.data();
}

void EditorWindowController::assembleFromMedia(const Project& project, std::uint64_t ticket,
                                               std::optional<Error> documentProblem)
{
    const QString recording = project.filePath(QString::fromLatin1(kRecordingFileName));
    ProbeAnswer answer;
    answer.refusal = [project, documentProblem](const Result<MovieInfo>& info) -> std::optional<std::pair<QString, QString>> {
        const QString couldNotOpen = tr("The project \"%1\" could not be opened.").arg(project.name);
        if (documentProblem && !info)
            return std::pair(couldNotOpen, documentProblem->message);
        if (const auto reason = unusableMovieReason(info))
            return std::pair(couldNotOpen, info || !info.error().is(ErrorKind::notFound) ? *reason : missingRecordingText());
        return std::nullopt;
    };
    answer.then = [this, project, documentProblem](const MovieInfo& info) {
        if (documentProblem)
            report(tr("The project document of \"%1\" could not be read; the project was opened from its recording.").arg(project.name),
                   documentProblem->message);
        else if (const auto cut = info.cutOffProblem())
            report(tr("The recording of \"%1\" is incomplete.").arg(project.name), cut->message);
    };
    EditorInputs inputs;
    inputs.project = project;
    inputs.recording = QUrl::fromLocalFile(recording);
    if (opensBeforeProbe(recording)) {
        show(assembleEditorFromMedia(inputs, AppSettings::shared(), RecordingDetails::later), project, std::nullopt,
             MovieReading::probe, std::move(answer));
        return;
    }
    ++m_assembling;
    MovieAsset::load(recording, this, [this, inputs, ticket, answer](Result<MovieInfo> info) mutable {
        --m_assembling;
        if (ticket != m_openTicket || m_open)
            return;
        if (const auto refused = answer.refusal(info)) {
            fail(refused->first, refused->second);
            return;
        }
        inputs.roles = audioRolesFor(info->audioTracks());
        inputs.displaySize = displaySizeFor(*info);
        show(assembleEditorFromMedia(inputs, AppSettings::shared()), inputs.project, std::nullopt);
        answer.then(*info);
    });
    loadAheadWhileProbing(recording);
}

void EditorWindowController::assembleMovie(const QString& moviePath, std::uint64_t ticket)
{
    const QString absolute = QFileInfo(moviePath).absoluteFilePath();
    const QString name = QFileInfo(moviePath).fileName();
    ProbeAnswer answer;
    answer.refusal = [name](const Result<MovieInfo>& info) -> std::optional<std::pair<QString, QString>> {
        if (const auto reason = unusableMovieReason(info))
            return std::pair(tr("\"%1\" could not be opened.").arg(name), *reason);
        return std::nullopt;
    };
    // What is there plays; the user learns why the rest does not.
    answer.then = [this, name](const MovieInfo& info) {
        if (const auto cut = info.cutOffProblem())
            report(tr("\"%1\" is incomplete.").arg(name), cut->message);
    };
    // A movie by itself is probed before its window is built: its window is measured by the
    // recording's frame, which a probe after the first paint would put off.
    EditorInputs inputs;
    inputs.recording = QUrl::fromLocalFile(absolute);
    ++m_assembling;
    MovieAsset::load(moviePath, this, [this, inputs, absolute, ticket, answer](Result<MovieInfo> info) mutable {
        --m_assembling;
        if (ticket != m_openTicket || m_open)
            return;
        if (const auto refused = answer.refusal(info)) {
            fail(refused->first, refused->second);
            return;
        }
        inputs.roles = audioRolesFor(info->audioTracks());
        inputs.displaySize = displaySizeFor(*info);
        show(assembleEditorFromMedia(inputs, AppSettings::shared()), std::nullopt, absolute);
        answer.then(*info);
    });
    loadAheadWhileProbing(moviePath);
}

bool EditorWindowController::opensBeforeProbe(const QString& moviePath) const
{
    // Unread, the recording is probed once the window has painted, and the window shows without
    // waiting on the media libraries. One that is not there is refused at once, without a window.
    return !m_open && m_previewWaitLimit > 0 && !MovieAsset::probed(moviePath) && QFileInfo(moviePath).isFile();
}

void EditorWindowController::loadAheadWhileProbing(const QString& moviePath)
{
    // A first opening's probe waits for the media libraries to load: the fonts the window will set
    // its text in and the drawings it paints are loaded meanwhile, rather than by its building and
    // first paint afterwards.
    if (MovieAsset::probed(moviePath))
        return;
    const auto waiting = [this] { return m_assembling > 0 && !m_open; };
    loadFontsAhead(this, EditorWindow::openingFonts(), waiting);
    loadSymbolsAhead(this, waiting);
}

void EditorWindowController::show(EditorPlayback playback, std::optional<Project> project, std::optional<QString> moviePath,
                                  MovieReading reading, ProbeAnswer answer)
{
    markStartupStage("editor's inputs read, the window follows");
    if (playback.state && !playback.state->videoProcessor())
        ensureExportEngine(*playback.state);
    // The picture kept from the last opening of this very edit: the window maps with it at once,
    // and the recording's own frame replaces it when decoded.
    std::optional<OpeningPicture> kept;
    if (project && playback.state)
        if (const auto key = openingPictureKey(*project, playback.state->currentTime()))
            kept = loadOpeningPicture(*project, *key);
    // The preview's player starts once the window is on screen, and a movie not read yet is read
    // only once the window has painted: reading it loads the media libraries, and the loader's one
    // lock would hold up each plugin loaded and thread started for the window's building and paint.
    if (playback.preview)
        playback.preview->holdRebuilds();
    auto open = std::make_unique<OpenEditor>();
    open->generation = ++m_generation;
    open->playback = playback;
    open->project = std::move(project);
    open->moviePath = std::move(moviePath);
    open->probing = reading == MovieReading::probe;
    open->probeAnswer = std::move(answer);
    open->window = std::make_unique<EditorWindow>(std::move(playback));
    open->window->closeRequested = [this] {
        requestClose();
        return false;
    };
    markStartupStage("editor window built");
    if (m_windowMade)
        m_windowMade(open->window.get());
    markStartupStage("editor window completed");
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        const auto remembered = restoredEditorFrame(
            UserDefaults::standard().string(QString::fromLatin1(kEditorFrameKey)).value_or(QString()), available,
            open->window->minimumSize());
        open->window->setGeometry(remembered.value_or(centredRect(available, editorWindowSize(available))));
    }
    if (open->playback.state) {
        open->openingTime = open->playback.state->currentTime();
        open->openingRevision = open->playback.state->undoHistoryRevision();
    }
    m_open = std::move(open);
    connectToolbar(m_open->window.get(), m_open->generation);
    const std::uint64_t generation = m_open->generation;
    auto* preview = qobject_cast<PreviewView*>(m_open->window->previewArea());
    auto readMovie = std::make_shared<std::function<void()>>(
        [this, generation, state = std::weak_ptr(m_open->playback.state), player = std::weak_ptr(m_open->playback.preview),
         reading] {
            if (reading == MovieReading::probe) {
                // The player starts, and the wait for the first frame counts, from the probe's answer.
                probeOpenedMovie(generation);
                return;
            }
            if (const auto held = state.lock(); held && !held->isTornDown() && reading == MovieReading::details && held->recordingURL())
                held->loadRecordingInfo(*held->recordingURL());
            if (const auto held = player.lock())
                held->startPendingRebuild();
            // The wait for the first frame counts from here.
            if (m_open && m_open->generation == generation && m_open->previewWait.isSingleShot())
                m_open->previewWait.start(m_previewWaitLimit);
        });
    const auto readMovieOnce = [readMovie] {
        if (auto read = std::exchange(*readMovie, {}))
            read();
    };
    if (preview) {
        new AfterFirstPaint(preview, readMovieOnce);
        // A window that is never painted still plays.
        QTimer::singleShot(kOpeningPictureWait, preview, readMovieOnce);
    } else {
        readMovieOnce();
    }
    if (kept && preview) {
        preview->showStandIn(std::move(*kept), m_open->openingTime);
        putOnScreen(generation);
    } else if (preview && m_previewWaitLimit > 0) {
        // The window goes on screen at once, never waiting on the recording: the canvas stays in
        // the background's colour until the preview's first picture of the frame is drawn.
        preview->waitForFirstScreenFrame();
        putOnScreen(generation);
        m_open->previewWait.setSingleShot(true);
        // No frame in time: the preview paints what there is.
        connect(&m_open->previewWait, &QTimer::timeout, preview, &PreviewView::stopWaitingForFirstScreenFrame);
        // Opened from its movie, which was read to build it: the media libraries are loaded, and
        // the player decodes the first frame while the window is mapped and painted. One not read
        // yet is probed once the window has painted: loading the media libraries while it is
        // mapped would hold its first paint until they are loaded.
        if (reading == MovieReading::known)
            readMovieOnce();
    } else {
        putOnScreen(generation);
    }
    m_autosaveTimer.start();
    emit editorOpened();
}

void EditorWindowController::probeOpenedMovie(std::uint64_t generation)
{
    const auto state = m_open && m_open->generation == generation ? m_open->playback.state : nullptr;
    if (!state || !state->recordingURL())
        return;
    const QUrl url = *state->recordingURL();
    markStartupStage("editor probes its movie");
    MovieAsset::load(url.toLocalFile(), this, [this, generation, url](Result<MovieInfo> info) {
        if (!m_open || m_open->generation != generation || !m_open->probing)
            return;
        markStartupStage("editor's movie probed");
        m_open->probing = false;
        auto saves = std::exchange(m_open->savesAfterProbe, {});
        if (const auto refused = m_open->probeAnswer.refusal ? m_open->probeAnswer.refusal(info) : std::nullopt) {
            // Nothing of it is kept: the window goes, and the reason is reported in its place.
            m_open->discarded = true;
            for (auto& save : saves)
                save({});
            closeEditor(generation);
            fail(refused->first, refused->second);
            return;
        }
        const auto model = m_open->playback.state;
        model->openMedia(url, model->projectFolder(), displaySizeFor(*info));
        const AudioRoles roles = audioRolesFor(info->audioTracks());
        model->setRecordedAudioTracks(roles.systemAudio, roles.microphone);
        model->applyRecordingInfo(url, info);
        if (m_open->playback.preview)
            m_open->playback.preview->startPendingRebuild();
        if (m_open->previewWait.isSingleShot())
            m_open->previewWait.start(m_previewWaitLimit);
        if (auto then = std::exchange(m_open->probeAnswer.then, {}))
            then(*info);
        for (auto& save : saves)
            startSave(std::move(save));
    });
}

void EditorWindowController::putOnScreen(std::uint64_t generation)
{
    if (!m_open || m_open->generation != generation || m_open->onScreen)
        return;
    m_open->onScreen = true;
    EditorWindow* window = m_open->window.get();
    if (window->testAttribute(Qt::WA_DontShowOnScreen)) {
        window->hide();
        window->setAttribute(Qt::WA_DontShowOnScreen, false);
        window->setUpdatesEnabled(true);
    }
    showAndActivate(window);
    markStartupStage("editor window shown");
    emit editorShown();
}

} // namespace kelvara

#include "app/AppMain.h"

#include "app/ShellWiring.h"
#include "app/RecordingWiring.h"
#include "app/SingleInstance.h"
#include "editor/EditorState.h"
#include "platform/media/MediaLibraries.h"
#include "platform/media/MovieAsset.h"
#include "platform/player/PulseAudioOutput.h"
#include "platform/system/DesktopEntry.h"
#include "project/OpeningPicture.h"
#include "project/ProjectSaving.h"
#include "ui/common/Palette.h"
#include "ui/common/PluralTexts.h"
#include "ui/common/WindowHelpers.h"
#include "ui/editor/EditorOpening.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/recording/RecordingBar.h"
#include "ui/shell/QuitFlow.h"

#include <QApplication>
#include <QScopeGuard>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

namespace kelvara {

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT ask the application to quit the way closing does: the project is saved first.
void watchTerminationSignals(QObject* context, std::function<void()> quit)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [quit = std::move(quit)] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

// The window shown when there is neither editor nor bar.
class EmptyWindowHolder : public QObject {
public:
    QPointer<EmptyEditorWindow> window;

    void show()
    {
        if (!window) {
            window = new EmptyEditorWindow;
            window->setAttribute(Qt::WA_DeleteOnClose);
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect available = screen->availableGeometry();
                window->setGeometry(centredRect(available, editorWindowSize(available)));
            }
            QObject::connect(window, &QObject::destroyed, this, [this] { notifyClosed(); });
            if (onCreated)
                onCreated(window);
        }
        showAndActivate(window);
    }
    void hide()
    {
        if (window) {
            QObject::disconnect(window, &QObject::destroyed, this, nullptr);
            window->close();
        }
    }
    std::function<void()> onClosedByUser;
    std::function<void(QWidget*)> onCreated;

private:
    void notifyClosed()
    {
        if (onClosedByUser)
            onClosedByUser();
    }
};

// Every road out: a take under way is asked about and kept, the editor saves, then the quit.
// A user who cancels the close (after a failed save) keeps the editor and its edits.
Application::Application()
    : m_editor(EditorPrompts::alerts()), m_empty(std::make_unique<EmptyWindowHolder>()), m_recording(m_editor),
      m_quitting(applicationQuitRoad([this] { return m_recording.manager(); },
                                     [this](bool ask, std::function<void(bool)> done) { m_editor.prepareQuit(std::move(done), ask); },
                                     // exit, not quit: quit asks every window again, and one whose
                                     // close only hides it (the bar, the teleprompter) would cancel
                                     // a quit the road has already settled.
                                     [] { QCoreApplication::exit(0); }),
                 QuitPrompts::alerts()),
      m_shell(m_editor, [this] { m_quitting.request(); }, [this] { m_recording.toggleTeleprompter(); })
{
    // Every connection ends with the application object, which the toolkit outlives in the tests.
    auto* app = &m_context;
    m_recording.quit = [this] { m_quitting.request(); };
    const auto quitWhenIdle = [this, app] {
        QTimer::singleShot(0, app, [this] {
            if (m_editor.isIdle() && !m_empty->window && !m_recording.isBarWanted())
                m_quitting.request();
        });
    };
    m_empty->onClosedByUser = quitWhenIdle;
    // A report of a failed open stands over the window the user is left with: the recording bar
    // when it is wanted, else the empty window, shown now rather than later on top of the report.
    m_editor.setWindowWithoutEditor([this]() -> QWidget* {
        if (m_recording.isBarWanted())
            return m_recording.bar() ? static_cast<QWidget*>(m_recording.bar()) : QApplication::activeWindow();
        m_empty->show();
        return m_empty->window;
    });
    QObject::connect(&m_editor, &EditorWindowController::editorOpened, app, [this] { m_empty->hide(); });
    QObject::connect(&m_editor, &EditorWindowController::editorClosed, app, quitWhenIdle);
    QObject::connect(&m_editor, &EditorWindowController::openFailed, app, [this, app] {
        QTimer::singleShot(0, app, [this] {
            if (m_editor.isIdle() && !m_recording.isBarWanted())
                m_empty->show();
        });
    });
    // Menus, settings, help, updates and recovery.
    m_empty->onCreated = [this](QWidget* window) { m_shell.installMenuBar(window, nullptr); };
    // The bar has no menu bar: its menu button holds the same menus, and their keys work on it.
    m_recording.barCreated = [this](QWidget* bar) {
        m_shell.commands().addKeysTo(bar);
        m_recording.bar()->setApplicationMenu(m_shell.commands().makeMenu(bar));
    };
    // Nor has the teleprompter, which can have the focus while a take is started or the program quit.
    m_recording.teleprompterCreated = [this](QWidget* teleprompter) { m_shell.commands().addKeysTo(teleprompter); };
    m_editor.setWindowMade([this](EditorWindow* window) { m_shell.editorWindowMade(window); });
    QObject::connect(&m_editor, &EditorWindowController::editorOpened, app, [this] { m_shell.editorOpened(); });
    QObject::connect(&m_editor, &EditorWindowController::editorClosed, app, [this] { m_shell.editorClosed(); });
    // A quit that did not pass through the close road (the session ending) still writes the
    // project before the process goes.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, app, [this] {
        if (auto state = m_editor.currentState(); state && m_editor.currentProject()) {
            saveProject(*m_editor.currentProject(), *state);
            ProjectDocumentWriter::shared().waitForIdle();
        }
        ProjectDocumentWriter::shared().waitForIdle();
    });
}

Application::~Application() = default;

void Application::start(const QString& path)
{
    // The recording bar comes after the offer to recover an unfinished recording, so that offer
    // is answered before the recording controller looks at what an earlier run left.
    if (path.isEmpty()) {
        m_shell.started([this] { m_recording.showBar(); });
    } else {
        // Opened from the event loop: a question the open asks (a recording gone, say) then runs
        // inside it, and a signal's quit during the question ends the program rather than the
        // question alone.
        QTimer::singleShot(0, &m_context, [this, path] { m_editor.openPath(path); });
        m_shell.started();
    }
}

void Application::received(const QString& path)
{
    if (!path.isEmpty())
        m_editor.openPath(path);
    else if (auto* window = m_editor.window())
        showAndActivate(window);
    else
        m_recording.showBar();
}

void Application::quit(bool ask)
{
    m_quitting.request(ask);
}

int runApplication(int argc, char** argv)
{
    std::thread mediaLoader;
    // Qt reads the font configuration when it first sets text, which takes milliseconds: read
    // here, beside the window system's start, it is ready for the fonts an editor loads while its
    // movie is probed. Not when an option is given: its answer (--help) may end the process at
    // once, and Qt, which never set text then, would not release the configuration.
    std::thread fontLoader;
    if (std::none_of(argv + 1, argv + argc, [](const char* argument) { return argument[0] == '-'; }))
        fontLoader = std::thread([] { FcInit(); });
    const auto joinLoader = qScopeGuard([&] {
        if (fontLoader.joinable())
            fontLoader.join();
        if (mediaLoader.joinable())
            mediaLoader.join();
    });
    QApplication app(argc, argv);
    // Given a path, the editor reads a movie before its window shows: the media libraries, which
    // the program starts without, load meanwhile beside the building of the window, and the movie
    // is probed right after them, so the editor's own probe finds the answer ready. Not before the
    // window system's start: the dynamic loader opens one library at a time, and the platform
    // plugin would wait for all of them.
    if (argc > 1 && argv[1][0] != '-')
        mediaLoader = std::thread([path = QString::fromLocal8Bit(argv[1])] {
            // The editor's players connect to the sound server as soon as the movie opens.
            PulseAudioOutput::loadLibrary();
            // The picture a reopened project paints first, read before the libraries it does not need.
            if (const QString absolute = QFileInfo(path).absoluteFilePath(); isProjectFolderPath(absolute))
                readOpeningPictureAhead(Project::forFolder(absolute));
            loadMediaLibraries();
            if (const QString movie = movieOpenedBy(QFileInfo(path).absoluteFilePath()); QFileInfo(movie).isFile()) {
                [[maybe_unused]] const auto probed = MovieAsset::probe(movie);
            }
        });
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    QApplication::setOrganizationDomain(QStringLiteral("kelvara.co"));
    QApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
    QApplication::setQuitOnLastWindowClosed(false);
    palette::applyApplicationStyle(app);
    installEnglishPlurals(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QApplication::translate("main", "Records the screen and edits the recordings."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("path"), QApplication::translate("main", "A project folder or a movie file to open."),
                                 QStringLiteral("[PATH]"));
    parser.process(app);
    const QStringList positional = parser.positionalArguments();
    const QString path = positional.isEmpty() ? QString() : QFileInfo(positional.front()).absoluteFilePath();

    const auto socketPath = instanceSocketPath();
    SingleInstance instance;
    if (socketPath) {
        if (sendToRunningInstance(*socketPath, instanceMessage(path)))
            return 0;
        if (auto listening = instance.listen(*socketPath); !listening) {
            if (listening.error().is(ErrorKind::alreadyExists)) {
                // The other instance may be starting and not listen yet.
                for (int attempt = 0; attempt < 50; ++attempt) {
                    if (sendToRunningInstance(*socketPath, instanceMessage(path)))
                        return 0;
                    QThread::msleep(100);
                }
            }
            std::fprintf(stderr, "kelvara: %s\n", qPrintable(listening.error().message));
        }
    } else {
        std::fprintf(stderr, "kelvara: %s\n", qPrintable(socketPath.error().message));
    }

    Application application;
    // Nobody may be there to answer a signal: a take under way is kept without asking.
    watchTerminationSignals(&app, [&] { application.quit(false); });
    QObject::connect(&instance, &SingleInstance::pathReceived, &app, [&](const QString& received) { application.received(received); });
    application.start(path);
    return QApplication::exec();
}

} // namespace kelvara

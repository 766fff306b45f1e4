#include "app/AppMain.h"

#include "app/DisplayCheck.h"
#include "app/GlobalKey.h"
#include "app/ShellWiring.h"
#include "app/RecordingWiring.h"
#include "app/SingleInstance.h"
#include "core/StartupStages.h"
#include "editor/EditorState.h"
#include "platform/media/MediaModule.h"
#include "platform/media/MovieAsset.h"
#include "platform/player/AudioMixer.h"
#include "platform/system/DesktopEntry.h"
#include "project/OpeningPicture.h"
#include "project/ProjectSaving.h"
#include "recording/RecordingManager.h"
#include "ui/common/Palette.h"
#include "ui/common/PluralTexts.h"
#include "ui/common/WindowHelpers.h"
#include "ui/editor/EditorOpening.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/recording/RecordingBar.h"
#include "ui/shell/QuitFlow.h"

#include <QApplication>
#include <QEvent>
#include <QScopeGuard>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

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

// An open menu keeps the keyboard, and the quit key then reaches no shortcut: it quits all the
// same, and the quit closes the menu first.
class QuitKeyInMenus : public QObject {
public:
    QuitKeyInMenus(QAction* quit, QObject* parent) : QObject(parent), m_quit(quit)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !m_quit || !qobject_cast<QMenu*>(watched)
            || watched != QApplication::activePopupWidget())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (m_quit->shortcut().isEmpty() || QKeySequence(key->keyCombination()) != m_quit->shortcut())
            return false;
        // Once the menu is done with its key.
        QMetaObject::invokeMethod(m_quit, &QAction::trigger, Qt::QueuedConnection);
        return true;
    }

private:
    QPointer<QAction> m_quit;
};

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
    new QuitKeyInMenus(m_shell.commands().action(ShellCommand::quit), app);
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
        // While a take is under way its stop key ends it whichever window has the keyboard: the
        // area overlay takes it and lets it go to no window of ours as it closes.
        QAction* toggle = m_shell.commands().action(ShellCommand::toggleRecording);
        m_stopKey = std::make_unique<GlobalKey>(toggle->shortcut(), [toggle] { toggle->trigger(); });
        if (const auto manager = m_recording.manager()) {
            const std::weak_ptr<RecordingManager> weak = manager;
            m_stopKeyConnections += manager->status.observe([this, weak] {
                if (const auto held = weak.lock())
                    m_stopKey->setHeld(held->status() != RecordingStatus::idle);
            });
        }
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

namespace {

// Loads the media module on a worker once `window` has painted. Mapping and relocating FFmpeg and
// its codec libraries takes longer than the rest of the start, under the loader's one lock, which
// would also hold up any plugin Qt loads for the first paint; after it, the module is ready well
// before a recording or a movie needs it.
class PreloadMediaAfterPaint : public QObject {
public:
    explicit PreloadMediaAfterPaint(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After the paint has reached the screen.
            QTimer::singleShot(0, [] { preloadMediaInBackground(); });
            deleteLater();
        }
        return false;
    }
};

} // namespace

void Application::start(const QString& path)
{
    // The recording bar comes after the offer to recover an unfinished recording, so that offer
    // is answered before the recording controller looks at what an earlier run left.
    if (path.isEmpty()) {
        m_shell.started([this] {
            m_recording.showBar();
            if (QWidget* bar = m_recording.bar())
                new PreloadMediaAfterPaint(bar);
        });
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

namespace {

// The options, read before the window system starts: the answers to --help and --version need no
// display.
struct Options {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption helpAll;
    QCommandLineOption version;

    Options() : help(parser.addHelpOption()), helpAll(QStringLiteral("help-all")), version(parser.addVersionOption())
    {
        parser.setApplicationDescription(QCoreApplication::translate("main", "Records the screen and edits the recordings."));
        parser.addPositionalArgument(QStringLiteral("path"),
                                     QCoreApplication::translate("main", "A project folder or a movie file to open."),
                                     QStringLiteral("[PATH]"));
    }
};

QStringList argumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Whether the arguments ask only for an answer on the terminal that needs nothing of the window
// system, which is then printed.
bool answeredOnTerminal(Options& options, int argc, char** argv)
{
    // Qt's own options (-platform, -display) are unknown here and left to the window system's start.
    options.parser.parse(argumentList(argc, argv));
    const bool help = options.parser.isSet(options.help) && !options.parser.isSet(options.helpAll);
    if (!help && !options.parser.isSet(options.version))
        return false;
    QCoreApplication app(argc, argv);
    if (help)
        std::fputs(qPrintable(options.parser.helpText()), stdout);
    else
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(QCoreApplication::applicationVersion()));
    return true;
}

// Reads the arguments as the real start would, on a window system that needs no display: Qt takes
// its own options out first, so what is left over is truly unknown, and --help-all lists Qt's
// options with ours. Qt prints the help, or what is wrong with the arguments, and ends the
// process; otherwise there is no display to start on, which is said plainly.
int answerWithoutDisplay(Options& options, const QStringList& arguments, const std::optional<QString>& missing)
{
    std::vector<QByteArray> kept;
    for (const QString& argument : withoutPlatformOption(arguments))
        kept.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : kept)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = int(kept.size());
    qputenv("QT_QPA_PLATFORM", "minimal");
    QApplication app(argc, argv.data());
    options.parser.process(app);
    if (missing)
        std::fprintf(stderr, "kelvara: %s\n", qPrintable(*missing));
    return 1;
}

} // namespace

int runApplication(int argc, char** argv)
{
    markStartupStage("main");
    QCoreApplication::setApplicationName(QStringLiteral("Kelvara"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION_TEXT));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kelvara.co"));
    Options options;
    if (answeredOnTerminal(options, argc, argv))
        return 0;
    // Qt aborts when it cannot reach its display: find out first.
    const QStringList arguments = argumentList(argc, argv);
    const std::optional<QString> missing = missingDisplay(DisplayEnvironment::current(arguments), DisplayProbes::real());
    if (missing || options.parser.isSet(options.helpAll))
        return answerWithoutDisplay(options, arguments, missing);

    std::thread fontLoader;
    std::thread mediaLoader;
    const auto joinLoaders = qScopeGuard([&] {
        if (fontLoader.joinable())
            fontLoader.join();
        if (mediaLoader.joinable())
            mediaLoader.join();
    });
    QApplication app(argc, argv);
    markStartupStage("application object made");
    QApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
    QApplication::setQuitOnLastWindowClosed(false);

    options.parser.process(app);
    const QStringList positional = options.parser.positionalArguments();
    const QString path = positional.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(positional.front()).absoluteFilePath());

    // A running instance takes the path before anything is read for it here.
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

    // Qt reads the font configuration when it first sets text, which takes milliseconds: read
    // here, beside the window's making, it is ready for the fonts an editor loads while its movie
    // is probed. Not before the options are read and a running instance has taken the path: the
    // process may end there, and Qt, which never set text then, would not release it.
    fontLoader = std::thread([] { FcInit(); });
    palette::applyApplicationStyle(app);
    installEnglishPlurals(app);
    markStartupStage("style made");
    Application application;
    markStartupStage("application made");
    // Nobody may be there to answer a signal: a take under way is kept without asking.
    watchTerminationSignals(&app, [&] { application.quit(false); });
    QObject::connect(&instance, &SingleInstance::pathReceived, &app, [&](const QString& received) { application.received(received); });
    application.start(path);
    // Given a path, the editor reads a movie before its window shows: it is probed meanwhile
    // beside the building of the window, so the editor's own probe finds the answer ready, and the
    // probe loads the media module. The loader holds one lock while it maps the module's libraries,
    // which a plugin being loaded and a thread being started (its thread-local storage is set up
    // under that lock) wait for; so only once the style has been made and the shell has started
    // its first worker.
    if (!path.isEmpty())
        mediaLoader = std::thread([path] {
            // The editor's sound output starts a thread of its own, which would wait for the load;
            // made first, the editor finds it made.
            markStartupStage("media loader starts");
            (void)AudioMixer::shared();
            markStartupStage("media loader: mixer made");
            // The picture a reopened project paints first, read before the movie. With one, the
            // window needs no media library before its first paint, and loading them meanwhile
            // would hold up its building (a thread started or a plugin loaded waits for the
            // loader's lock): the preview's player loads them once the picture is painted.
            if (isProjectFolderPath(path) && readOpeningPictureAhead(Project::forFolder(path)))
                return;
            // Nor when the editor shows its window before reading the movie (a project folder
            // without its document): the editor probes it once the window has painted, and a load
            // meanwhile would hold up the window's building and first paint.
            if (showsWindowBeforeReadingMovie(path))
                return;
            if (const QString movie = movieOpenedBy(path); QFileInfo(movie).isFile()) {
                [[maybe_unused]] const auto probed = MovieAsset::probe(movie);
                markStartupStage("media loader: movie probed");
            } else {
                (void)loadMediaModule();
                markStartupStage("media loader: module loaded");
            }
        });

    return QApplication::exec();
}

} // namespace kelvara

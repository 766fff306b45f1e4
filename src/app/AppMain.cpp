#include "app/AppMain.h"

#include "app/ShellWiring.h"
#include "app/RecordingWiring.h"
#include "app/SingleInstance.h"
#include "editor/EditorState.h"
#include "platform/system/DesktopEntry.h"
#include "project/ProjectSaving.h"
#include "ui/common/Palette.h"
#include "ui/common/PluralTexts.h"
#include "ui/common/WindowHelpers.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/recording/RecordingBar.h"
#include "ui/shell/QuitFlow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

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

} // namespace

int runApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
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

    EditorWindowController controller(EditorPrompts::alerts());
    EmptyWindowHolder empty;
    RecordingWiring recording(controller);
    // Every road out: a take under way is asked about and kept, the editor saves, then the quit.
    // A user who cancels the close (after a failed save) keeps the editor and its edits.
    QuitRoad road = applicationQuitRoad([&] { return recording.manager(); },
                                        [&](bool ask, std::function<void(bool)> done) { controller.prepareQuit(std::move(done), ask); },
                                        // exit, not quit: quit asks every window again, and one whose
                                        // close only hides it (the bar, the teleprompter) would cancel
                                        // a quit the road has already settled.
                                        [] { QCoreApplication::exit(0); });
    QuitFlow quitting(std::move(road), QuitPrompts::alerts());
    recording.quit = [&] { quitting.request(); };
    const auto quitWhenIdle = [&] {
        QTimer::singleShot(0, &app, [&] {
            if (controller.isIdle() && !empty.window && !recording.isBarWanted())
                quitting.request();
        });
    };
    empty.onClosedByUser = [&] { quitWhenIdle(); };
    // A report of a failed open stands over the window the user is left with: the recording bar
    // when it is wanted, else the empty window, shown now rather than later on top of the report.
    controller.setWindowWithoutEditor([&]() -> QWidget* {
        if (recording.isBarWanted())
            return recording.bar() ? static_cast<QWidget*>(recording.bar()) : QApplication::activeWindow();
        empty.show();
        return empty.window;
    });
    QObject::connect(&controller, &EditorWindowController::editorOpened, &app, [&] { empty.hide(); });
    QObject::connect(&controller, &EditorWindowController::editorClosed, &app, quitWhenIdle);
    QObject::connect(&controller, &EditorWindowController::openFailed, &app, [&] {
        QTimer::singleShot(0, &app, [&] {
            if (controller.isIdle() && !recording.isBarWanted())
                empty.show();
        });
    });
    QObject::connect(&instance, &SingleInstance::pathReceived, &app, [&](const QString& received) {
        if (!received.isEmpty())
            controller.openPath(received);
        else if (auto* window = controller.window())
            showAndActivate(window);
        else
            recording.showBar();
    });
    // Menus, settings, help, updates and recovery.
    Shell shell(controller, [&] { quitting.request(); }, [&] { recording.toggleTeleprompter(); });
    empty.onCreated = [&](QWidget* window) { shell.installMenuBar(window, nullptr); };
    // The bar has no menu bar: its menu button holds the same menus, and their keys work on it.
    recording.barCreated = [&](QWidget* bar) {
        shell.commands().addKeysTo(bar);
        recording.bar()->setApplicationMenu(shell.commands().makeMenu(bar));
    };
    // Nor has the teleprompter, which can have the focus while a take is started or the program quit.
    recording.teleprompterCreated = [&](QWidget* teleprompter) { shell.commands().addKeysTo(teleprompter); };
    QObject::connect(&controller, &EditorWindowController::editorOpened, &app, [&] { shell.editorOpened(); });
    QObject::connect(&controller, &EditorWindowController::editorClosed, &app, [&] { shell.editorClosed(); });
    // Nobody may be there to answer a signal: a take under way is kept without asking.
    watchTerminationSignals(&app, [&] { quitting.request(false); });
    // A quit that did not pass through the close road (the session ending) still writes the
    // project before the process goes.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] {
        if (auto state = controller.currentState(); state && controller.currentProject()) {
            saveProject(*controller.currentProject(), *state);
            ProjectDocumentWriter::shared().waitForIdle();
        }
        ProjectDocumentWriter::shared().waitForIdle();
    });

    // The recording bar comes after the offer to recover an unfinished recording, so that offer
    // is answered before the recording controller looks at what an earlier run left.
    if (path.isEmpty()) {
        shell.started([&] { recording.showBar(); });
    } else {
        // Opened from the event loop: a question the open asks (a recording gone, say) then runs
        // inside it, and a signal's quit during the question ends the program rather than the
        // question alone.
        QTimer::singleShot(0, &app, [&controller, path] { controller.openPath(path); });
        shell.started();
    }
    return QApplication::exec();
}

} // namespace kelvara

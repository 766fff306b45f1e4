// Renders the windows in their main states to PNG files, for people to look at: the editor with a
// project, the editor with nothing open, and the alert of a failed save. Run on a private X
// server (scripts/with-test-services.sh); its settings and projects live in a temporary home.

#include "editor/EditorState.h"
#include "project/ProjectSaving.h"
#include "ui/common/Palette.h"
#include "ui/common/WindowHelpers.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace kelvara;

namespace {

// Runs what was queued for the window (layouts, the model's updates). It does not wait for the
// screen: see waitUntilShownPainted.
void settle(QWidget* window)
{
    if (window && window->windowHandle())
        window->windowHandle()->requestUpdate();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QApplication::sync();
    }
}

bool save(const QPixmap& pixmap, const QString& path)
{
    if (pixmap.save(path)) {
        std::printf("%s\n", qPrintable(path));
        return true;
    }
    std::fprintf(stderr, "kelvara_screenshots: %s could not be written\n", qPrintable(path));
    return false;
}

// The window with its frame as the screen shows it (the dialogs over it included).
QPixmap grabOnScreen(QWidget* window)
{
    const QRect frame = window->frameGeometry();
    return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

// Whether the screen shows what `window` paints: nearly all pixels of its area on the screen match
// its own rendering (a few may differ where fonts are smoothed another way).
bool showsPainted(QWidget* window)
{
    if (!window->windowHandle() || !window->windowHandle()->isExposed())
        return false;
    const QImage painted = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect area = window->geometry();
    const QImage shown = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                             .toImage().convertToFormat(QImage::Format_RGB32);
    if (painted.isNull() || painted.size() != shown.size())
        return false;
    qint64 differing = 0;
    for (int y = 0; y < painted.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        for (int x = 0; x < painted.width(); ++x) {
            if (std::abs(qRed(a[x]) - qRed(b[x])) > 8 || std::abs(qGreen(a[x]) - qGreen(b[x])) > 8
                || std::abs(qBlue(a[x]) - qBlue(b[x])) > 8)
                ++differing;
        }
    }
    return differing * 100 <= qint64(painted.width()) * painted.height();
}

// Waits until the screen shows the window painted: it is mapped by the window manager and exposed,
// and its first picture reaches the server, some time after show() returns.
bool waitUntilShownPainted(QWidget* window)
{
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!showsPainted(window)) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "kelvara_screenshots: the screen does not show the window \"%s\" painted\n",
                         qPrintable(window->windowTitle()));
            return false;
        }
        // Returns on the next event from the server or the timer, whichever comes first.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::sync();
    }
    return true;
}

QString makeDemoProject(const QString& parent)
{
    const QString folder = QDir(parent).filePath(QStringLiteral("Product Demo.kelvara"));
    QDir().mkpath(folder);
    auto state = EditorState::create();
    state->recordingURL = std::optional<QUrl>(QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("recording.mov"))));
    state->projectFolder = std::optional<QUrl>(QUrl::fromLocalFile(folder));
    state->duration = 600;
    state->screenWidth = 1920;
    state->screenHeight = 1080;
    if (!writeProjectDocument(makeProjectSnapshot(QStringLiteral("Product Demo"), *state),
                              QDir(folder).filePath(QStringLiteral("project.json"))))
        return {};
    return folder;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Settings, caches and projects of this run stay in the temporary home.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(name, QFile::encodeName(home.path() + QLatin1Char('/') + QString::fromLatin1(name).toLower()));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    palette::applyApplicationStyle(app);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots");
    QDir().mkpath(out);
    bool ok = true;

    EditorWindowController controller(EditorPrompts::alerts());
    controller.openProject(makeDemoProject(home.path()));
    EditorWindow* editor = controller.window();
    if (!editor)
        return 1;
    // One edit, so undo is available as it is after the user's first change.
    editor->state()->addMarker(QString());
    settle(editor);
    ok &= save(editor->grab(), out + QStringLiteral("/editor-with-project.png"));
    ok &= waitUntilShownPainted(editor) && save(grabOnScreen(editor), out + QStringLiteral("/editor-with-project-on-screen.png"));

    std::unique_ptr<QMessageBox> alert(
        makeSaveFailedAlert(editor, Error(ErrorKind::ioFailed, QStringLiteral("No space left on device (writing project.json)"))));
    alert->setWindowModality(Qt::WindowModal);
    alert->show();
    settle(alert.get());
    ok &= waitUntilShownPainted(alert.get()) && save(grabOnScreen(editor), out + QStringLiteral("/save-failure-alert.png"));
    ok &= save(alert->grab(), out + QStringLiteral("/save-failure-alert-dialog.png"));
    alert.reset();

    controller.requestClose();
    settle(nullptr);

    EmptyEditorWindow empty;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        empty.setGeometry(centredRect(screen->availableGeometry(), editorWindowSize(screen->availableGeometry())));
    showAndActivate(&empty);
    settle(&empty);
    ok &= save(empty.grab(), out + QStringLiteral("/empty-editor.png"));
    return ok ? 0 : 1;
}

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
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

using namespace kelvara;

namespace {

// Lets the window manager place and the server paint what was just shown.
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
    ok &= save(grabOnScreen(editor), out + QStringLiteral("/editor-with-project-on-screen.png"));

    std::unique_ptr<QMessageBox> alert(
        makeSaveFailedAlert(editor, Error(ErrorKind::ioFailed, QStringLiteral("No space left on device (writing project.json)"))));
    alert->setWindowModality(Qt::WindowModal);
    alert->show();
    settle(alert.get());
    ok &= save(grabOnScreen(editor), out + QStringLiteral("/save-failure-alert.png"));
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

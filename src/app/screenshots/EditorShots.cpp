// The editor with a project, the editor with nothing open, and the alert of a failed save.

#include "app/screenshots/ShotSupport.h"

#include "ui/common/WindowHelpers.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/preview/PreviewView.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <memory>

namespace kelvara::shots {
namespace {

bool editorPage(const ShotContext& context)
{
    bool ok = true;
    DemoEditor demo(context);
    EditorWindow* editor = demo.window();
    if (!editor)
        return false;
    // One edit, so undo is available as it is after the user's first change.
    editor->state()->addMarker(QString());
    settle(editor);
    // The preview draws on its worker: both pictures below show its finished canvas.
    if (auto* preview = qobject_cast<PreviewView*>(editor->previewArea())) {
        QDeadlineTimer deadline(30'000);
        while (!preview->isUpToDate() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ok &= save(context, editor->grab(), QStringLiteral("editor-with-project.png"));
    ok &= waitUntilShownPainted(editor) && save(context, grabOnScreen(editor), QStringLiteral("editor-with-project-on-screen.png"));

    std::unique_ptr<QMessageBox> alert(
        makeSaveFailedAlert(editor, Error(ErrorKind::ioFailed, QStringLiteral("No space left on device (writing project.json)"))));
    alert->setWindowModality(Qt::WindowModal);
    alert->show();
    settle(alert.get());
    ok &= waitUntilShownPainted(alert.get()) && save(context, grabOnScreen(editor), QStringLiteral("save-failure-alert.png"));
    ok &= save(context, alert->grab(), QStringLiteral("save-failure-alert-dialog.png"));
    alert.reset();

    demo.close();

    EmptyEditorWindow empty;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        empty.setGeometry(centredRect(screen->availableGeometry(), editorWindowSize(screen->availableGeometry())));
    showAndActivate(&empty);
    settle(&empty);
    ok &= save(context, empty.grab(), QStringLiteral("empty-editor.png"));
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("editor", editorPage);

} // namespace kelvara::shots

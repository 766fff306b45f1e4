// The editor toolbar's actions: the export sheet for each format, the name field of a rename, the
// presets menu and the export's progress.

#include "app/screenshots/ShotSupport.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "ui/editor/EditorActions.h"
#include "ui/editor/EditorToolbar.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/editor/ExportNotice.h"

#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace kelvara::shots {
namespace {

bool editorActionsPage(const ShotContext& context)
{
    bool ok = true;
    DemoEditor demo(context);
    EditorWindow* editor = demo.window();
    if (!editor)
        return false;
    auto state = editor->state();
    DocumentRestore::set(state->videoPixelSize, QSizeF(1920, 1080));
    PlaybackRuntime::set(state->duration, 42.4);
    auto* toolbar = editor->toolbar();
    auto* actions = toolbar->actionsGroup();
    settle(editor);
    ok &= waitUntilShownPainted(editor);

    actions->presentExportSheet();
    ExportSheet* sheet = actions->exportSheet();
    if (!sheet)
        return false;
    const std::pair<ExportFormat, const char*> formats[] = {
        {ExportFormat::mp4, "export-sheet-mp4.png"}, {ExportFormat::mov, "export-sheet-mov.png"}, {ExportFormat::gif, "export-sheet-gif.png"}};
    for (const auto& [format, name] : formats) {
        sheet->setFormat(format);
        if (format == ExportFormat::mp4)
            sheet->setQuality(ExportQuality::hd720);
        settle(sheet);
        ok &= waitUntilShownPainted(sheet) && save(context, sheet->grab(), QString::fromLatin1(name));
    }
    ok &= save(context, grabOnScreen(editor), QStringLiteral("export-sheet-over-editor.png"));
    sheet->reject();
    settle(editor);

    toolbar->nameCapsule()->beginEditing();
    toolbar->nameCapsule()->field()->setText(QStringLiteral("Launch Walkthrough"));
    settle(editor);
    ok &= save(context, toolbar->grab(), QStringLiteral("rename-field.png"));
    toolbar->nameCapsule()->field()->setText(toolbar->nameCapsule()->name());
    QMetaObject::invokeMethod(toolbar->nameCapsule()->field(), "returnPressed");

    QMenu* menu = actions->presetsMenu();
    menu->popup(actions->presetsButton()->mapToGlobal(QPoint(0, actions->presetsButton()->height() + 4)));
    settle(menu);
    ok &= waitUntilShownPainted(menu) && save(context, grabOnScreen(editor), QStringLiteral("presets-menu.png"));
    ok &= save(context, menu->grab(), QStringLiteral("presets-menu-alone.png"));
    menu->hide();

    // The progress display as it looks while an export runs.
    state->beginExport();
    state->reportExportProgress(0.42);
    settle(editor);
    ok &= save(context, toolbar->grab(), QStringLiteral("toolbar-exporting.png"));
    state->endExport(false);

    // Where the export went, and the question of a close while one runs, on screen with their
    // window manager's frames and titles.
    QPointer<QMessageBox> notice = showExportNotice(editor, QDir::homePath() + QStringLiteral("/Desktop/Launch Walkthrough.mp4"));
    settle(notice);
    ok &= waitUntilShownPainted(notice) && save(context, grabOnScreen(notice), QStringLiteral("export-notice.png"));
    delete notice.data();
    std::unique_ptr<QMessageBox> stopWork(makeStopRunningWorkAlert(editor, true));
    stopWork->show();
    settle(stopWork.get());
    ok &= waitUntilShownPainted(stopWork.get()) && save(context, grabOnScreen(stopWork.get()), QStringLiteral("stop-running-work-alert.png"));
    stopWork.reset();

    demo.close();
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("editor-actions", editorActionsPage);

} // namespace kelvara::shots

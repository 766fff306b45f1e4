#include "app/RecordingEditors.h"

#include "editor/EditorState.h"
#include "project/ProjectSaving.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"

#include "platform/system/Workspace.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace kelvara {

RecordingEditorWindows::RecordingEditorWindows(EditorWindowController& editor, std::function<QWidget*()> bar)
    : m_editor(editor), m_bar(std::move(bar))
{
    connect(&editor, &EditorWindowController::editorOpened, this, [this] {
        if (m_closeAction && !m_generation)
            m_generation = m_editor.generation();
    });
    connect(&editor, &EditorWindowController::editorShown, this, [this] { releaseWaiting(m_editor.window()); });
    connect(&editor, &EditorWindowController::editorClosed, this, [this] {
        // The generation is still the closed editor's: a new one is numbered when it shows.
        if (m_closeAction && m_generation == m_editor.generation())
            runCloseAction();
    });
    // The recording's editor never came: the bar comes back and the hand-off ends all the same.
    connect(&editor, &EditorWindowController::openFailed, this, [this] {
        if (m_closeAction && !m_generation)
            runCloseAction();
        releaseWaiting(nullptr);
    });
}

void RecordingEditorWindows::whenEditorShown(std::function<void(QWidget* editor)> show)
{
    if (m_editor.isOnScreen())
        return show(m_editor.window());
    // A hand-off whose editor has not come on screen yet.
    if (!m_closeAction)
        return show(nullptr);
    m_waitingForEditor.push_back(std::move(show));
}

void RecordingEditorWindows::releaseWaiting(QWidget* editor)
{
    for (auto& show : std::exchange(m_waitingForEditor, {}))
        show(editor);
}

void RecordingEditorWindows::closeEditor(QObject* context, std::function<void()> done)
{
    if (!m_editor.isOpen()) {
        done();
        return;
    }
    QPointer<QObject> guard(context);
    m_editor.requestClose([guard, done](bool) {
        if (guard)
            done();
    });
}

void RecordingEditorWindows::hideRecordingBar()
{
    if (QWidget* bar = m_bar())
        bar->hide();
}

void RecordingEditorWindows::showRecordingBar()
{
    if (QWidget* bar = m_bar())
        bar->show();
}

void RecordingEditorWindows::present(EditorLaunch launch)
{
    // Each hand-off ends exactly once, even when an earlier editor never showed.
    if (m_closeAction)
        runCloseAction();
    m_closeAction = std::move(launch.closeAction);
    m_generation.reset();
    if (!launch.project) {
        if (launch.state && launch.state->recordingURL())
            m_editor.openVideoFile(launch.state->recordingURL()->toLocalFile());
        else if (m_closeAction)
            runCloseAction();
        return;
    }
    const QString folder = launch.project->folderPath();
    QPointer<EditorWindowController> editor(&m_editor);
    saveProject(*launch.project, *launch.state, [editor, folder](Status) {
        if (editor)
            editor->openProject(folder);
    });
}

void RecordingEditorWindows::runCloseAction()
{
    auto action = std::exchange(m_closeAction, {});
    m_generation.reset();
    // What waited for an editor that closed, or never came, shows without it.
    releaseWaiting(m_editor.isOnScreen() ? m_editor.window() : nullptr);
    // No model: the editor saved its own before it closed.
    action(nullptr, {});
}

RecordingAlerts::RecordingAlerts(RecordingEditorWindows& editors, std::function<QWidget*()> window)
    : m_editors(&editors), m_window(std::move(window))
{
}

void RecordingAlerts::showAlert(const QString& message)
{
    auto show = [window = m_window, message](QWidget* editor) {
        auto* box = new QMessageBox(QMessageBox::Warning, QApplication::translate("Shell", "Kelvara"), message, QMessageBox::Ok,
                                    editor ? editor : window());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    };
    if (m_editors)
        m_editors->whenEditorShown(std::move(show));
    else
        show(nullptr);
}

void RecordingAlerts::revealFile(const QString& path)
{
    revealInFileManager(path);
}

} // namespace kelvara

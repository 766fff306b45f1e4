#include "app/RecordingEditors.h"

#include "editor/EditorState.h"
#include "project/ProjectSaving.h"
#include "ui/editor/EditorWindowController.h"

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
    connect(&editor, &EditorWindowController::editorClosed, this, [this] {
        // The generation is still the closed editor's: a new one is numbered when it shows.
        if (m_closeAction && m_generation == m_editor.generation())
            runCloseAction();
    });
    // The recording's editor never came: the bar comes back and the hand-off ends all the same.
    connect(&editor, &EditorWindowController::openFailed, this, [this] {
        if (m_closeAction && !m_generation)
            runCloseAction();
    });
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
    // No model: the editor saved its own before it closed.
    action(nullptr, {});
}

} // namespace kelvara

#pragma once

// The editor as the recording controller sees it: a finished recording's project opens through
// the editor controller's own road once its document is written, and the controller's close
// action runs once that editor has closed (the editor has saved its own model by then).

#include "recording/RecordingServices.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace kelvara {

class EditorWindowController;

class RecordingEditorWindows final : public QObject, public EditorWindowOpening {
public:
    RecordingEditorWindows(EditorWindowController& editor, std::function<QWidget*()> bar);

    void closeEditor(QObject* context, std::function<void()> done) override;
    void hideRecordingBar() override;
    void showRecordingBar() override;
    void present(EditorLaunch launch) override;

    // Runs `show` with the editor's window once it is on screen: at once when it is, after it
    // when a recording's editor is on its way, so that what `show` opens over it is not covered
    // by it. With null when no editor is, or comes.
    void whenEditorShown(std::function<void(QWidget* editor)> show);

private:
    void runCloseAction();
    void releaseWaiting(QWidget* editor);

    EditorWindowController& m_editor;
    std::function<QWidget*()> m_bar;
    // The close action of the recording whose editor is opening or open, and that editor once shown.
    decltype(EditorLaunch::closeAction) m_closeAction;
    std::optional<std::uint64_t> m_generation;
    std::vector<std::function<void(QWidget*)>> m_waitingForEditor;
};

// The recording's alerts: on the editor once it shows (an alert raised as a take ends comes
// before its editor), else on `window`, the window the user sees.
class RecordingAlerts final : public RecordingNotices {
public:
    RecordingAlerts(RecordingEditorWindows& editors, std::function<QWidget*()> window);
    void showAlert(const QString& message) override;
    void revealFile(const QString& path) override;

private:
    QPointer<RecordingEditorWindows> m_editors;
    std::function<QWidget*()> m_window;
};

} // namespace kelvara

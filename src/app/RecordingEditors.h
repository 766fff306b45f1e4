#pragma once

// The editor as the recording controller sees it: a finished recording's project opens through
// the editor controller's own road once its document is written, and the controller's close
// action runs once that editor has closed (the editor has saved its own model by then).

#include "recording/RecordingServices.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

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

private:
    void runCloseAction();

    EditorWindowController& m_editor;
    std::function<QWidget*()> m_bar;
    // The close action of the recording whose editor is opening or open, and that editor once shown.
    decltype(EditorLaunch::closeAction) m_closeAction;
    std::optional<std::uint64_t> m_generation;
};

} // namespace kelvara

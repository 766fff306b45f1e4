#pragma once

// The application shell wired to the editor: one set of menu actions on every window's menu bar,
// the settings, help and acknowledgments windows, update checks and recovery of unfinished
// recordings. Main thread.

#include "ui/shell/ShellMenus.h"

#include <QObject>

#include <functional>
#include <memory>

class QWidget;

namespace kelvara {

class EditorWindow;
class EditorWindowController;
class UpdateChecker;
struct UpdateCheckResult;

class Shell : public QObject {
public:
    Shell(EditorWindowController& editor, std::function<void()> quit, std::function<void()> toggleTeleprompter = {},
          QObject* parent = nullptr);
    ~Shell() override;

    ShellCommands& commands() { return *m_commands; }
    // Puts the menu bar on `window` (its layout's menu bar).
    void installMenuBar(QWidget* window, QAction* addZoomAction);
    // The menu bar of a new editor window, before the window shows.
    void editorWindowMade(EditorWindow* window);
    void editorOpened();
    void editorClosed();
    // At start: the login item brought in step with its setting, the automatic update check and
    // the offer to recover a recording an earlier run left unfinished; `offered` runs once that
    // offer is answered or there is none, and then the user is told of settings that were reset.
    void started(std::function<void()> offered = {});
    // Shows, once, which settings could not be read and are back at their defaults.
    void tellSettingsReset();

    static ShellServices services(EditorWindowController& editor, std::function<void()> quit, double runStarted);

private:
    void updateChecked(const UpdateCheckResult& result);

    EditorWindowController& m_editor;
    UpdateChecker* m_updates;
    std::unique_ptr<ShellCommands> m_commands;
    bool m_userAskedForUpdate = false;
};

} // namespace kelvara

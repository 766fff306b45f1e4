#pragma once

// The application's menus, on the menu bar of the editor window (and of the window shown while
// nothing is open): File (recent projects, recovery, open, presets), the application items
// (updates, settings, quit), Record, View (the open editor's panels and view options), Window and
// Help. One set of actions serves every menu bar, so a shortcut works in whichever window is
// active. The menus keep no state: each item reads or calls the shared objects.

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace kelvara {

class EditorState;
class UpdateChecker;

enum class ShellCommand {
    openLastProject,
    showPreviousProjects,
    recoverUnfinishedRecordings,
    openProject,
    createProjectFromVideo,
    importPreset,
    checkForUpdates,
    settings,
    quit,
    recordDisplay,
    recordWindow,
    recordArea,
    afterRecordingOpenEditor,
    afterRecordingExport,
    createZoomsAutomatically,
    teleprompter,
    toggleRecording,
    panelScreen,
    panelBackground,
    panelCamera,
    panelAudio,
    panelZoom,
    panelCursor,
    addZoomAtPlayhead,
    showAudioWaveform,
    smoothWaveform,
    loopPlayback,
    alwaysShowTimelineScrollbar,
    resetWindowPositions,
    help,
    keyboardShortcuts,
    documentation,
    whatsNew,
    reportIssue,
    visitWebsite,
    privacyPolicy,
    termsOfService,
    refundPolicy,
    acknowledgments,
};

struct ShellCommandInfo {
    ShellCommand command;
    const char* title;  // translated through ShellCommands::tr
    QKeySequence key;   // empty: none
};
// Every command with its title and key, in menu order.
const std::vector<ShellCommandInfo>& shellCommands();

// What the enable rules look at.
struct MenuState {
    bool editorOpen = false;
    bool canCheckForUpdates = false;
};
bool isShellCommandEnabled(ShellCommand command, const MenuState& state);

// How the menus reach the rest of the application (the application wires it; tests answer).
struct ShellServices {
    std::function<void(const QString& path)> openPath;       // a project folder or a movie
    std::function<void(const QString& path)> openMovie;
    std::function<std::shared_ptr<EditorState>()> currentEditor;
    // The open dialogs; none when cancelled.
    std::function<std::optional<QString>(QWidget* parent)> chooseProjectOrMovie;
    std::function<std::optional<QString>(QWidget* parent)> chooseMovie;
    std::function<std::optional<QString>(QWidget* parent)> choosePreset;
    // A message to the user: title, text, whether it is a warning.
    std::function<void(QWidget* parent, const QString& title, const QString& text, bool warning)> inform;
    std::function<void(const QUrl& url)> openUrl;
    std::function<void(const QString& folder)> showFolder;
    std::function<void()> showSettings;
    std::function<void(bool atShortcuts)> showHelp;
    std::function<void()> showAcknowledgments;
    // Shows or hides the teleprompter beside the recording bar; nothing before the bar exists.
    std::function<void()> toggleTeleprompter;
    // The diagnostics text for the issue mail (collected off the main thread), then `done`.
    std::function<void(std::function<void(QString text)> done)> diagnosticsText;
    std::function<void()> quit;
    // Movies written before this moment (seconds since the epoch) may be offered for recovery:
    // the start of this run.
    double runStarted = 0;
};

class ShellCommands : public QObject {
    Q_OBJECT
public:
    ShellCommands(ShellServices services, UpdateChecker* updates, QObject* parent = nullptr);
    ~ShellCommands() override;

    QAction* action(ShellCommand command) const;
    // A menu bar holding these actions, for `window`. The "Add Zoom at Playhead" item uses
    // `addZoomAction` when given (the editor window's own, which carries the shortcut).
    QMenuBar* makeMenuBar(QWidget* window, QAction* addZoomAction = nullptr);
    // The same menus in one menu, for the recording bar's menu button.
    QMenu* makeMenu(QWidget* parent);
    // The same keys on a window that shows no menu bar (the recording bar).
    void addKeysTo(QWidget* window);
    // The "Open recent" entries, newest first: the last list read at once, while a worker reads
    // the projects folder again; the menu shows the fresh list when it comes.
    void fillRecentMenu(QMenu* menu);
    MenuState state() const;
    void updateEnabled();

    void run(ShellCommand command, QWidget* window = nullptr);
    // The shortcut groups the help window lists: (group title, its actions).
    std::vector<std::pair<QString, std::vector<QAction*>>> shortcutGroups() const;

private:
    // Fills a menu bar or a menu with the application's menus.
    template <typename Container>
    std::vector<QMenu*> addMenus(Container* container, QAction* addZoomAction);
    void openRecentEntry(const QString& path);
    void readRecentEntries();
    void showRecentEntries(QMenu* menu);
    void recover(QWidget* window);
    void importPreset(QWidget* window);
    void reportIssue();

    ShellServices m_services;
    UpdateChecker* m_updates;
    std::map<ShellCommand, QAction*> m_actions;
    // The last list of recent entries and the folder it was read from.
    QString m_recentFolder;
    std::vector<QString> m_recentEntries;
    bool m_readingRecent = false;
    bool m_readRecentAgain = false;  // asked for while a read was under way
    std::vector<QPointer<QMenu>> m_recentMenus;
};

} // namespace kelvara

#include "ui/shell/ShellMenus.h"

#include "editor/EditorState.h"
#include "editor/PresetManager.h"
#include "model/AppSettings.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingManagerBridge.h"
#include "ui/common/PropertyBinding.h"
#include "ui/shell/ShellFiles.h"
#include "ui/shell/ShellLinks.h"
#include "ui/shell/UpdateChecker.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "core/MainThread.h"

namespace kelvara {

namespace {

using C = ShellCommand;

QKeySequence keys(QKeyCombination combination)
{
    return QKeySequence(combination);
}

struct PanelItem {
    ShellCommand command;
    EditorPanel panel;
};
constexpr PanelItem kPanels[] = {
    {C::panelScreen, EditorPanel::screen}, {C::panelBackground, EditorPanel::background}, {C::panelCamera, EditorPanel::webcam},
    {C::panelAudio, EditorPanel::audio},   {C::panelZoom, EditorPanel::zoom},             {C::panelCursor, EditorPanel::cursor},
};

// The editor's view flags the View menu toggles, with what they show while no editor is open.
SettingProperty<bool> EditorState::*editorFlag(ShellCommand command)
{
    switch (command) {
    case C::showAudioWaveform:
        return &EditorState::showAudioWaveform;
    case C::smoothWaveform:
        return &EditorState::smoothWaveform;
    case C::loopPlayback:
        return &EditorState::loopPlayback;
    case C::alwaysShowTimelineScrollbar:
        return &EditorState::alwaysShowTimelineScrollbar;
    default:
        return nullptr;
    }
}

bool flagWithoutEditor(ShellCommand command)
{
    return command == C::showAudioWaveform || command == C::smoothWaveform;
}

bool isEditorCommand(ShellCommand command)
{
    switch (command) {
    case C::panelScreen:
    case C::panelBackground:
    case C::panelCamera:
    case C::panelAudio:
    case C::panelZoom:
    case C::panelCursor:
    case C::addZoomAtPlayhead:
    case C::showAudioWaveform:
    case C::smoothWaveform:
    case C::loopPlayback:
    case C::alwaysShowTimelineScrollbar:
        return true;
    default:
        return false;
    }
}

} // namespace

const std::vector<ShellCommandInfo>& shellCommands()
{
    static const std::vector<ShellCommandInfo> table{
        {C::openLastProject, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Open last project"), keys(Qt::CTRL | Qt::ALT | Qt::Key_Z)},
        {C::showPreviousProjects, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Show previous projects"), {}},
        {C::recoverUnfinishedRecordings, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Recover unfinished recordings..."), {}},
        {C::openProject, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Open project..."), keys(Qt::CTRL | Qt::Key_O)},
        {C::createProjectFromVideo, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Create project from video..."), {}},
        {C::importPreset, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Import preset..."), {}},
        {C::checkForUpdates, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Check for Updates..."), {}},
        {C::settings, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Settings..."), keys(Qt::CTRL | Qt::Key_Comma)},
        {C::quit, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Quit"), keys(Qt::CTRL | Qt::Key_Q)},
        {C::recordDisplay, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Record display"), keys(Qt::CTRL | Qt::ALT | Qt::Key_3)},
        {C::recordWindow, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Record window"), keys(Qt::CTRL | Qt::ALT | Qt::Key_4)},
        {C::recordArea, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Record area"), keys(Qt::CTRL | Qt::ALT | Qt::Key_5)},
        {C::afterRecordingOpenEditor, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Open editor"), {}},
        {C::afterRecordingExport, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Export to file (skip editor)"), {}},
        {C::createZoomsAutomatically, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Automatically create zooms"), {}},
        {C::teleprompter, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Teleprompter"), keys(Qt::CTRL | Qt::SHIFT | Qt::Key_T)},
        {C::toggleRecording, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "New recording..."), keys(Qt::CTRL | Qt::SHIFT | Qt::Key_Return)},
        {C::panelScreen, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Screen"), keys(Qt::CTRL | Qt::Key_1)},
        {C::panelBackground, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Background"), keys(Qt::CTRL | Qt::Key_2)},
        {C::panelCamera, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Camera"), keys(Qt::CTRL | Qt::Key_3)},
        {C::panelAudio, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Audio"), keys(Qt::CTRL | Qt::Key_4)},
        {C::panelZoom, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Zoom"), keys(Qt::CTRL | Qt::Key_5)},
        {C::panelCursor, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Cursor"), keys(Qt::CTRL | Qt::Key_6)},
        {C::addZoomAtPlayhead, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Add Zoom at Playhead"), keys(Qt::CTRL | Qt::Key_K)},
        {C::showAudioWaveform, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Show audio waveform"), {}},
        {C::smoothWaveform, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Smooth waveform"), {}},
        {C::loopPlayback, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Loop playback"), {}},
        {C::alwaysShowTimelineScrollbar, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Always show timeline scrollbar"), {}},
        {C::resetWindowPositions, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Reset windows positions"), {}},
        {C::help, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Kelvara Help"), keys(QKeyCombination(Qt::Key_F1))},
        {C::keyboardShortcuts, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Keyboard Shortcuts"), keys(Qt::CTRL | Qt::Key_Slash)},
        {C::documentation, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "View Full Documentation"), {}},
        {C::whatsNew, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "What’s New"), {}},
        {C::reportIssue, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Report an Issue…"), {}},
        {C::visitWebsite, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Visit Website"), {}},
        {C::privacyPolicy, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Privacy Policy"), {}},
        {C::termsOfService, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Terms of Service"), {}},
        {C::refundPolicy, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Refund Policy"), {}},
        {C::acknowledgments, QT_TRANSLATE_NOOP("kelvara::ShellCommands", "Acknowledgments…"), {}},
    };
    return table;
}

bool isShellCommandEnabled(ShellCommand command, const MenuState& state)
{
    if (isEditorCommand(command))
        return state.editorOpen;
    if (command == C::checkForUpdates)
        return state.canCheckForUpdates;
    return true;
}

ShellCommands::ShellCommands(ShellServices services, UpdateChecker* updates, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_updates(updates)
{
    for (const ShellCommandInfo& info : shellCommands()) {
        auto* action = new QAction(tr(info.title), this);
        action->setObjectName(QString::fromLatin1(info.title));
        if (!info.key.isEmpty()) {
            action->setShortcut(info.key);
            action->setShortcutContext(Qt::WindowShortcut);
        }
        action->setMenuRole(QAction::NoRole);
        const ShellCommand command = info.command;
        const bool toggle = command == C::afterRecordingOpenEditor || command == C::afterRecordingExport
                            || command == C::createZoomsAutomatically || command == C::showAudioWaveform
                            || command == C::smoothWaveform || command == C::loopPlayback
                            || command == C::alwaysShowTimelineScrollbar;
        action->setCheckable(toggle);
        connect(action, &QAction::triggered, this, [this, command, action] {
            QWidget* window = QApplication::activeWindow();
            Q_UNUSED(action);
            run(command, window);
        });
        m_actions[command] = action;
    }
    if (m_updates)
        connect(m_updates, &UpdateChecker::canCheckForUpdatesChanged, this, &ShellCommands::updateEnabled);
    updateEnabled();
}

ShellCommands::~ShellCommands() = default;

void ShellCommands::addKeysTo(QWidget* window)
{
    for (const auto& [command, action] : m_actions)
        if (!action->shortcut().isEmpty())
            window->addAction(action);
}

QAction* ShellCommands::action(ShellCommand command) const
{
    return m_actions.at(command);
}

MenuState ShellCommands::state() const
{
    MenuState state;
    state.editorOpen = m_services.currentEditor && m_services.currentEditor() != nullptr;
    state.canCheckForUpdates = m_updates && m_updates->canCheckForUpdates();
    return state;
}

void ShellCommands::updateEnabled()
{
    const MenuState now = state();
    const std::shared_ptr<EditorState> editor = m_services.currentEditor ? m_services.currentEditor() : nullptr;
    const AppSettings& settings = AppSettings::shared();
    for (const auto& [command, action] : m_actions) {
        action->setEnabled(isShellCommandEnabled(command, now));
        const QSignalBlocker blocker(action);
        if (command == C::afterRecordingOpenEditor)
            action->setChecked(settings.afterRecordingAction() == AfterRecordingAction::createProject);
        else if (command == C::afterRecordingExport)
            action->setChecked(settings.afterRecordingAction() == AfterRecordingAction::exportToFile);
        else if (command == C::createZoomsAutomatically)
            action->setChecked(settings.createZoomsAutomatically());
        else if (action->isCheckable())
            action->setChecked(editor ? ((*editor).*editorFlag(command))() : flagWithoutEditor(command));
    }
}

QMenuBar* ShellCommands::makeMenuBar(QWidget* window, QAction* addZoomAction)
{
    auto* bar = new QMenuBar(window);
    addMenus(bar, addZoomAction);
    return bar;
}

QMenu* ShellCommands::makeMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("applicationMenu"));
    addMenus(menu, nullptr);
    connect(menu, &QMenu::aboutToShow, this, &ShellCommands::updateEnabled);
    return menu;
}

template <typename Container>
std::vector<QMenu*> ShellCommands::addMenus(Container* bar, QAction* addZoomAction)
{
    const auto add = [this](QMenu* menu, std::initializer_list<std::optional<ShellCommand>> items) {
        for (const auto& item : items) {
            if (item)
                menu->addAction(action(*item));
            else
                menu->addSeparator();
        }
    };
    QMenu* file = bar->addMenu(tr("&File"));
    QMenu* recent = file->addMenu(tr("Open recent"));
    recent->setObjectName(QStringLiteral("openRecent"));
    connect(recent, &QMenu::aboutToShow, recent, [this, recent] { fillRecentMenu(recent); });
    fillRecentMenu(recent);
    file->addSeparator();
    add(file, {C::openLastProject, C::showPreviousProjects, C::recoverUnfinishedRecordings, C::openProject, std::nullopt,
               C::createProjectFromVideo, std::nullopt, C::importPreset, std::nullopt, C::checkForUpdates, C::settings,
               std::nullopt, C::quit});

    QMenu* record = bar->addMenu(tr("&Record"));
    add(record, {C::recordDisplay, C::recordWindow, C::recordArea, std::nullopt, C::afterRecordingOpenEditor,
                 C::afterRecordingExport, std::nullopt, C::createZoomsAutomatically, std::nullopt, C::teleprompter,
                 std::nullopt, C::toggleRecording});

    QMenu* view = bar->addMenu(tr("&View"));
    add(view, {C::panelScreen, C::panelBackground, C::panelCamera, C::panelAudio, C::panelZoom, C::panelCursor, std::nullopt});
    if (addZoomAction) {
        // The editor window's own action carries the key; the menu's copy would make it ambiguous.
        addZoomAction->setText(action(C::addZoomAtPlayhead)->text());
        view->addAction(addZoomAction);
    } else {
        view->addAction(action(C::addZoomAtPlayhead));
    }
    add(view, {std::nullopt, C::showAudioWaveform, C::smoothWaveform, std::nullopt, C::loopPlayback,
               C::alwaysShowTimelineScrollbar});

    QMenu* windows = bar->addMenu(tr("&Window"));
    add(windows, {C::resetWindowPositions});

    QMenu* help = bar->addMenu(tr("&Help"));
    add(help, {C::help, C::keyboardShortcuts, std::nullopt, C::documentation, C::whatsNew, std::nullopt, C::reportIssue,
               C::visitWebsite, std::nullopt, C::privacyPolicy, C::termsOfService, C::refundPolicy, std::nullopt,
               C::acknowledgments});

    for (QMenu* menu : {file, record, view, windows, help})
        connect(menu, &QMenu::aboutToShow, this, &ShellCommands::updateEnabled);
    return {file, record, view, windows, help};
}

void ShellCommands::fillRecentMenu(QMenu* menu)
{
    if (std::find(m_recentMenus.begin(), m_recentMenus.end(), menu) == m_recentMenus.end()) {
        std::erase_if(m_recentMenus, [](const QPointer<QMenu>& known) { return !known; });
        m_recentMenus.emplace_back(menu);
    }
    showRecentEntries(menu);
    readRecentEntries();
}

void ShellCommands::readRecentEntries()
{
    // The projects folder may hold thousands of entries, each looked at on disk.
    if (m_readingRecent) {
        m_readRecentAgain = true;
        return;
    }
    m_readingRecent = true;
    const QString folder = AppSettings::shared().projectDirectory();
    runInBackground([folder] { return recentEntries(folder); },
                    [self = QPointer<ShellCommands>(this), folder](Result<std::vector<QString>> entries) {
                        if (!self)
                            return;
                        self->m_readingRecent = false;
                        self->m_recentFolder = folder;
                        self->m_recentEntries = entries ? std::move(*entries) : std::vector<QString>{};
                        for (const QPointer<QMenu>& menu : self->m_recentMenus)
                            if (menu)
                                self->showRecentEntries(menu);
                        if (std::exchange(self->m_readRecentAgain, false))
                            self->readRecentEntries();
                    });
}

void ShellCommands::showRecentEntries(QMenu* menu)
{
    menu->clear();
    // A list read from another folder is not this one's.
    const std::vector<QString> entries =
        m_recentFolder == AppSettings::shared().projectDirectory() ? m_recentEntries : std::vector<QString>{};
    if (entries.empty()) {
        menu->addAction(tr("No recent projects"))->setEnabled(false);
        return;
    }
    for (const QString& path : entries) {
        // Titles are file names: shown as they are, an "&" is no accelerator.
        QString title = recentEntryTitle(path);
        title.replace(u'&', QStringLiteral("&&"));
        QAction* item = menu->addAction(title);
        item->setData(path);
        connect(item, &QAction::triggered, this, [this, path] { openRecentEntry(path); });
    }
}

void ShellCommands::openRecentEntry(const QString& path)
{
    if (m_services.openPath)
        m_services.openPath(path);
}

namespace {

// Starts a recording of the given kind once the pick has chosen a source of that kind (the one
// recorded last time included): a cancelled pick leaves the selection as it was and starts nothing.
void recordAfterPick(const std::shared_ptr<RecordingManager>& manager, SourceMode mode)
{
    if (manager->status() != RecordingStatus::idle)
        return;
    manager->sourceMode = mode;
    const std::uint64_t chosenBefore = manager->sourcesChosen();
    const std::weak_ptr<RecordingManager> weak = manager;
    const auto picked = [weak, chosenBefore, mode] {
        const auto manager = weak.lock();
        if (!manager || manager->status() != RecordingStatus::idle)
            return;
        const auto now = manager->selectedSource();
        const auto wanted = mode == SourceMode::window ? CaptureSource::Kind::window : CaptureSource::Kind::area;
        if (now && now->kind == wanted && manager->sourcesChosen() != chosenBefore)
            manager->startRecording();
    };
    if (mode == SourceMode::window)
        manager->pickWindow(picked);
    else
        manager->selectArea(picked);
}

} // namespace

void ShellCommands::run(ShellCommand command, QWidget* window)
{
    AppSettings& settings = AppSettings::shared();
    const std::shared_ptr<EditorState> editor = m_services.currentEditor ? m_services.currentEditor() : nullptr;
    const std::shared_ptr<RecordingManager> recorder = RecordingManagerBridge::shared().manager();
    switch (command) {
    case C::openLastProject:
        // The newest entry is found on a worker, as for the Recent menu: the folder may be large or slow.
        runInBackground([folder = settings.projectDirectory()] { return recentEntries(folder, 1); },
                        [self = QPointer<ShellCommands>(this)](Result<std::vector<QString>> entries) {
                            if (self && entries && !entries->empty())
                                self->openRecentEntry(entries->front());
                        });
        break;
    case C::showPreviousProjects:
        QDir().mkpath(settings.projectDirectory());
        if (m_services.showFolder)
            m_services.showFolder(settings.projectDirectory());
        break;
    case C::recoverUnfinishedRecordings:
        recover(window);
        break;
    case C::openProject:
        if (m_services.chooseProjectOrMovie)
            if (const auto chosen = m_services.chooseProjectOrMovie(window); chosen && m_services.openPath)
                m_services.openPath(*chosen);
        break;
    case C::createProjectFromVideo:
        if (m_services.chooseMovie)
            if (const auto chosen = m_services.chooseMovie(window); chosen && m_services.openMovie)
                m_services.openMovie(*chosen);
        break;
    case C::importPreset:
        importPreset(window);
        break;
    case C::checkForUpdates:
        if (m_updates)
            m_updates->checkForUpdates();
        break;
    case C::settings:
        if (m_services.showSettings)
            m_services.showSettings();
        break;
    case C::quit:
        if (m_services.quit)
            m_services.quit();
        break;
    case C::recordDisplay:
        if (recorder && recorder->status() == RecordingStatus::idle) {
            const auto displays = recorder->captureService().availableDisplays();
            if (displays.empty())
                break;
            recorder->sourceMode = SourceMode::display;
            recorder->selectedSource = CaptureSource::ofDisplay(displays.front());
            recorder->startRecording();
        }
        break;
    case C::recordWindow:
        if (recorder)
            recordAfterPick(recorder, SourceMode::window);
        break;
    case C::recordArea:
        if (recorder)
            recordAfterPick(recorder, SourceMode::area);
        break;
    case C::afterRecordingOpenEditor:
        settings.afterRecordingAction = AfterRecordingAction::createProject;
        break;
    case C::afterRecordingExport:
        settings.afterRecordingAction = AfterRecordingAction::exportToFile;
        break;
    case C::createZoomsAutomatically:
        settings.createZoomsAutomatically = !settings.createZoomsAutomatically();
        break;
    case C::teleprompter:
        if (recorder && m_services.toggleTeleprompter)
            m_services.toggleTeleprompter();
        break;
    case C::toggleRecording:
        if (recorder)
            recorder->toggleRecording();
        break;
    case C::panelScreen:
    case C::panelBackground:
    case C::panelCamera:
    case C::panelAudio:
    case C::panelZoom:
    case C::panelCursor:
        for (const PanelItem& item : kPanels)
            if (item.command == command && editor)
                editor->showPanel(item.panel);
        break;
    case C::addZoomAtPlayhead:
        if (editor)
            editor->addZoomRegionAtPlayhead();
        break;
    case C::showAudioWaveform:
    case C::smoothWaveform:
    case C::loopPlayback:
    case C::alwaysShowTimelineScrollbar:
        if (editor) {
            const auto flag = editorFlag(command);
            editor->setSetting(flag, !((*editor).*flag)());
        }
        break;
    case C::resetWindowPositions:
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isWindow() || top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip)
                continue;
            const QScreen* screen = top->screen() ? top->screen() : QGuiApplication::primaryScreen();
            if (!screen)
                continue;
            QRect frame = top->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            top->move(frame.topLeft());
        }
        break;
    case C::help:
    case C::keyboardShortcuts:
        if (m_services.showHelp)
            m_services.showHelp(command == C::keyboardShortcuts);
        break;
    case C::documentation:
    case C::whatsNew:
    case C::visitWebsite:
    case C::privacyPolicy:
    case C::termsOfService:
    case C::refundPolicy: {
        static const std::map<ShellCommand, const char*> pages{
            {C::documentation, "/help"},   {C::whatsNew, "/changelog"}, {C::visitWebsite, ""},
            {C::privacyPolicy, "/privacy"}, {C::termsOfService, "/terms"}, {C::refundPolicy, "/refund"},
        };
        if (m_services.openUrl)
            m_services.openUrl(webPage(QString::fromLatin1(pages.at(command))));
        break;
    }
    case C::reportIssue:
        reportIssue();
        break;
    case C::acknowledgments:
        if (m_services.showAcknowledgments)
            m_services.showAcknowledgments();
        break;
    }
    updateEnabled();
}

void ShellCommands::reportIssue()
{
    if (!m_services.diagnosticsText || !m_services.openUrl)
        return;
    const QPointer<ShellCommands> guard(this);
    m_services.diagnosticsText([guard](const QString& text) {
        if (guard && guard->m_services.openUrl)
            guard->m_services.openUrl(mailLink(supportMailRecipient(), QStringLiteral("Kelvara bug report"), text));
    });
}

void ShellCommands::recover(QWidget* window)
{
    const QPointer<QWidget> parent(window);
    const QPointer<ShellCommands> guard(this);
    const double before = m_services.runStarted;
    const QString projects = AppSettings::shared().projectDirectory();
    // Listing, checking the writers' locks and moving a movie are file work: off the main thread.
    runInBackground(
        [before, projects]() -> Result<std::optional<QString>> {
            const auto movie = newestUnfinishedRecording(before);
            if (!movie)
                return std::optional<QString>();
            // A take that ended before its first picture was saved has nothing to show: an empty
            // project would only hide that.
            if (!movieHoldsPicture(*movie))
                return Error(ErrorKind::cutOff, tr("The unfinished recording “%1” holds no picture: the take ended before its first "
                                                   "picture was saved. There is nothing to recover.")
                                                    .arg(QFileInfo(*movie).fileName()));
            auto folder = recoverIntoProject(*movie, projects);
            if (!folder)
                return folder.error();
            return std::optional<QString>(*folder);
        },
        [guard, parent](Result<std::optional<QString>> outcome) {
            if (!guard)
                return;
            const ShellServices& services = guard->m_services;
            if (!outcome) {
                if (services.inform)
                    services.inform(parent, tr("Recovery failed"), outcome.error().message, true);
            } else if (!*outcome) {
                if (services.inform)
                    services.inform(parent, tr("No unfinished recordings"),
                                    tr("No recoverable recordings were found in the temporary folder."), false);
            } else if (services.openPath) {
                services.openPath(**outcome);
            }
        });
}

void ShellCommands::importPreset(QWidget* window)
{
    if (!m_services.choosePreset)
        return;
    // The window may go while the chooser is up.
    const QPointer<QWidget> parent(window);
    const auto chosen = m_services.choosePreset(window);
    if (!chosen)
        return;
    const auto imported = importPresetFile(*chosen, PresetManager::shared());
    if (!m_services.inform)
        return;
    if (imported)
        m_services.inform(parent, tr("Preset imported"), tr("'%1' has been added to your presets.").arg(*imported), false);
    else
        m_services.inform(parent, tr("Import failed"), imported.error().message, true);
}

std::vector<std::pair<QString, std::vector<QAction*>>> ShellCommands::shortcutGroups() const
{
    const auto pick = [this](std::initializer_list<ShellCommand> commands) {
        std::vector<QAction*> actions;
        for (const ShellCommand command : commands)
            actions.push_back(action(command));
        return actions;
    };
    return {
        {tr("Recording"), pick({C::recordDisplay, C::recordWindow, C::recordArea, C::teleprompter, C::toggleRecording})},
        {tr("Editing panels"), pick({C::panelScreen, C::panelBackground, C::panelCamera, C::panelAudio, C::panelZoom, C::panelCursor})},
        {tr("Help"), pick({C::help, C::keyboardShortcuts, C::settings, C::openProject, C::openLastProject})},
    };
}

} // namespace kelvara

#include "app/ShellWiring.h"

#include "core/MainThread.h"
#include "model/AppSettings.h"
#include "platform/system/Updater.h"
#include "platform/system/UserDefaults.h"
#include "platform/system/Workspace.h"
#include "ui/common/HeldModal.h"
#include "ui/editor/EditorOpening.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/shell/AcknowledgmentsWindow.h"
#include "ui/shell/DiagnosticsReport.h"
#include "ui/shell/HelpWindow.h"
#include "ui/shell/OpenDialogs.h"
#include "ui/shell/SettingsWindow.h"
#include "ui/shell/ShellFiles.h"
#include "ui/shell/UpdateChecker.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

namespace kelvara {

namespace {

// A moment after the first window, so the check never holds up the start.
constexpr int kAutomaticCheckDelayMs = 5000;

void collectDiagnostics(QObject* context, std::function<void(DiagnosticsReport)> done)
{
    const QPointer<QObject> guard(context);
    runInBackground([] { return DiagnosticsReport::collect(); },
                    [guard, done = std::move(done)](Result<DiagnosticsReport> report) {
                        if (guard && report)
                            done(*report);
                    });
}

} // namespace

ShellServices Shell::services(EditorWindowController& editor, std::function<void()> quit, double runStarted)
{
    ShellServices services;
    services.openPath = [&editor](const QString& path) { editor.openPath(path); };
    services.openMovie = [&editor](const QString& path) { editor.openVideoFile(path); };
    services.currentEditor = [&editor] { return editor.currentState(); };
    services.chooseProjectOrMovie = [](QWidget* parent) {
        return chooseProjectOrMovie(parent, AppSettings::shared().projectDirectory(), &isProjectFolderPath);
    };
    services.chooseMovie = [](QWidget* parent) {
        return chooseMovieFile(parent, QApplication::translate("Shell", "Choose a video file to create a project from"));
    };
    services.choosePreset = [](QWidget* parent) { return choosePresetFile(parent); };
    services.inform = [](QWidget* parent, const QString& title, const QString& text, bool warning) {
        HeldModal<QMessageBox> box(warning ? QMessageBox::Warning : QMessageBox::Information, title, title, QMessageBox::Ok, parent);
        box->setInformativeText(text);
        box->exec();
    };
    services.openUrl = [](const QUrl& url) { openWithDefaultApplication(url); };
    services.showFolder = [](const QString& folder) { openWithDefaultApplication(QUrl::fromLocalFile(folder)); };
    services.showSettings = [] { SettingsWindow::showShared(); };
    services.showAcknowledgments = [] { AcknowledgmentsWindow::showShared(); };
    services.diagnosticsText = [](std::function<void(QString)> done) {
        collectDiagnostics(qApp, [done = std::move(done)](const DiagnosticsReport& report) { done(report.text()); });
    };
    services.quit = std::move(quit);
    services.runStarted = runStarted;
    return services;
}

Shell::Shell(EditorWindowController& editor, std::function<void()> quit, std::function<void()> toggleTeleprompter,
             QObject* parent)
    : QObject(parent), m_editor(editor),
      m_updates(new UpdateChecker(UpdateChecker::standardFeed(), UpdateChecker::runningVersion(), this))
{
    ShellServices services = Shell::services(editor, std::move(quit), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    services.toggleTeleprompter = std::move(toggleTeleprompter);
    services.showHelp = [this](bool atShortcuts) {
        HelpWindow::showShared(atShortcuts, [this] {
            HelpServices help;
            help.actions = [this] {
                ActionGroups groups = m_commands->shortcutGroups();
                // The editor's own keys, from the actions of the open editor window.
                if (EditorWindow* window = m_editor.window()) {
                    std::vector<QAction*> actions;
                    for (QAction* action : window->actions())
                        actions.push_back(action);
                    groups.emplace_back(QApplication::translate("Shell", "Editor"), std::move(actions));
                }
                return groups;
            };
            help.openUrl = [](const QUrl& url) { openWithDefaultApplication(url); };
            help.collectDiagnostics = &collectDiagnostics;
            return help;
        });
    };
    m_commands = std::make_unique<ShellCommands>(std::move(services), m_updates);
    // A check the user asked for always answers; an automatic one speaks only of a newer version.
    connect(m_commands->action(ShellCommand::checkForUpdates), &QAction::triggered, this, [this] { m_userAskedForUpdate = true; });
    connect(m_updates, &UpdateChecker::finished, this, &Shell::updateChecked);
}

Shell::~Shell() = default;

void Shell::installMenuBar(QWidget* window, QAction* addZoomAction)
{
    if (!window || !window->layout())
        return;
    window->layout()->setMenuBar(m_commands->makeMenuBar(window, addZoomAction));
}

void Shell::editorWindowMade(EditorWindow* window)
{
    installMenuBar(window, window->action(EditorCommand::addZoomAtPlayhead));
}

void Shell::editorOpened()
{
    m_commands->updateEnabled();
}

void Shell::editorClosed()
{
    m_commands->updateEnabled();
}

void Shell::started(std::function<void()> offered)
{
    AppSettings::shared().reconcileLoginItem();
    if (UpdaterController::shared().automaticallyChecksForUpdates())
        QTimer::singleShot(kAutomaticCheckDelayMs, m_updates, [this] { m_updates->checkForUpdates(); });

    // A recording an earlier run left unfinished is offered first; nothing is ever removed. One
    // without a picture is not offered: the menu's recovery says why there is nothing in it.
    const QPointer<Shell> guard(this);
    const double runStarted = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    runInBackground(
        [runStarted] {
            auto movie = newestUnfinishedRecording(runStarted);
            return movie && movieHoldsPicture(*movie) ? movie : std::nullopt;
        },
                    [guard, offered = std::move(offered)](Result<std::optional<QString>> found) {
                        // The settings notice comes once the bar has read its own settings.
                        const auto answered = qScopeGuard([&] {
                            if (guard && offered)
                                offered();
                            if (guard)
                                guard->tellSettingsReset();
                        });
                        if (!guard || !found || !*found)
                            return;
                        HeldModal<QMessageBox> box(QMessageBox::Question, QApplication::translate("Shell", "Recover unfinished recording?"),
                                                   QApplication::translate("Shell", "A recording that did not finish was found."),
                                                   QMessageBox::NoButton, QApplication::activeWindow());
                        box->setInformativeText(QApplication::translate(
                            "Shell", "It can be opened as a new project now, or later from File › Recover unfinished recordings..."));
                        QPushButton* recover = box->addButton(QApplication::translate("Shell", "Recover"), QMessageBox::AcceptRole);
                        box->addButton(QApplication::translate("Shell", "Later"), QMessageBox::RejectRole);
                        box->setDefaultButton(recover);
                        box->exec();
                        if (guard && box && box->clickedButton() == recover)
                            guard->m_commands->run(ShellCommand::recoverUnfinishedRecordings, QApplication::activeWindow());
                    });
}

void Shell::tellSettingsReset()
{
    const UserDefaults::StartupNotice notice = UserDefaults::standard().takeStartupNotice();
    if (notice.isEmpty())
        return;
    // Told, not asked: nothing waits for the answer.
    auto* box = new QMessageBox(QMessageBox::Warning, notice.title, notice.title, QMessageBox::Ok, QApplication::activeWindow());
    box->setInformativeText(notice.text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("settingsResetNotice"));
    box->show();
}

void Shell::updateChecked(const UpdateCheckResult& result)
{
    const bool asked = std::exchange(m_userAskedForUpdate, false);
    // Told over the window in front, which may go while the box is up.
    const auto tell = [](QMessageBox::Icon icon, const QString& title, const QString& text) {
        HeldModal<QMessageBox> box(icon, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box->exec();
    };
    switch (result.kind) {
    case UpdateCheckResult::Kind::newer:
        tell(QMessageBox::Information, QApplication::translate("Shell", "A new version is available"),
             QApplication::translate("Shell", "Kelvara %1 is available (you have %2). Install it with your package manager.")
                 .arg(result.feed.version, UpdateChecker::runningVersion()));
        break;
    case UpdateCheckResult::Kind::upToDate:
        if (asked)
            tell(QMessageBox::Information, QApplication::translate("Shell", "Kelvara is up to date"),
                 QApplication::translate("Shell", "Kelvara %1 is the newest version.").arg(UpdateChecker::runningVersion()));
        break;
    case UpdateCheckResult::Kind::failed:
        if (asked)
            tell(QMessageBox::Warning, QApplication::translate("Shell", "Update check failed"), result.problem);
        break;
    }
}

} // namespace kelvara

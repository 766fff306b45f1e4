// The shell's windows: every settings tab, the help window, the acknowledgments, the diagnostics
// text and each menu of the menu bar.

#include "app/screenshots/ShotSupport.h"

#include "model/AppSettings.h"
#include "ui/shell/AcknowledgmentsWindow.h"
#include "ui/shell/DiagnosticsReport.h"
#include "ui/shell/HelpWindow.h"
#include "ui/shell/SettingsWindow.h"
#include "ui/common/WindowHelpers.h"
#include "ui/shell/ShellMenus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <memory>

namespace kelvara::shots {
namespace {

DiagnosticsReport demoReport()
{
    DiagnosticsReport::Probes probes = DiagnosticsReport::systemProbes();
    // The screenshot machine's own answers, but a fixed machine name.
    probes.machineModel = [] { return std::optional<QString>(QStringLiteral("Standard PC")); };
    return DiagnosticsReport::collect(probes);
}

bool settingsPage(const ShotContext& context)
{
    bool ok = true;
    SettingsServices services = SettingsServices::standard();
    SettingsWindow window(services);
    showAndActivate(&window);
    const std::pair<SettingsTab, const char*> tabs[] = {
        {SettingsTab::general, "settings-general.png"},
        {SettingsTab::recording, "settings-recording.png"},
        {SettingsTab::editing, "settings-editing.png"},
        {SettingsTab::quickExport, "settings-quick-export.png"},
    };
    for (const auto& [tab, name] : tabs) {
        window.selectTab(tab);
        settle(&window);
        ok &= save(context, window.grab(), QString::fromLatin1(name));
    }
    return ok;
}

bool helpPage(const ShotContext& context)
{
    bool ok = true;
    ShellCommands commands(ShellServices{}, nullptr);
    const DiagnosticsReport report = demoReport();
    HelpServices services;
    services.actions = [&commands] { return commands.shortcutGroups(); };
    services.collectDiagnostics = [report](QObject*, std::function<void(DiagnosticsReport)> done) { done(report); };
    HelpWindow window(services);
    showAndActivate(&window);
    settle(&window);
    ok &= save(context, window.grab(), QStringLiteral("help.png"));
    window.scrollToShortcuts(true);
    settle(&window);
    ok &= save(context, window.grab(), QStringLiteral("help-shortcuts.png"));

    // The diagnostics text as it is copied and mailed.
    QFile text(QDir(context.outputFolder).filePath(QStringLiteral("diagnostics.txt")));
    ok &= text.open(QIODevice::WriteOnly) && text.write(report.text().toUtf8()) > 0;
    QPlainTextEdit view;
    view.setReadOnly(true);
    view.setPlainText(report.text());
    view.resize(520, 260);
    showAndActivate(&view);
    settle(&view);
    ok &= save(context, view.grab(), QStringLiteral("diagnostics.png"));
    return ok;
}

bool acknowledgmentsPage(const ShotContext& context)
{
    const QString programDocs = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/kelvara"));
    AcknowledgmentsWindow window([programDocs] {
        return loadAcknowledgments(standardAcknowledgmentSources(QStringLiteral("/usr/share/doc"), programDocs));
    });
    showAndActivate(&window);
    bool loaded = false;
    QObject::connect(&window, &AcknowledgmentsWindow::loaded, &window, [&] { loaded = true; });
    for (int i = 0; i < 200 && !loaded; ++i)
        settle(&window);
    bool ok = save(context, window.grab(), QStringLiteral("acknowledgments.png"));
    window.list()->setCurrentRow(window.list()->count() > 1 ? 1 : 0);
    settle(&window);
    ok &= save(context, window.grab(), QStringLiteral("acknowledgments-library.png"));
    return ok;
}

bool menusPage(const ShotContext& context)
{
    bool ok = true;
    ShellCommands commands(ShellServices{}, nullptr);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QMenuBar* bar = commands.makeMenuBar(&window);
    layout->setMenuBar(bar);
    window.resize(640, 120);
    showAndActivate(&window);
    settle(&window);
    ok &= save(context, window.grab(), QStringLiteral("menu-bar.png"));
    int index = 0;
    for (QAction* top : bar->actions()) {
        QMenu* menu = top->menu();
        if (!menu)
            continue;
        menu->popup(window.mapToGlobal(bar->actionGeometry(top).bottomLeft()));
        settle(menu);
        ok &= save(context, menu->grab(), QStringLiteral("menu-%1-%2.png").arg(++index).arg(menu->title().remove(u'&').toLower()));
        menu->hide();
    }
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("shell-acknowledgments", acknowledgmentsPage);
KELVARA_SCREENSHOT_PAGE("shell-help", helpPage);
KELVARA_SCREENSHOT_PAGE("shell-menus", menusPage);
KELVARA_SCREENSHOT_PAGE("shell-settings", settingsPage);

} // namespace kelvara::shots

// The shell's windows: every settings tab, the help window, the acknowledgments, the diagnostics
// text, each menu of the menu bar, the recording bar's menu and the questions of a quit.

#include "app/screenshots/ShotSupport.h"

#include "model/AppSettings.h"
#include "recording/RecordingManager.h"
#include "ui/recording/RecordingBar.h"
#include "ui/shell/AcknowledgmentsWindow.h"
#include "ui/shell/DiagnosticsReport.h"
#include "ui/shell/HelpWindow.h"
#include "ui/shell/QuitFlow.h"
#include "ui/shell/SettingsWindow.h"
#include "ui/common/WindowHelpers.h"
#include "ui/shell/ShellMenus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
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
    AcknowledgmentsWindow window([programDocs] { return loadInstalledAcknowledgments(programDocs); });
    // The list is read on a worker, which may take seconds on a loaded machine: wait for it.
    bool loaded = false;
    QEventLoop waiting;
    QObject::connect(&window, &AcknowledgmentsWindow::loaded, &waiting, [&] {
        loaded = true;
        waiting.quit();
    });
    showAndActivate(&window);
    if (!loaded) {
        QTimer::singleShot(std::chrono::seconds(60), &waiting, &QEventLoop::quit);
        waiting.exec();
    }
    settle(&window);
    bool ok = loaded && save(context, window.grab(), QStringLiteral("acknowledgments.png"));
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

// The bar's menu button with the application's menus open, and what a quit asks.
bool quitPage(const ShotContext& context)
{
    bool ok = true;
    auto manager = RecordingManager::create(makeRecordingServices());
    RecordingBar bar(manager);
    ShellCommands commands(ShellServices{}, nullptr);
    bar.setApplicationMenu(commands.makeMenu(&bar));
    bar.show();
    QElapsedTimer waited;
    waited.start();
    while (!manager->selectedSource() && waited.elapsed() < 5000)
        settle(&bar);
    ok &= save(context, bar.grab(), QStringLiteral("recording-bar-with-menu-button.png"));
    auto* button = bar.findChild<QWidget*>(QStringLiteral("menu"));
    QMenu* menu = bar.applicationMenu();
    if (button && menu) {
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        settle(menu);
        ok &= waitUntilShownPainted(menu) && save(context, menu->grab(), QStringLiteral("recording-bar-menu.png"));
        const QList<QAction*> actions = menu->actions();
        const auto record = std::find_if(actions.begin(), actions.end(),
                                         [](QAction* a) { return a->menu() && a->text().remove(u'&') == QStringLiteral("Record"); });
        if (record != actions.end()) {
            QMenu* sub = (*record)->menu();
            sub->popup(menu->mapToGlobal(menu->actionGeometry(*record).topRight()));
            settle(sub);
            ok &= waitUntilShownPainted(sub) && save(context, sub->grab(), QStringLiteral("recording-bar-menu-record.png"));
            sub->hide();
        }
        menu->hide();
    }

    const std::pair<std::unique_ptr<QMessageBox>, const char*> questions[] = {
        {std::unique_ptr<QMessageBox>(makeQuitQuestion(nullptr, QuitQuestion::stopRecording)), "quit-while-recording.png"},
        {std::unique_ptr<QMessageBox>(makeQuitQuestion(nullptr, QuitQuestion::waitForFinishing)), "quit-while-finishing.png"},
        {std::unique_ptr<QMessageBox>(makeTakeNotKeptAlert(nullptr, Error(QStringLiteral("No space left on device")))),
         "quit-take-not-kept.png"},
    };
    for (const auto& [box, name] : questions) {
        box->show();
        settle(box.get());
        ok &= waitUntilShownPainted(box.get()) && save(context, box->grab(), QString::fromLatin1(name));
        box->hide();
    }

    // Asked from the bar, the question stands below it: the screen around both, frames included.
    // The bar is checked before the question shows, as the question's frame may lie over the
    // bar's transparent margin.
    const bool barShown = waitUntilShownPainted(&bar);
    std::unique_ptr<QMessageBox> asked(makeQuitQuestion(&bar, QuitQuestion::stopRecording));
    placeQuestionBeside(asked.get(), &bar);
    asked->show();
    settle(asked.get());
    if (barShown && waitUntilShownPainted(asked.get())) {
        const QRect around = bar.frameGeometry().united(asked->frameGeometry()).adjusted(-20, -20, 20, 20);
        ok &= save(context, bar.screen()->grabWindow(0, around.x(), around.y(), around.width(), around.height()),
                   QStringLiteral("quit-question-beside-bar.png"));
    } else {
        ok = false;
    }
    asked->hide();
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("shell-acknowledgments", acknowledgmentsPage);
KELVARA_SCREENSHOT_PAGE("shell-help", helpPage);
KELVARA_SCREENSHOT_PAGE("shell-menus", menusPage);
KELVARA_SCREENSHOT_PAGE("shell-quit", quitPage);
KELVARA_SCREENSHOT_PAGE("shell-settings", settingsPage);

} // namespace kelvara::shots

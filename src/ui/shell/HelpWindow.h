#pragma once

// The help window: what the application is, whether recording can reach the screen, microphone,
// camera and keys on this session, the shortcut table (made from the real actions, so it never
// disagrees with them), links to the documentation and support, and the diagnostics to copy.

#include "ui/shell/DiagnosticsReport.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QScrollArea;
class QUrl;

namespace kelvara {

struct ShortcutRow {
    QString label;
    QString keys;
    bool operator==(const ShortcutRow&) const = default;
};
struct ShortcutGroup {
    QString title;
    std::vector<ShortcutRow> rows;
    bool operator==(const ShortcutGroup&) const = default;
};
using ActionGroups = std::vector<std::pair<QString, std::vector<QAction*>>>;

// One row per action that has a key (its first key as the user reads it), titled by the action's
// text without mnemonics or trailing dots; groups left without rows are dropped.
std::vector<ShortcutGroup> shortcutTable(const ActionGroups& groups);

struct HelpServices {
    // The action groups at the moment the window is built.
    std::function<ActionGroups()> actions;
    std::function<void(const QUrl& url)> openUrl;
    // Collects a report off the main thread and hands it back on it.
    std::function<void(QObject* context, std::function<void(DiagnosticsReport)> done)> collectDiagnostics;
};

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(HelpServices services, QWidget* parent = nullptr);

    void scrollToShortcuts(bool shortcuts);
    const std::optional<DiagnosticsReport>& diagnostics() const { return m_report; }
    void refreshDiagnostics();
    QPushButton* copyButton() const { return m_copy; }
    QWidget* shortcutsSection() const { return m_shortcuts; }
    QScrollArea* scrollArea() const { return m_scroll; }

    // Brings the help window forward at the top or at the shortcuts, or builds a new one.
    static HelpWindow* showShared(bool atShortcuts, const std::function<HelpServices()>& services);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showReport(const DiagnosticsReport& report);

    HelpServices m_services;
    std::optional<DiagnosticsReport> m_report;
    QScrollArea* m_scroll;
    QWidget* m_shortcuts = nullptr;
    QPushButton* m_copy = nullptr;
    QLabel* m_footer = nullptr;
    std::vector<std::pair<QLabel*, HelpPermissionStatus DiagnosticsReport::*>> m_badges;
    int m_copyTicket = 0;
};

} // namespace kelvara

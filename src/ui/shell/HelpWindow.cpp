#include "ui/shell/HelpWindow.h"

#include "ui/common/Palette.h"
#include "ui/common/Rows.h"
#include "ui/common/WindowHelpers.h"
#include "ui/shell/ShellLinks.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvara {

namespace {

constexpr QSize kHelpSize{580, 680};
constexpr int kCopiedMs = 1800;

QLabel* text(const QString& content, int size, QFont::Weight weight, double opacity, QWidget* parent)
{
    auto* label = new QLabel(content, parent);
    label->setFont(uiFont(size, weight));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, palette::white(opacity));
    label->setPalette(colours);
    return label;
}

class HelpCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(palette::white(0.04));
        painter.setPen(QPen(palette::white(0.08), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

QColor statusColour(HelpPermissionStatus status)
{
    switch (status) {
    case HelpPermissionStatus::granted:
        return palette::green();
    case HelpPermissionStatus::denied:
        return palette::red();
    case HelpPermissionStatus::notDetermined:
        break;
    }
    return palette::grey();
}

// The status word on a capsule of its colour.
class Badge : public QLabel {
public:
    explicit Badge(QWidget* parent) : QLabel(parent)
    {
        setFont(uiFont(11, QFont::Medium));
        setContentsMargins(8, 3, 8, 3);
    }
    void setStatus(std::optional<HelpPermissionStatus> status)
    {
        m_colour = status ? statusColour(*status) : palette::white(0.4);
        setText(status ? badgeWord(*status) : HelpWindow::tr("Checking…"));
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, m_colour);
        setPalette(colours);
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_colour;
        fill.setAlphaF(0.18);
        QColor line = m_colour;
        line.setAlphaF(0.5);
        painter.setBrush(fill);
        painter.setPen(QPen(line, 0.5));
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor m_colour = palette::white(0.4);
};

QString withoutMnemonicsAndDots(QString title)
{
    title.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    title.replace(QStringLiteral("&&"), QStringLiteral("&"));
    while (title.endsWith(u'.') || title.endsWith(QChar(0x2026)))
        title.chop(1);
    return title;
}

} // namespace

std::vector<ShortcutGroup> shortcutTable(const ActionGroups& groups)
{
    std::vector<ShortcutGroup> table;
    for (const auto& [title, actions] : groups) {
        ShortcutGroup group{title, {}};
        for (const QAction* action : actions) {
            if (!action || action->shortcut().isEmpty())
                continue;
            group.rows.push_back({withoutMnemonicsAndDots(action->text()), action->shortcut().toString(QKeySequence::NativeText)});
        }
        if (!group.rows.empty())
            table.push_back(std::move(group));
    }
    return table;
}

HelpWindow::HelpWindow(HelpServices services, QWidget* parent) : QWidget(parent, Qt::Window), m_services(std::move(services))
{
    setWindowTitle(tr("Kelvara Help"));
    setFixedSize(kHelpSize);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);

    // Header.
    auto* header = new QWidget(content);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(16);
    auto* icon = new QLabel(header);
    const QIcon appIcon = QApplication::windowIcon();
    if (!appIcon.isNull())
        icon->setPixmap(appIcon.pixmap(64, 64));
    icon->setFixedSize(64, 64);
    icon->setVisible(!appIcon.isNull());
    headerRow->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(text(QStringLiteral("Kelvara"), 22, QFont::DemiBold, 1.0, header));
    m_footer = text(QString(), 11, QFont::Normal, 0.5, this);
    auto* version = text(QString(), 12, QFont::Normal, 0.5, header);
    version->setObjectName(QStringLiteral("version"));
    titles->addWidget(version);
    titles->addWidget(text(tr("Beautiful screen recordings, made simple."), 13, QFont::Normal, 0.5, header));
    headerRow->addLayout(titles, 1);
    column->addWidget(header);

    // What recording can reach on this session.
    auto* permissions = new QVBoxLayout;
    permissions->setSpacing(12);
    permissions->addWidget(text(tr("Permissions"), 15, QFont::DemiBold, 1.0, content));
    auto* card = new HelpCard(content);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(12, 4, 12, 4);
    rows->setSpacing(0);
    const std::pair<QString, HelpPermissionStatus DiagnosticsReport::*> items[] = {
        {tr("Screen Capture"), &DiagnosticsReport::screenRecording},
        {tr("Microphone"), &DiagnosticsReport::microphone},
        {tr("Camera"), &DiagnosticsReport::camera},
        {tr("Key Capture"), &DiagnosticsReport::inputMonitoring},
    };
    for (const auto& [label, field] : items) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 10, 0, 10);
        row->setSpacing(12);
        row->addWidget(text(label, 13, QFont::Normal, 1.0, card));
        row->addStretch(1);
        auto* badge = new Badge(card);
        badge->setStatus(std::nullopt);
        row->addWidget(badge);
        rows->addLayout(row);
        m_badges.emplace_back(badge, field);
    }
    permissions->addWidget(card);
    column->addLayout(permissions);

    // Essential shortcuts, from the actions themselves.
    m_shortcuts = new QWidget(content);
    m_shortcuts->setObjectName(QStringLiteral("shortcuts"));
    auto* shortcuts = new QVBoxLayout(m_shortcuts);
    shortcuts->setContentsMargins(0, 0, 0, 0);
    shortcuts->setSpacing(12);
    shortcuts->addWidget(text(tr("Essential shortcuts"), 15, QFont::DemiBold, 1.0, m_shortcuts));
    auto* table = new HelpCard(m_shortcuts);
    table->setObjectName(QStringLiteral("shortcutTable"));
    auto* groups = new QVBoxLayout(table);
    groups->setContentsMargins(14, 14, 14, 14);
    groups->setSpacing(16);
    for (const ShortcutGroup& group : shortcutTable(m_services.actions ? m_services.actions() : ActionGroups{})) {
        auto* title = text(group.title.toUpper(), 10, QFont::DemiBold, 0.5, table);
        groups->addWidget(title);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(6);
        for (size_t i = 0; i < group.rows.size(); ++i) {
            auto* cell = new QHBoxLayout;
            cell->addWidget(text(group.rows[i].label, 12, QFont::Normal, 1.0, table));
            cell->addStretch(1);
            cell->addSpacing(8);
            auto* chip = text(group.rows[i].keys, 11, QFont::Normal, 0.6, table);
            chip->setFont(uiFont(11, QFont::Normal, true));
            chip->setContentsMargins(6, 2, 6, 2);
            chip->setAutoFillBackground(true);
            QPalette colours = chip->palette();
            colours.setColor(QPalette::Window, palette::white(0.08));
            chip->setPalette(colours);
            cell->addWidget(chip);
            grid->addLayout(cell, int(i / 2), int(i % 2));
        }
        groups->addLayout(grid);
    }
    shortcuts->addWidget(table);
    auto* all = new QPushButton(tr("See all shortcuts ↗"), m_shortcuts);
    all->setFlat(true);
    all->setFont(uiFont(12));
    connect(all, &QPushButton::clicked, this, [this] {
        if (m_services.openUrl)
            m_services.openUrl(webPage(QStringLiteral("/help/shortcuts")));
    });
    shortcuts->addWidget(all, 0, Qt::AlignLeft);
    column->addWidget(m_shortcuts);

    // Resources.
    auto* resources = new QVBoxLayout;
    resources->setSpacing(12);
    resources->addWidget(text(tr("Resources"), 15, QFont::DemiBold, 1.0, content));
    auto* buttons = new QGridLayout;
    buttons->setSpacing(8);
    const std::pair<QString, std::function<QUrl()>> links[] = {
        {tr("Full Documentation"), [] { return webPage(QStringLiteral("/help")); }},
        {tr("What’s New"), [] { return webPage(QStringLiteral("/changelog")); }},
        {tr("Contact Support"),
         [this] {
             return mailLink(supportMailRecipient(), QStringLiteral("Kelvara support"), m_report ? m_report->text() : QString());
         }},
        {tr("Visit Website"), [] { return webPage(); }},
    };
    int index = 0;
    for (const auto& [title, url] : links) {
        auto* button = new QPushButton(title, content);
        button->setObjectName(title);
        connect(button, &QPushButton::clicked, this, [this, url] {
            if (m_services.openUrl)
                m_services.openUrl(url());
        });
        buttons->addWidget(button, index / 2, index % 2);
        ++index;
    }
    resources->addLayout(buttons);
    column->addLayout(resources);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(12);
    m_copy = new QPushButton(tr("Copy Diagnostics"), content);
    m_copy->setObjectName(QStringLiteral("copyDiagnostics"));
    m_copy->setEnabled(false);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (!m_report)
            return;
        QGuiApplication::clipboard()->setText(m_report->text());
        m_copy->setText(tr("Copied!"));
        const int ticket = ++m_copyTicket;
        QTimer::singleShot(kCopiedMs, this, [this, ticket] {
            if (ticket == m_copyTicket)
                m_copy->setText(tr("Copy Diagnostics"));
        });
    });
    footer->addWidget(m_copy);
    m_footer->setParent(content);
    // The system's own words can be long: they wrap, and never widen the fixed-size window.
    m_footer->setWordWrap(true);
    m_footer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_footer->setMinimumWidth(1);
    footer->addWidget(m_footer, 1);
    column->addLayout(footer);
    column->addStretch(1);
    m_scroll->setWidget(content);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Back from the system's settings: what changed there shows at once.
        if (state == Qt::ApplicationActive)
            refreshDiagnostics();
    });
    refreshDiagnostics();
}

void HelpWindow::refreshDiagnostics()
{
    if (!m_services.collectDiagnostics)
        return;
    m_services.collectDiagnostics(this, [this](DiagnosticsReport report) { showReport(report); });
}

void HelpWindow::showReport(const DiagnosticsReport& report)
{
    m_report = report;
    for (const auto& [badge, field] : m_badges)
        static_cast<Badge*>(badge)->setStatus(report.*field);
    const QString version = QStringLiteral("v%1 (%2)").arg(report.appVersion, report.buildNumber);
    if (auto* label = findChild<QLabel*>(QStringLiteral("version")))
        label->setText(version);
    QString footer = version + QStringLiteral(" · ") + report.systemVersion;
    if (!report.sessionType.isEmpty())
        footer += QStringLiteral(" · ") + report.sessionType;
    if (report.screenCastPortal)
        footer += QStringLiteral(" · screen-cast portal ") + *report.screenCastPortal;
    m_footer->setText(footer);
    m_copy->setEnabled(true);
}

void HelpWindow::scrollToShortcuts(bool shortcuts)
{
    // Laid out first, so the section's place is known.
    m_scroll->widget()->adjustSize();
    m_scroll->verticalScrollBar()->setValue(shortcuts ? m_shortcuts->y() : 0);
}

void HelpWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::windowBackground());
}

HelpWindow* HelpWindow::showShared(bool atShortcuts, const std::function<HelpServices()>& services)
{
    static QPointer<HelpWindow> shared;
    if (!shared || !shared->isVisible()) {
        if (shared)
            shared->deleteLater();
        shared = new HelpWindow(services());
        prepareSharedWindow(shared, kHelpSize);
    }
    showAndActivate(shared);
    shared->scrollToShortcuts(atShortcuts);
    return shared;
}

} // namespace kelvara

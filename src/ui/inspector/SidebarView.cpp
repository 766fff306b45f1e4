#include "ui/inspector/SidebarView.h"

#include "editor/EditorState.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolTip>

#include <utility>

namespace kelvara {

namespace {

constexpr int kRailTopPadding = 6;
constexpr int kRailSpacing = 2;

int panelIndex(EditorPanel panel)
{
    return static_cast<int>(panel);
}

} // namespace

const std::array<EditorPanelInfo, kEditorPanelCount>& editorPanels()
{
    static const std::array<EditorPanelInfo, kEditorPanelCount> panels{{
        {EditorPanel::screen, "Screen", "rectangle.inset.filled"},
        {EditorPanel::background, "Background", "photo"},
        {EditorPanel::text, "Text", "textformat"},
        {EditorPanel::annotations, "Annotations", "pencil.tip.crop.circle"},
        {EditorPanel::effects, "Effects", "wand.and.stars"},
        {EditorPanel::webcam, "Webcam", "person.crop.square"},
        {EditorPanel::audio, "Audio", "speaker.wave.2"},
        {EditorPanel::zoom, "Zoom", "command"},
        {EditorPanel::cursor, "Cursor", "cursorarrow.and.square.on.square.dashed"},
        {EditorPanel::sounds, "Sounds", "music.note"},
        {EditorPanel::media, "Media", "tray.full"},
    }};
    return panels;
}

QRect tabButtonRect(int index)
{
    const int x = (metrics::tabRailWidth - metrics::tabButtonWidth) / 2;
    const int y = kRailTopPadding + index * (metrics::tabButtonHeight + kRailSpacing);
    return {x, y, metrics::tabButtonWidth, metrics::tabButtonHeight};
}

std::optional<EditorPanel> tabRailHit(QPoint point)
{
    for (int i = 0; i < kEditorPanelCount; ++i) {
        if (tabButtonRect(i).contains(point))
            return editorPanels()[static_cast<std::size_t>(i)].panel;
    }
    return std::nullopt;
}

TabRail::TabRail(std::weak_ptr<EditorState> state, QWidget* parent)
    : QWidget(parent), m_state(std::move(state)), m_fade(new SelectionFade(this, 120))
{
    setFixedWidth(metrics::tabRailWidth);
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (auto model = m_state.lock()) {
        auto follow = [this] {
            if (auto m = m_state.lock())
                m_fade->follow(panelIndex(m->activePanel()));
        };
        observeWhileAlive(model->activePanel, this, follow);
        follow();
    }
}

QSize TabRail::sizeHint() const
{
    return {metrics::tabRailWidth, tabButtonRect(kEditorPanelCount - 1).bottom() + 1 + kRailTopPadding};
}

void TabRail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette::tabRailBackground());
    for (int i = 0; i < kEditorPanelCount; ++i) {
        const auto& info = editorPanels()[static_cast<std::size_t>(i)];
        const QRectF button = tabButtonRect(i);
        // The highlight, the symbol's brightness and the marker pass from tab to tab together.
        const double active = m_fade->amount(i);
        if (active > 0) {
            QPainterPath highlight;
            highlight.addRoundedRect(button, 6, 6);
            p.fillPath(highlight, palette::white(0.08 * active));
        }
        paintSymbol(p, button, QString::fromLatin1(info.symbol), 16, palette::white(0.3 + 0.6 * active));
        if (active > 0) {
            const QRectF marker(button.left() - 1, button.center().y() - 7, 2, 14);
            QColor accent = palette::accent();
            accent.setAlphaF(float(accent.alphaF() * active));
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            p.drawRoundedRect(marker, 1, 1);
        }
    }
}

void TabRail::mousePressEvent(QMouseEvent* event)
{
    const auto hit = tabRailHit(event->position().toPoint());
    auto model = m_state.lock();
    if (!hit || !model || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // An equal value stores silently, so clicking the active tab notifies nobody.
    const SelectionFade::ClickedChange clicked;
    model->showPanel(*hit);
}

bool TabRail::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto hit = tabRailHit(help->pos()))
            QToolTip::showText(help->globalPos(), QString::fromLatin1(editorPanels()[panelIndex(*hit)].title), this,
                               tabButtonRect(panelIndex(*hit)));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

SidebarView::SidebarView(const std::shared_ptr<EditorState>& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_rail(new TabRail(state, this)), m_scroll(new QScrollArea(this)),
      m_title(new QLabel(this))
{
    setFixedWidth(metrics::sidebarWidth);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, palette::editorBackground());
    setPalette(background);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_rail);
    auto* divider = new QWidget(this);
    divider->setFixedWidth(metrics::ruleThickness);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, palette::white(0.05));
    divider->setPalette(dividerPalette);
    row->addWidget(divider);
    row->addWidget(m_scroll, 1);

    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 6, 0, 16);
    column->setSpacing(0);
    m_title->setFont(uiFont(13, QFont::DemiBold));
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, palette::titleText());
    m_title->setPalette(titlePalette);
    m_title->setContentsMargins(10, 0, 10, 4);
    column->addWidget(m_title);
    m_panels = new QVBoxLayout;
    m_panels->setContentsMargins(8, 0, 8, 0);
    m_panels->setSpacing(0);
    column->addLayout(m_panels);
    column->addStretch(1);
    m_scroll->setWidget(content);
    m_scroll->viewport()->setAutoFillBackground(false);

    for (int i = 0; i < kEditorPanelCount; ++i) {
        auto* placeholder = new QWidget(content);
        placeholder->setObjectName(QStringLiteral("placeholder"));
        m_panelWidgets[static_cast<std::size_t>(i)] = placeholder;
        m_panels->addWidget(placeholder);
        placeholder->hide();
    }
    if (auto model = m_state.lock())
        observeWhileAlive(model->activePanel, this, [this] { showActivePanel(); });
    showActivePanel();
}

void SidebarView::setPanel(EditorPanel panel, QWidget* content)
{
    const auto index = static_cast<std::size_t>(panelIndex(panel));
    m_makers[index] = nullptr;
    QWidget* old = m_panelWidgets[index];
    // The layout hands back the placeholder's item, which is ours to delete.
    delete m_panels->replaceWidget(old, content);
    m_panelWidgets[index] = content;
    delete old;
    showActivePanel();
}

void SidebarView::setPanel(EditorPanel panel, std::function<QWidget*()> make)
{
    m_makers[static_cast<std::size_t>(panelIndex(panel))] = std::move(make);
    showActivePanel();
}

QWidget* SidebarView::panel(EditorPanel panel)
{
    const auto index = static_cast<std::size_t>(panelIndex(panel));
    if (auto make = std::exchange(m_makers[index], nullptr))
        setPanel(panel, make());
    return m_panelWidgets[index];
}

QString SidebarView::title() const { return m_title->text(); }

void SidebarView::showActivePanel()
{
    auto model = m_state.lock();
    const EditorPanel active = model ? model->activePanel() : EditorPanel::screen;
    // The title is the panel's own name, not looked up for translation.
    m_title->setText(QString::fromLatin1(editorPanels()[panelIndex(active)].title));
    if (m_makers[static_cast<std::size_t>(panelIndex(active))]) {
        panel(active);
        return;
    }
    for (int i = 0; i < kEditorPanelCount; ++i)
        m_panelWidgets[static_cast<std::size_t>(i)]->setVisible(i == panelIndex(active));
}

} // namespace kelvara

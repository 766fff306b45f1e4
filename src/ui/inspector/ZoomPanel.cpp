#include "ui/inspector/ZoomPanel.h"

#include "editor/EditorState.h"
#include "ui/common/Card.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/inspector/CanvasBindings.h"
#include "ui/inspector/CanvasPanelRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvara {

namespace {

QWidget* readOnlyRow(const QString& label, QLabel*& value, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeText(label, 10, QFont::Normal, palette::white(0.35), row));
    layout->addStretch(1);
    value = makeText(QString(), 10, QFont::Normal, palette::white(0.55), row, true);
    layout->addWidget(value);
    return row;
}

} // namespace

ZoomPanel::ZoomPanel(std::shared_ptr<EditorState> state, QWidget* parent) : QWidget(parent), m_state(std::move(state))
{
    QVBoxLayout* panel = makeCardStack(this);
    EditorState& s = *m_state;

    addStackedCard(panel, m_cards[0])
        ->addWidget(m_autoZoom = boundToggleRow(s, &EditorState::autoZoom, tr("Auto Zoom on Click"), this));

    // The selected region's editor.
    auto* region = addStackedCard(panel, m_cards[1]);
    m_regionCard = m_cards[1];
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* scope = makeText(QString(), 10, QFont::Normal, palette::accent(), this);
    scope->setPixmap(symbolPixmap(QStringLiteral("scope"), {10, 10}, palette::accent(0.9),
                                  devicePixelRatioF()));
    header->addWidget(scope);
    header->addWidget(makeSectionHeader(tr("Selected Region"), this));
    header->addStretch(1);
    auto* remove = new QToolButton(this);
    remove->setAutoRaise(true);
    remove->setIcon(QIcon(symbolPixmap(QStringLiteral("trash"), {10, 10}, palette::red(0.7),
                                       devicePixelRatioF())));
    remove->setToolTip(tr("Delete region"));
    remove->setCursor(Qt::PointingHandCursor);
    m_delete = remove;
    header->addWidget(remove);
    region->addLayout(header);
    connect(remove, &QToolButton::clicked, this, [this] {
        if (shownRegion())
            m_state->deleteSelectedZoomRegion();
    });
    m_regionLevel = new SliderGroup(tr("Zoom"), 1.1, 6.0, this);
    region->addWidget(m_regionLevel);
    connect(m_regionLevel->slider(), &DoubleSlider::doubleValueChanged, this, [this](double level) {
        if (const auto index = shownRegion())
            m_state->setZoomRegionLevel(*index, level);
    });
    // A drag of the level is one undo step.
    connect(m_regionLevel->slider(), &QSlider::sliderPressed, this, [this] {
        if (!m_levelGesture && shownRegion()) {
            m_levelGesture = true;
            m_state->beginUndoableGesture();
        }
    });
    connect(m_regionLevel->slider(), &QSlider::sliderReleased, this, [this] {
        if (m_levelGesture) {
            m_levelGesture = false;
            m_state->endUndoableGesture();
        }
    });
    region->addWidget(readOnlyRow(tr("Duration"), m_duration, this));
    region->addWidget(readOnlyRow(tr("Center"), m_centre, this));

    auto* level = addStackedCard(panel, m_cards[2]);
    level->addWidget(makeSectionHeader(tr("Default Level"), this));
    m_defaultLevel = boundSliderGroup(s, &EditorState::zoomLevel, tr("Zoom"), 1.2, 6.0,
                                      [](double v) { return fixedText(v, 1) + QLatin1Char('x'); }, this);
    level->addWidget(m_defaultLevel);
    auto* help = makeText(tr("Used for new zoom regions. Edit individual regions above or via right-click."), 9,
                          QFont::Normal, palette::white(0.3), this);
    help->setWordWrap(true);
    level->addWidget(help);
    FlatButtonLook applyLook;
    applyLook.fill = 0.05;
    applyLook.border = 0;
    applyLook.borderWidth = 0.01;
    applyLook.radius = 5;
    applyLook.paddingY = 5;
    applyLook.textSize = 10;
    applyLook.text = palette::white(0.55);
    m_applyAll = new FlatButton(QString(), tr("Apply to All Regions"), applyLook, this);
    level->addWidget(m_applyAll);
    connect(m_applyAll, &QAbstractButton::clicked, this, [this] {
        const int count = int(m_state->zoomRegions().size());
        if (count == 0)
            return;
        // One click, one undo step for every region it changes.
        m_state->beginUndoableGesture();
        for (int i = 0; i < count; ++i)
            m_state->setZoomRegionLevel(i, m_state->zoomLevel());
        m_state->endUndoableGesture();
    });

    auto* animation = addStackedCard(panel, m_cards[3]);
    animation->addWidget(m_animated = boundToggleRow(s, &EditorState::zoomAnimated, tr("Animated Zoom"), this));
    animation->addWidget(cardDivider(this));
    animation->addWidget(m_glide = boundToggleRow(s, &EditorState::glideEnabled, tr("Glide Effect"), this));
    m_glideSpeed = boundSliderGroup(s, &EditorState::glideSpeed, tr("Speed"), 0.1, 1.0, [](double v) { return fixedText(v, 1); }, this);
    animation->addWidget(m_glideSpeed);

    auto* regions = addStackedCard(panel, m_cards[4]);
    regions->addWidget(makeSectionHeader(tr("Zoom Regions"), this));
    m_count = makeText(QString(), 10, QFont::Medium, palette::white(0.35), this);
    regions->addWidget(m_count);
    FlatButtonLook addLook;
    addLook.fillColour = palette::accent(0.08);
    addLook.borderColour = palette::accent(0.15);
    addLook.text = palette::accent(0.8);
    addLook.symbolSide = 10;
    m_add = new FlatButton(QStringLiteral("plus.circle.fill"), tr("Add Zoom at Current Time"), addLook, this);
    regions->addWidget(m_add);
    connect(m_add, &QAbstractButton::clicked, this, [this] { m_state->addZoomRegionAtPlayhead(); });

    observeWhileAlive(s.autoZoom, this, [this] { fill(); });
    observeWhileAlive(s.zoomRegions, this, [this] { fill(); });
    observeWhileAlive(s.selectedZoomIndex, this, [this] { fill(); });
    observeWhileAlive(s.glideEnabled, this, [this] { fill(); });
    observeWhileAlive(s.cursorEvents, this, [this] { fill(); });
    fill();
}

std::optional<int> ZoomPanel::shownRegion() const
{
    const auto index = m_state->selectedZoomIndex();
    if (!m_state->autoZoom() || !index || *index < 0 || std::size_t(*index) >= m_state->zoomRegions().size())
        return std::nullopt;
    return index;
}

void ZoomPanel::fill()
{
    const EditorState& s = *m_state;
    const bool on = s.autoZoom();
    for (int i = 1; i < 5; ++i)
        m_cards[i]->setVisible(on);
    const auto index = shownRegion();
    m_regionCard->setVisible(index.has_value());
    if (index) {
        const ZoomRegion& r = s.zoomRegions()[std::size_t(*index)];
        const QSignalBlocker blocker(m_regionLevel->slider());
        m_regionLevel->slider()->setDoubleValue(r.zoomLevel);
        m_regionLevel->row()->setValueText(fixedText(r.zoomLevel, 2) + QLatin1Char('x'));
        m_duration->setText(fixedText(r.endTime - r.startTime, 2) + QLatin1Char('s'));
        m_centre->setText(QStringLiteral("(%1, %2)").arg(fixedText(r.centerX, 2), fixedText(r.centerY, 2)));
    }
    m_applyAll->setEnabled(!s.zoomRegions().empty());
    m_glideSpeed->setVisible(s.glideEnabled());
    const auto clicks = std::count_if(s.cursorEvents().begin(), s.cursorEvents().end(),
                                      [](const CursorEvent& e) { return e.isClick; });
    m_count->setText(zoomCountText(qsizetype(s.zoomRegions().size()), qsizetype(clicks)));
}

} // namespace kelvara

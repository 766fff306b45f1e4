#include "ui/inspector/CursorPanel.h"

#include "editor/EditorState.h"
#include "ui/common/Card.h"
#include "ui/common/ColorWell.h"
#include "ui/common/Palette.h"
#include "ui/inspector/CanvasBindings.h"
#include "ui/inspector/CanvasPanelRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvara {

CursorPanel::CursorPanel(std::shared_ptr<EditorState> state, QWidget* parent) : QWidget(parent), m_state(std::move(state))
{
    QVBoxLayout* panel = makeCardStack(this);
    EditorState& s = *m_state;

    addStackedCard(panel, m_cards[0])->addWidget(m_show = boundToggleRow(s, &EditorState::cursorEnabled, tr("Show Cursor"), this));

    auto* sizeCard = addStackedCard(panel, m_cards[1]);
    m_size = boundSliderGroup(s, &EditorState::cursorSize, tr("Size"), 1, 7, [](double v) { return fixedText(v, 1) + QLatin1Char('x'); },
                              this);
    sizeCard->addWidget(m_size);
    sizeCard->addWidget(cardDivider(this));
    sizeCard->addWidget(m_smoothing = boundToggleRow(s, &EditorState::cursorSmoothing, tr("Smooth Movement"), this));

    auto* clickCard = addStackedCard(panel, m_cards[2]);
    clickCard->addWidget(m_highlight = boundToggleRow(s, &EditorState::cursorHighlight, tr("Highlight on Click"), this));
    m_colourRow = new QWidget(this);
    auto* colourLayout = new QHBoxLayout(m_colourRow);
    colourLayout->setContentsMargins(0, 0, 0, 0);
    colourLayout->addWidget(makeText(tr("Color"), 11, QFont::Medium, palette::labelText(), m_colourRow));
    colourLayout->addStretch(1);
    m_colour = new ColorWell(m_colourRow);
    colourLayout->addWidget(m_colour);
    bindProperty(s.cursorHighlightColor, m_colour, [this](const QColor& c) { m_colour->setColor(c); });
    connect(m_colour, &ColorWell::colorPicked, this, [this](const QColor& c) { m_state->setSetting(&EditorState::cursorHighlightColor, c); });
    clickCard->addWidget(m_colourRow);
    clickCard->addWidget(cardDivider(this));
    clickCard->addWidget(m_press = boundToggleRow(s, &EditorState::cursorPressEffect, tr("Cursor Press Effect"), this));

    addStackedCard(panel, m_cards[3])
        ->addWidget(m_autoHide = boundToggleRow(s, &EditorState::autoHideCursor, tr("Auto-hide when Static"), this));

    auto showRows = [this] {
        const bool enabled = m_state->cursorEnabled();
        for (int i = 1; i < 4; ++i)
            m_cards[i]->setVisible(enabled);
        m_colourRow->setVisible(m_state->cursorHighlight());
    };
    observeWhileAlive(s.cursorEnabled, this, showRows);
    observeWhileAlive(s.cursorHighlight, this, showRows);
    showRows();
}

} // namespace kelvara

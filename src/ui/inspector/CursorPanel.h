#pragma once

// The Cursor panel: whether and how the recorded pointer is drawn. Built once; the cards and the
// colour row are shown and hidden as the switches change.

#include <QWidget>

#include <memory>

namespace kelvara {

class ColorWell;
class EditorState;
class SliderGroup;
class ToggleRow;

class CursorPanel : public QWidget {
    Q_OBJECT
public:
    explicit CursorPanel(std::shared_ptr<EditorState> state, QWidget* parent = nullptr);

    ToggleRow* showCursor() const { return m_show; }
    SliderGroup* size() const { return m_size; }
    ToggleRow* smoothing() const { return m_smoothing; }
    ToggleRow* highlight() const { return m_highlight; }
    QWidget* colourRow() const { return m_colourRow; }
    ColorWell* colourWell() const { return m_colour; }
    ToggleRow* pressEffect() const { return m_press; }
    ToggleRow* autoHide() const { return m_autoHide; }
    // Cards 2 to 4, shown while the pointer is drawn.
    QWidget* card(int index) const { return m_cards[index]; }

private:
    std::shared_ptr<EditorState> m_state;
    ToggleRow* m_show;
    SliderGroup* m_size;
    ToggleRow* m_smoothing;
    ToggleRow* m_highlight;
    QWidget* m_colourRow;
    ColorWell* m_colour;
    ToggleRow* m_press;
    ToggleRow* m_autoHide;
    QWidget* m_cards[4] = {};
};

} // namespace kelvara

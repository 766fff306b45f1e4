#pragma once

// The Zoom panel: automatic zooms, the level of new regions, animation and glide, the count of
// regions and clicks, and an editor for the region selected on the timeline. Built once; cards
// and rows are shown and hidden as the model changes.

#include <QWidget>

#include <memory>

class QLabel;

namespace kelvara {

class EditorState;
class FlatButton;
class SliderGroup;
class ToggleRow;

class ZoomPanel : public QWidget {
    Q_OBJECT
public:
    explicit ZoomPanel(std::shared_ptr<EditorState> state, QWidget* parent = nullptr);

    ToggleRow* autoZoom() const { return m_autoZoom; }
    QWidget* regionCard() const { return m_regionCard; }
    SliderGroup* regionLevel() const { return m_regionLevel; }
    QLabel* regionDuration() const { return m_duration; }
    QLabel* regionCentre() const { return m_centre; }
    QWidget* deleteButton() const { return m_delete; }
    SliderGroup* defaultLevel() const { return m_defaultLevel; }
    FlatButton* applyToAll() const { return m_applyAll; }
    ToggleRow* animated() const { return m_animated; }
    ToggleRow* glide() const { return m_glide; }
    SliderGroup* glideSpeed() const { return m_glideSpeed; }
    QLabel* countLine() const { return m_count; }
    FlatButton* addButton() const { return m_add; }
    QWidget* card(int index) const { return m_cards[index]; }

private:
    void fill();
    std::optional<int> shownRegion() const;

    std::shared_ptr<EditorState> m_state;
    ToggleRow* m_autoZoom = nullptr;
    QWidget* m_regionCard = nullptr;
    SliderGroup* m_regionLevel = nullptr;
    QLabel* m_duration = nullptr;
    QLabel* m_centre = nullptr;
    QWidget* m_delete = nullptr;
    SliderGroup* m_defaultLevel = nullptr;
    FlatButton* m_applyAll = nullptr;
    ToggleRow* m_animated = nullptr;
    ToggleRow* m_glide = nullptr;
    SliderGroup* m_glideSpeed = nullptr;
    QLabel* m_count = nullptr;
    FlatButton* m_add = nullptr;
    QWidget* m_cards[5] = {};
    bool m_levelGesture = false;
};

} // namespace kelvara

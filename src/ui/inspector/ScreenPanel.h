#pragma once

// The Screen panel: canvas shape, padding, corners, shadow, inset, the 3D camera and the device
// frame. Built once; every control follows its model value in place.

#include <QWidget>

#include <array>
#include <memory>

class QLabel;

namespace kelvara {

class ChipMenuButton;
class EditorState;
class FlatButton;
class SliderGroup;
class ToggleRow;

class ScreenPanel : public QWidget {
    Q_OBJECT
public:
    explicit ScreenPanel(std::shared_ptr<EditorState> state, QWidget* parent = nullptr);

    ChipMenuButton* aspectMenu() const { return m_aspect; }
    SliderGroup* padding() const { return m_padding; }
    SliderGroup* cornerRadius() const { return m_corner; }
    SliderGroup* shadowSize() const { return m_shadowSize; }
    SliderGroup* shadowOpacity() const { return m_shadowOpacity; }
    SliderGroup* inset() const { return m_inset; }
    ChipMenuButton* deviceMenu() const { return m_device; }
    ToggleRow* reflection() const { return m_reflection; }

    // The 3D camera section.
    QLabel* editingNote() const { return m_editingNote; }
    QLabel* hint() const { return m_hint; }
    QWidget* resetButton() const { return m_reset; }
    ChipMenuButton* presetMenu() const { return m_preset; }
    SliderGroup* cameraSlider(int field) const { return m_camera[std::size_t(field)]; }
    ToggleRow* joystick() const { return m_joystick; }
    FlatButton* addRegionButton() const { return m_addRegion; }

private:
    QWidget* makeCameraSection();
    void fillCamera();

    std::shared_ptr<EditorState> m_state;
    ChipMenuButton* m_aspect = nullptr;
    SliderGroup* m_padding = nullptr;
    SliderGroup* m_corner = nullptr;
    SliderGroup* m_shadowSize = nullptr;
    SliderGroup* m_shadowOpacity = nullptr;
    SliderGroup* m_inset = nullptr;
    ChipMenuButton* m_device = nullptr;
    ToggleRow* m_reflection = nullptr;
    QLabel* m_editingNote = nullptr;
    QLabel* m_hint = nullptr;
    QWidget* m_reset = nullptr;
    ChipMenuButton* m_preset = nullptr;
    std::array<SliderGroup*, 5> m_camera{};
    ToggleRow* m_joystick = nullptr;
    FlatButton* m_addRegion = nullptr;
    bool m_cameraGesture = false;
};

} // namespace kelvara

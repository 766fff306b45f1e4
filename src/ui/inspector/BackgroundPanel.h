#pragma once

// The Background panel: the type picker with the section of the chosen type (wallpapers, gradient
// colours, a solid colour or a custom image) and the blur card. Built once; every control follows
// its model property in place.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace kelvara {

class ColorWell;
class EditorState;
class FlatButton;
class ImagePreview;
class SegmentedControl;
class SliderGroup;
class TileGrid;
class WallpaperLibrary;

class BackgroundPanel : public QWidget {
    Q_OBJECT
public:
    BackgroundPanel(std::shared_ptr<EditorState> state, WallpaperLibrary& library, QWidget* parent = nullptr);

    // Asks the user for a picture; nothing when cancelled (replaced in tests).
    std::function<std::optional<QString>()> choosePicture;

    SegmentedControl* typePicker() const { return m_typePicker; }
    SegmentedControl* quickRow() const { return m_quickRow; }
    FlatButton* randomButton() const { return m_random; }
    TileGrid* presetGrid() const { return m_presets; }
    TileGrid* systemGrid() const { return m_system; }
    QWidget* systemGroup() const { return m_systemGroup; }
    QWidget* section(int type) const { return m_sections[type]; }
    ColorWell* startWell() const { return m_start; }
    ColorWell* endWell() const { return m_end; }
    ColorWell* solidWell() const { return m_solid; }
    SliderGroup* blur() const { return m_blur; }
    FlatButton* chooseButton() const { return m_choose; }
    FlatButton* removeButton() const { return m_remove; }
    ImagePreview* imagePreview() const { return m_preview; }
    QLabel* note() const { return m_note; }
    // True while a chosen picture is being checked and copied.
    bool isImporting() const { return m_importing; }

    void chooseImage();

signals:
    void importFinished();

private:
    QWidget* makeWallpaperSection();
    QWidget* makeGradientSection();
    QWidget* makeSolidSection();
    QWidget* makeImageSection();
    void fillSystemGrid();
    void updateNote();

    std::shared_ptr<EditorState> m_state;
    WallpaperLibrary& m_library;
    SegmentedControl* m_typePicker = nullptr;
    SegmentedControl* m_quickRow = nullptr;
    FlatButton* m_random = nullptr;
    TileGrid* m_presets = nullptr;
    TileGrid* m_system = nullptr;
    QWidget* m_systemGroup = nullptr;
    QWidget* m_sections[4] = {};
    ColorWell* m_start = nullptr;
    ColorWell* m_end = nullptr;
    ColorWell* m_solid = nullptr;
    QWidget* m_gradientBar = nullptr;
    SliderGroup* m_blur = nullptr;
    FlatButton* m_choose = nullptr;
    FlatButton* m_remove = nullptr;
    ImagePreview* m_preview = nullptr;
    QLabel* m_note = nullptr;
    QString m_importError;
    bool m_importing = false;
};

} // namespace kelvara

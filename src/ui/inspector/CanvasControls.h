#pragma once

// The controls the canvas panels are built from, beyond the shared rows: segmented rows, menu
// chips, flat buttons, thumbnail grids that decode their pictures on workers, and slider groups
// bound to the model.

#include "ui/common/DoubleSlider.h"
#include "ui/common/PanelControls.h"
#include "ui/common/Rows.h"
#include "ui/inspector/SelectionFade.h"

#include <QAbstractButton>
#include <QHash>
#include <QImage>
#include <QPushButton>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class QVBoxLayout;

namespace kelvara {

// Pictures decoded scaled on workers, once per path and size; `loaded` tells the views when one
// arrives. A picture that cannot be decoded is remembered as failed.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    static ImageLoader& shared();
    // The picture if it is there; otherwise starts decoding it (once) and returns nothing.
    std::optional<QImage> request(const QString& path, int maximumSide);
    bool hasFailed(const QString& path, int maximumSide) const;
    // Forgets everything (tests).
    void clear();

signals:
    void loaded(const QString& path);

private:
    struct Entry {
        QImage image;
        bool done = false;
        bool failed = false;
    };
    QHash<QString, Entry> m_entries;
};

// A row of equal segments, one of them chosen; clicking another reports it. Painted, no chrome.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(QStringList labels, bool compact, QWidget* parent = nullptr);
    void setCurrent(std::optional<int> index);
    std::optional<int> current() const { return m_current; }
    const SelectionFade& fade() const { return *m_fade; }
    QRect segmentRect(int index) const;
    QSize sizeHint() const override;

signals:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStringList m_labels;
    bool m_compact;
    std::optional<int> m_current;
    SelectionFade* m_fade;
};

// A flat rounded button: optional symbol and text, filled and edged in white at given opacities.
struct FlatButtonLook {
    double fill = 0.05;
    double border = 0.06;
    double borderWidth = 1;
    bool dashed = false;
    int radius = 7;
    int paddingY = 7;
    QColor text;
    bool vertical = false; // symbol above the text
    int symbolSide = 10;
    int textSize = 11;
    QColor fillColour;   // overrides `fill` when valid
    QColor borderColour; // overrides `border` when valid
};
class FlatButton : public QAbstractButton {
    Q_OBJECT
public:
    FlatButton(const QString& symbol, const QString& text, FlatButtonLook look, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    FlatButtonLook m_look;
};

// A menu chip: the current choice's text and an up-down chevron; a click opens the menu.
class ChipMenuButton : public QPushButton {
    Q_OBJECT
public:
    ChipMenuButton(QStringList items, bool stretch, QWidget* parent = nullptr);
    QSize sizeHint() const override;

signals:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_stretch;
};

// A grid of 36 px tiles: preset gradients or pictures decoded on workers when first painted.
struct GridTile {
    std::vector<QColor> gradient; // used when `path` is empty
    QString path;
    QString toolTip;
};
class TileGrid : public QWidget {
    Q_OBJECT
public:
    explicit TileGrid(QWidget* parent = nullptr);
    void setTiles(std::vector<GridTile> tiles);
    void setSelected(std::optional<int> index);
    std::optional<int> selected() const { return m_selected; }
    const SelectionFade& fade() const { return *m_fade; }
    int count() const { return int(m_tiles.size()); }
    QRectF tileRectAt(int index) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void tileClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::vector<GridTile> m_tiles;
    std::optional<int> m_selected;
    SelectionFade* m_fade;
};

// A picture filling its frame (aspect fill, cropped), rounded, with a placeholder of white 4 %
// while it loads or when it cannot be read.
class ImagePreview : public QWidget {
    Q_OBJECT
public:
    explicit ImagePreview(QWidget* parent = nullptr);
    void setPath(const QString& path);
    bool isShowingPicture() const;
    bool hasFailed() const;

signals:
    void failedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_path;
};

// Paints `image` scaled to fill `target` keeping its aspect ratio; the overflow is cut.
void paintAspectFill(QPainter& painter, const QRectF& target, const QImage& image);

// A 1 px line of white 5 % across a card.
QWidget* cardDivider(QWidget* parent);

// A small text in the system font, coloured.
QLabel* makeText(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour, QWidget* parent,
                 bool monospaced = false);

} // namespace kelvara

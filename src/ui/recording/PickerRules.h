#pragma once

// The window picker's and the area overlay's rules without a window: which windows may be
// picked, the order and grid of the cards, and the area selection's states and geometry.
// Coordinates are Qt's: y grows downwards.

#include "platform/capture/ScreenContent.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvara {

// A window worth recording: on screen, titled, at least 150×150, of an application that is not
// this one (by process and by our own window list).
bool isPickableWindow(const ScreenWindow& window, std::int64_t ownProcessID, const std::vector<std::uint32_t>& ownWindows);

struct WindowEntry {
    ScreenWindow window;
    QString appName;  // "Unknown" without one
    QString title;
    QImage thumbnail;  // null when the picture could not be taken
};

WindowEntry makeWindowEntry(const ScreenWindow& window);
// Thumbnailed entries first, then by application name (case-insensitive, the user's collation);
// equal entries keep their order.
void sortWindowEntries(std::vector<WindowEntry>& entries);
// A thumbnail's size: at most 400 wide, never enlarged, at least 1×1.
QSize thumbnailSize(QSize window);

namespace pickerGrid {
inline constexpr int cardWidth = 220;
inline constexpr int cardHeight = 170;
inline constexpr int spacing = 14;
inline constexpr int columns = 3;
// The grid's height: enough for every row, at least the visible height.
int height(int entries, int visibleHeight);
// Card `index` in a grid `width` wide: three centred columns, the first row 14 below the top.
QRectF cardRect(int index, int width);
} // namespace pickerGrid

// The overlay's drag-and-confirm states.
class AreaSelection {
public:
    enum class Phase { idle, dragging, confirmed };
    static constexpr double minimumSide = 20;  // a drag must be wider and higher than this

    Phase phase() const { return m_phase; }
    std::optional<QRectF> selectedRect() const { return m_selected; }
    // The rectangle to draw: the accepted one, or the one being dragged.
    std::optional<QRectF> currentRect() const;
    std::optional<QPointF> crosshair() const { return m_mouse; }
    bool isFinished() const { return m_finished; }

    void move(QPointF point);
    void press(QPointF point);
    void drag(QPointF point);
    // True when the drag was accepted (the toolbar shows).
    bool release(QPointF point);
    void redraw();
    // The accepted rectangle, once; none without one or after the answer.
    std::optional<QRectF> confirm();
    // True the first time (the overlay answers none).
    bool cancel();

private:
    Phase m_phase = Phase::idle;
    std::optional<QPointF> m_start;
    std::optional<QPointF> m_current;
    std::optional<QRectF> m_selected;
    std::optional<QPointF> m_mouse;
    bool m_finished = false;
};

QRectF spannedRect(QPointF a, QPointF b);
// The toolbar under the accepted rectangle, kept 10 from the view's sides and bottom.
QRectF areaToolbarRect(const QRectF& selection, QSizeF toolbar, QSizeF view);
// A rectangle of the overlay in root pixels: scaled by the screen's pixel ratio and moved to the
// display's origin.
QRect areaInRootPixels(const QRectF& selection, QPoint displayOrigin, double devicePixelRatio);

} // namespace kelvara

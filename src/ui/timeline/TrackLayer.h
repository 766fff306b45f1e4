#pragma once

// A track's still picture kept between repaints. Playback repaints the timeline every frame while
// only the playhead moves: the bars, labels and glows are drawn once into the layer and copied
// from it until what they show changes (the key). What moves every frame is drawn over it.

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <cstddef>
#include <functional>

class QPainter;

namespace kelvara::timeline {

class TrackLayer {
public:
    // Shows the picture `draw` makes of `area` (in the painter's coordinates), drawing it again
    // only when `key`, the area or the device's pixel ratio changed. Where the layer's pixels
    // cannot line up with the device's (a scaled or fractionally moved painter), or the picture
    // would be very large, draws directly.
    void paint(QPainter& painter, const QRectF& area, std::size_t key, const std::function<void(QPainter&)>& draw);
    // Forgets the picture, so the next paint draws it again.
    void clear() { m_image = QImage(); }
    // Times the picture was drawn anew; tells a test whether a repaint reused it.
    int drawCount() const { return m_draws; }
    // Off: every paint draws directly, as if there were no layer.
    void setKeeping(bool keeping)
    {
        m_keeping = keeping;
        clear();
    }

private:
    QImage m_image;
    QRectF m_area;
    std::size_t m_key = 0;
    int m_draws = 0;
    bool m_keeping = true;
};

// Whether the painter maps points to device pixels by the device's own ratio alone and puts
// `point` on a whole device pixel: a picture drawn there in device pixels is copied unscaled.
bool linesUpWithDevice(const QPainter& painter, QPointF point);

// Paints what `draw` draws inside `bounds` (in the painter's coordinates) by copying a small
// picture of it, drawn once for each `look`, size, pixel ratio and eighth of a device pixel of
// placement. Thin antialiased shapes such as the playhead's glow cost a copy instead of a
// rasterisation, which Qt may split across the shared thread pool and wait for. `look` names
// everything the picture shows besides its place; a scaled or rotated painter draws directly.
void paintStamp(QPainter& painter, const QRectF& bounds, std::size_t look, const std::function<void(QPainter&)>& draw);
// Times a stamp was drawn anew; tells a test whether a paint reused one.
int stampDrawCount();

} // namespace kelvara::timeline

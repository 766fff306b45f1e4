#include "ui/timeline/TimelineStyle.h"

#include "ui/common/Palette.h"
#include "ui/timeline/TrackLayer.h"

#include <QFontDatabase>

#include <algorithm>

namespace kelvara::timeline::style {

QColor background() { return palette::editorBackground(); }

QFont font(double pointSize, QFont::Weight weight, bool monospaced)
{
    QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    return f;
}

QRectF centred(double cx, double cy, double w, double h)
{
    return QRectF(cx - w / 2, cy - h / 2, w, h);
}

void fillWithGlow(QPainter& p, const QRectF& r, const QColor& fill, const QColor& glow, double radius)
{
    const double reach = std::max(radius, 0.0);
    const QRectF bounds = r.adjusted(-reach, -reach / 2, reach, reach / 2);
    // The playheads and guides are redrawn on every frame and every drag event: stamped.
    const std::size_t look = qHashMulti(0, r.width(), r.height(), fill.rgba64(), glow.rgba64(), radius);
    paintStamp(p, bounds, look, [&](QPainter& painter) {
        if (radius > 0) {
            QColor g = glow;
            const int steps = 3;
            for (int i = steps; i >= 1; --i) {
                const double grow = radius * i / steps;
                g.setAlphaF(glow.alphaF() * 0.25f);
                painter.fillRect(r.adjusted(-grow, -grow / 2, grow, grow / 2), g);
            }
        }
        painter.fillRect(r, fill);
    });
}

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(opacity));
    return colour;
}

void fillBar(QPainter& p, const QRectF& body, double corner, const QColor& top, const QColor& bottom, const QColor& glow,
             double glowRadius)
{
    p.setPen(Qt::NoPen);
    if (glowRadius > 0) {
        p.setBrush(glow);
        for (int step = 3; step >= 1; --step) {
            const double grow = glowRadius * step / 3;
            p.drawRoundedRect(body.adjusted(-grow, -grow / 2, grow, grow / 2), corner + grow, corner + grow);
        }
    }
    QLinearGradient gradient(body.topLeft(), body.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.setBrush(gradient);
    p.drawRoundedRect(body, corner, corner);
}

void outlineBar(QPainter& p, const QRectF& body, bool selected, const QColor& hairline)
{
    p.setBrush(Qt::NoBrush);
    if (selected) {
        p.setPen(QPen(palette::white(0.6), 1.5));
        p.drawRoundedRect(body.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    } else {
        p.setPen(QPen(hairline, 0.5));
        p.drawRoundedRect(body.adjusted(0.25, 0.25, -0.25, -0.25), 4, 4);
    }
}

} // namespace kelvara::timeline::style

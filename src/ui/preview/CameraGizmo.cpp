#include "ui/preview/CameraGizmo.h"

#include "ui/common/Palette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

double unit(double v)
{
    return std::isfinite(v) ? std::clamp(v, -1.0, 1.0) : 0.0;
}

// Whole degrees toward zero; an angle that is not a number reads 0.
long degrees(double radians)
{
    const double d = radians * 180 / std::numbers::pi;
    return std::isfinite(d) ? long(std::clamp(std::trunc(d), -1e6, 1e6)) : 0;
}

} // namespace

QRectF cameraGizmoFrame(QSizeF canvas)
{
    return QRectF(canvas.width() - 70 - kGizmoWidth / 2, 85 - kGizmoHeight / 2, kGizmoWidth, kGizmoHeight);
}

QRectF cameraGizmoPad(const QRectF& frame, const CameraGizmoMetrics& m)
{
    return QRectF(frame.center().x() - m.puckSize / 2, frame.top() + 8, m.puckSize, m.puckSize);
}

QRectF cameraGizmoSlider(const QRectF& frame, const CameraGizmoMetrics& m)
{
    const QRectF pad = cameraGizmoPad(frame, m);
    return QRectF(pad.left(), pad.bottom() + 6, m.puckSize, 12);
}

CameraTransform cameraGizmoDrag(const CameraTransform& start, CameraTransform current, QPointF travel,
                                GizmoModifier modifier, const CameraGizmoMetrics& m)
{
    const double t = m.travel();
    if (!(t > 0) || !std::isfinite(travel.x()) || !std::isfinite(travel.y()))
        return current;
    const double nx = travel.x() / t;
    const double ny = travel.y() / t;
    switch (modifier) {
    case GizmoModifier::shift:
        current.translateX = std::clamp(start.translateX + 0.2 * nx, -0.3, 0.3);
        current.translateY = std::clamp(start.translateY + 0.2 * ny, -0.3, 0.3);
        break;
    case GizmoModifier::alt:
        current.scale = std::clamp(start.scale - 0.5 * ny, 0.5, 1.5);
        break;
    case GizmoModifier::none:
        current.rotationY = std::clamp(start.rotationY + nx * m.yawLimit, -m.yawLimit, m.yawLimit);
        current.rotationX = std::clamp(start.rotationX - ny * m.pitchLimit, -m.pitchLimit, m.pitchLimit);
        break;
    }
    return current;
}

double cameraGizmoRoll(double x, const CameraGizmoMetrics& m)
{
    const double u = m.puckSize > 0 ? x / m.puckSize : 0;
    if (!(u > 0))
        return -CameraGizmoMetrics::rollLimit;
    return CameraGizmoMetrics::rollLimit * (2 * std::min(u, 1.0) - 1);
}

CameraTransform cameraGizmoReset(CameraTransform transform)
{
    transform.rotationX = 0;
    transform.rotationY = 0;
    transform.rotationZ = 0;
    return transform;
}

QPointF cameraGizmoPuckOffset(const CameraTransform& t, const CameraGizmoMetrics& m)
{
    return QPointF(unit(t.rotationY / m.yawLimit) * m.travel(), -unit(t.rotationX / m.pitchLimit) * m.travel());
}

double cameraGizmoThumbOffset(const CameraTransform& t, const CameraGizmoMetrics& m)
{
    return (unit(t.rotationZ / CameraGizmoMetrics::rollLimit) + 1) / 2 * (m.puckSize - 10);
}

QString cameraGizmoLabel(const CameraTransform& t)
{
    return QStringLiteral("P%1° Y%2° R%3°").arg(degrees(t.rotationX)).arg(degrees(t.rotationY)).arg(degrees(t.rotationZ));
}

void paintCameraGizmo(QPainter& painter, const QRectF& frame, const CameraTransform& t, const CameraGizmoMetrics& m)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto white = [](double alpha) {
        QColor c(Qt::white);
        c.setAlphaF(float(alpha));
        return c;
    };
    QColor panel(Qt::black);
    panel.setAlphaF(0.35f);
    painter.setPen(QPen(white(0.10), 0.5));
    painter.setBrush(panel);
    painter.drawRoundedRect(frame.adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);

    const QRectF pad = cameraGizmoPad(frame, m);
    painter.setPen(QPen(white(0.15), 0.5));
    painter.setBrush(white(0.05));
    painter.drawEllipse(pad.adjusted(0.25, 0.25, -0.25, -0.25));
    painter.setPen(QPen(white(0.12), 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawLine(QPointF(pad.center().x(), pad.top() + 6), QPointF(pad.center().x(), pad.bottom() - 6));
    painter.drawLine(QPointF(pad.left() + 6, pad.center().y()), QPointF(pad.right() - 6, pad.center().y()));
    const QPointF puck = pad.center() + cameraGizmoPuckOffset(t, m);
    QColor shadow(Qt::black);
    shadow.setAlphaF(0.4f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(puck, 10, 10);
    painter.setBrush(palette::accent());
    painter.drawEllipse(puck, 9, 9);

    const QRectF slider = cameraGizmoSlider(frame, m);
    painter.setBrush(white(0.08));
    painter.drawRoundedRect(QRectF(slider.left(), slider.center().y() - 4, slider.width(), 8), 4, 4);
    QColor thumb = palette::accent();
    thumb.setAlphaF(0.6f);
    painter.setBrush(thumb);
    painter.drawEllipse(QRectF(slider.left() + cameraGizmoThumbOffset(t, m), slider.center().y() - 5, 10, 10));

    QFont font = painter.font();
    font.setPixelSize(9);
    font.setWeight(QFont::Medium);
    font.setStyleHint(QFont::Monospace);
    font.setFamily(QStringLiteral("monospace"));
    painter.setFont(font);
    painter.setPen(white(0.55));
    painter.drawText(QRectF(frame.left(), slider.bottom() + 6, frame.width(), 14), Qt::AlignCenter, cameraGizmoLabel(t));
    painter.restore();
}

} // namespace kelvara

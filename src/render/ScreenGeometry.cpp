#include "render/ScreenGeometry.h"

#include <array>
#include <cmath>

namespace kelvara {

namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b)
{
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Box point (top-down) → camera plane about the centre (y up) → projected (x, y, w).
Matrix3 projection(const CameraTransform& camera, QSizeF size)
{
    const CameraMatrix m = camera.matrix(size.width(), size.height());
    const auto at = [&](int row, int column) { return m[static_cast<std::size_t>(column * 4 + row)]; };
    // The picture lies in the plane z = 0, so the third column drops out.
    const Matrix3 h{{{at(0, 0), at(0, 1), at(0, 3)}, {at(1, 0), at(1, 1), at(1, 3)}, {at(3, 0), at(3, 1), at(3, 3)}}};
    const Matrix3 centred{{{1, 0, -size.width() / 2}, {0, -1, size.height() / 2}, {0, 0, 1}}};
    return multiply(h, centred);
}

// Projected (x, y up, about the centre) → canvas, with the camera's shift.
Matrix3 placement(const CameraTransform& camera, QSizeF size, QPointF centre)
{
    return Matrix3{{{1, 0, centre.x() + size.width() * camera.translateX},
                    {0, -1, centre.y() + size.height() * camera.translateY},
                    {0, 0, 1}}};
}

double weightAt(const Matrix3& p, QPointF point)
{
    return p[2][0] * point.x() + p[2][1] * point.y() + p[2][2];
}

} // namespace

QTransform flatDisplayToCanvas(QSizeF size, QPointF centre)
{
    return QTransform::fromTranslate(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
}

std::optional<QTransform> cameraDisplayToCanvas(const CameraTransform& camera, QSizeF size, QPointF centre)
{
    const Matrix3 p = projection(camera, size);
    const QPointF corners[] = {{0, 0}, {size.width(), 0}, {0, size.height()}, {size.width(), size.height()}};
    for (const QPointF& c : corners)
        if (!(weightAt(p, c) > leastProjectiveWeight))
            return std::nullopt;
    const Matrix3 t = multiply(placement(camera, size, centre), p);
    // QTransform takes row vectors: its matrix is the transpose.
    return QTransform(t[0][0], t[1][0], t[2][0], t[0][1], t[1][1], t[2][1], t[0][2], t[1][2], t[2][2]);
}

std::optional<QPointF> cameraMapPoint(const CameraTransform& camera, QSizeF size, QPointF centre, QPointF boxPoint)
{
    const Matrix3 t = multiply(placement(camera, size, centre), projection(camera, size));
    const double x = t[0][0] * boxPoint.x() + t[0][1] * boxPoint.y() + t[0][2];
    const double y = t[1][0] * boxPoint.x() + t[1][1] * boxPoint.y() + t[1][2];
    const double w = weightAt(t, boxPoint);
    if (!(w > leastProjectiveWeight))
        return std::nullopt;
    return QPointF(x / w, y / w);
}

std::optional<ScreenContentPlacement> placeScreenContent(const ScreenLayer& screen)
{
    if (screen.displaySize.isEmpty() || screen.sourceRect.isEmpty())
        return std::nullopt;
    const QRectF box(QPointF(0, 0), screen.displaySize);
    ScreenContentPlacement placed;
    placed.content = box;
    placed.cornerRadius = screen.cornerRadius;
    if (const auto device = deviceFrameGeometry(screen.deviceFrame)) {
        const DeviceFrameLayout layout = layoutDeviceFrame(*device, box);
        const double s = std::min(layout.screen.width() / screen.sourceRect.width(),
                                  layout.screen.height() / screen.sourceRect.height());
        const QSizeF fitted(screen.sourceRect.width() * s, screen.sourceRect.height() * s);
        placed.content = QRectF(layout.screen.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        placed.device = layout;
        return placed;
    }
    if (screen.inset > 0 && std::isfinite(screen.inset)) {
        const double s = std::max(0.0, std::min((box.width() - 2 * screen.inset) / box.width(),
                                                (box.height() - 2 * screen.inset) / box.height()));
        const QSizeF shown(box.width() * s, box.height() * s);
        placed.content = QRectF(box.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
        // The box's rounding follows the picture in, as a rounded rectangle inset in another.
        placed.cornerRadius = std::max(0.0, screen.cornerRadius - screen.inset);
        if (placed.content.isEmpty())
            return std::nullopt;
    }
    return placed;
}

QTransform screenPictureToBox(const ScreenLayer& screen, const QRectF& content)
{
    const QRectF& source = screen.sourceRect;
    return QTransform::fromTranslate(-source.left(), -source.top())
           * QTransform::fromScale(content.width() / source.width(), content.height() / source.height())
           * QTransform::fromTranslate(content.left(), content.top());
}

QTransform screenPictureToCanvas(const ScreenLayer& screen, const QRectF& content)
{
    return screenPictureToBox(screen, content) * screen.displayToCanvas;
}

} // namespace kelvara

#include "model/CameraPreset.h"

#include <numbers>

namespace kelvara {

namespace {

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

CameraTransform make(double rx, double ry, double rz, double scale, double tx, double ty, double perspective)
{
    return CameraTransform{radians(rx), radians(ry), radians(rz), scale, tx, ty, perspective};
}

} // namespace

QString displayName(CameraPreset preset)
{
    switch (preset) {
    case CameraPreset::straight:
        return QStringLiteral("Straight");
    case CameraPreset::cinematic:
        return QStringLiteral("Cinematic");
    case CameraPreset::isometric:
        return QStringLiteral("Isometric");
    case CameraPreset::dutch:
        return QStringLiteral("Dutch");
    case CameraPreset::showcase:
        return QStringLiteral("Showcase");
    }
    return {};
}

CameraTransform transform(CameraPreset preset)
{
    switch (preset) {
    case CameraPreset::straight:
        return make(0, 0, 0, 1, 0, 0, 6);
    case CameraPreset::cinematic:
        return make(-8, 10, 0, 0.95, 0, 0, 5);
    case CameraPreset::isometric:
        return make(-18, 20, 0, 0.9, 0, 0.02, 4);
    case CameraPreset::dutch:
        return make(0, 0, -6, 1, 0, 0, 10);
    case CameraPreset::showcase:
        return make(-12, -14, 0, 0.92, 0.01, 0, 4.5);
    }
    return CameraTransform::neutral();
}

} // namespace kelvara

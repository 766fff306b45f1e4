#include "model/CameraTransform.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

CameraMatrix CameraTransform::matrix(double width, double height) const
{
    const double s = scale;
    const double cX = std::cos(rotationX), sX = std::sin(rotationX);
    const double cY = std::cos(rotationY), sY = std::sin(rotationY);
    const double cZ = std::cos(rotationZ), sZ = std::sin(rotationZ);
    const double d = std::max(std::max(width, height) * perspectiveDistance * 0.5, 1.0);
    const double k = 1.0 / d;

    const double rows[3][3] = {
        {s * cY * cZ, -s * cY * sZ, s * sY},
        {s * (cX * sZ + sX * sY * cZ), s * (cX * cZ - sX * sY * sZ), -s * sX * cY},
        {s * (sX * sZ - cX * sY * cZ), s * (sX * cZ + cX * sY * sZ), s * cX * cY},
    };

    CameraMatrix m{};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r)
            m[static_cast<std::size_t>(c * 4 + r)] = rows[r][c];
        m[static_cast<std::size_t>(c * 4 + 3)] = -k * rows[2][c];
    }
    m[15] = 1.0;
    return m;
}

bool CameraTransform::isIdentity() const
{
    return rotationX == 0 && rotationY == 0 && rotationZ == 0 && scale == 1 && translateX == 0 && translateY == 0;
}

Result<Json> CameraTransform::toJson() const
{
    JsonWriter w(QStringLiteral("CameraTransform"));
    w.number("rotationX", rotationX)
        .number("rotationY", rotationY)
        .number("rotationZ", rotationZ)
        .number("scale", scale)
        .number("translateX", translateX)
        .number("translateY", translateY)
        .number("perspectiveDistance", perspectiveDistance);
    return w.finish();
}

Result<CameraTransform> CameraTransform::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("CameraTransform"));
    CameraTransform t;
    t.rotationX = r.number("rotationX");
    t.rotationY = r.number("rotationY");
    t.rotationZ = r.number("rotationZ");
    t.scale = r.number("scale");
    t.translateX = r.number("translateX");
    t.translateY = r.number("translateY");
    t.perspectiveDistance = r.number("perspectiveDistance");
    return r.finish(t);
}

} // namespace kelvara

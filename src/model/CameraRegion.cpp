#include "model/CameraRegion.h"

#include <algorithm>

namespace kelvara {

namespace {

CameraTransform lerp(const CameraTransform& from, const CameraTransform& to, double e)
{
    return CameraTransform{
        from.rotationX + e * (to.rotationX - from.rotationX),
        from.rotationY + e * (to.rotationY - from.rotationY),
        from.rotationZ + e * (to.rotationZ - from.rotationZ),
        from.scale + e * (to.scale - from.scale),
        from.translateX + e * (to.translateX - from.translateX),
        from.translateY + e * (to.translateY - from.translateY),
        from.perspectiveDistance + e * (to.perspectiveDistance - from.perspectiveDistance),
    };
}

} // namespace

CameraTransform cameraTransformAtTime(const std::vector<CameraRegion>& regions, double t)
{
    const auto neutral = CameraTransform::neutral();
    for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
        const CameraRegion& region = *it;
        if (!(region.startTime <= t && t <= region.endTime))
            continue;
        if (t < region.camInTime) {
            const double p = (t - region.startTime) / std::max(region.camInTime - region.startTime, 1e-6);
            return lerp(neutral, region.transform, apply(region.easing, p));
        }
        if (t > region.camOutTime) {
            const double p = (t - region.camOutTime) / std::max(region.endTime - region.camOutTime, 1e-6);
            return lerp(region.transform, neutral, apply(region.easing, p));
        }
        return region.transform;
    }
    return neutral;
}

Result<Json> CameraRegion::toJson() const
{
    JsonWriter w(QStringLiteral("CameraRegion"));
    w.uuid("id", id)
        .number("startTime", startTime)
        .number("camInTime", camInTime)
        .number("camOutTime", camOutTime)
        .number("endTime", endTime)
        .nested("transform", transform.toJson())
        .enumeration("easing", easing);
    return w.finish();
}

Result<CameraRegion> CameraRegion::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("CameraRegion"));
    CameraRegion region;
    region.id = r.uuid("id");
    region.startTime = r.number("startTime");
    region.camInTime = r.number("camInTime");
    region.camOutTime = r.number("camOutTime");
    region.endTime = r.number("endTime");
    region.transform = r.nested("transform", &CameraTransform::fromJson);
    region.easing = r.enumeration<CameraEasing>("easing");
    return r.finish(region);
}

} // namespace kelvara

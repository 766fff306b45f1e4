#include "model/WebcamFullscreenRegion.h"

#include <algorithm>

namespace kelvara {

double webcamFullscreenProgress(const std::vector<WebcamFullscreenRegion>& regions, double t)
{
    for (const auto& region : regions) {
        if (!(region.startTime <= t && t <= region.endTime))
            continue;
        double p = 0;
        if (t < region.expandTime)
            p = (t - region.startTime) / std::max(region.expandTime - region.startTime, 0.0001);
        else if (t <= region.collapseTime)
            return 1.0;
        else
            p = 1.0 - (t - region.collapseTime) / std::max(region.endTime - region.collapseTime, 0.0001);
        if (!(p > 0))
            p = 0;
        else if (p > 1)
            p = 1;
        return p * p * p * (p * (6.0 * p - 15.0) + 10.0);
    }
    return 0;
}

Result<Json> WebcamFullscreenRegion::toJson() const
{
    JsonWriter w(QStringLiteral("WebcamFullscreenRegion"));
    w.uuid("id", id)
        .number("startTime", startTime)
        .number("expandTime", expandTime)
        .number("collapseTime", collapseTime)
        .number("endTime", endTime);
    return w.finish();
}

Result<WebcamFullscreenRegion> WebcamFullscreenRegion::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("WebcamFullscreenRegion"));
    WebcamFullscreenRegion region;
    region.id = r.uuid("id");
    region.startTime = r.number("startTime");
    region.expandTime = r.number("expandTime");
    region.collapseTime = r.number("collapseTime");
    region.endTime = r.number("endTime");
    return r.finish(region);
}

} // namespace kelvara

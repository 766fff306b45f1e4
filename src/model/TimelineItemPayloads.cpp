#include "model/TimelineItemPayloads.h"

#include <algorithm>

namespace kelvara {

Result<Json> BlurKeyframe::toJson() const
{
    JsonWriter w(QStringLiteral("BlurKeyframe"));
    w.number("time", time).number("x", x).number("y", y).number("width", width).number("height", height);
    return w.finish();
}

Result<BlurKeyframe> BlurKeyframe::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("BlurKeyframe"));
    BlurKeyframe k;
    k.time = r.number("time");
    k.x = r.number("x");
    k.y = r.number("y");
    k.width = r.nonNegative("width");
    k.height = r.nonNegative("height");
    return r.finish(k);
}

QRectF BlurRegionData::rectAtTime(double t) const
{
    if (keyframes.empty())
        return QRectF(x, y, width, height);

    // Keyframes at equal times mark a jump (a cut between them): from that time on the last of
    // them holds, the one nearest the far side of the cut.
    const BlurKeyframe* chosen = nullptr;
    BlurKeyframe blended;
    if (!(t == t)) { // a NaN time takes the first keyframe
        chosen = &keyframes.front();
    } else {
        const auto after =
            std::find_if(keyframes.begin(), keyframes.end(), [t](const BlurKeyframe& k) { return t < k.time; });
        if (after == keyframes.begin()) {
            chosen = &keyframes.front();
        } else if (after == keyframes.end()) {
            chosen = &keyframes.back();
        } else {
            const BlurKeyframe& a = *(after - 1);
            const BlurKeyframe& b = *after;
            const double span = b.time - a.time;
            const double f = span > 0.0001 ? (t - a.time) / span : 0.0;
            blended.x = a.x + (b.x - a.x) * f;
            blended.y = a.y + (b.y - a.y) * f;
            blended.width = a.width + (b.width - a.width) * f;
            blended.height = a.height + (b.height - a.height) * f;
            chosen = &blended;
        }
    }

    const double p = extraPadding;
    if (!(p > 0))
        return QRectF(chosen->x, chosen->y, chosen->width, chosen->height);
    const double x2 = std::max(chosen->x - p, 0.0);
    const double y2 = std::max(chosen->y - p, 0.0);
    const double w2 = std::min(chosen->width + (chosen->x - x2) + p, 1.0 - x2);
    const double h2 = std::min(chosen->height + (chosen->y - y2) + p, 1.0 - y2);
    return QRectF(x2, y2, w2, h2);
}

} // namespace kelvara

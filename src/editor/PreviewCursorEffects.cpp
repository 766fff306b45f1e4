#include "editor/PreviewCursorEffects.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

double smoothStep(double u)
{
    return u * u * (3 - 2 * u);
}

} // namespace

double clickRippleProgress(double age)
{
    return std::min(age / clickRippleDuration, 1.0);
}

double pressEffectScale(double age)
{
    const double depth = 1 - pressSmallestScale;
    if (age < pressDownDuration)
        return 1 - depth * smoothStep(age / pressDownDuration);
    return pressSmallestScale + depth * smoothStep(std::min((age - pressDownDuration) / pressUpDuration, 1.0));
}

double autoHideOpacityForIdleTime(double idle)
{
    if (idle <= cursorIdleBeforeHiding)
        return 1;
    return 1 - std::min((idle - cursorIdleBeforeHiding) / cursorHideFadeDuration, 1.0);
}

double autoHideCursorOpacityAt(std::span<const CursorEvent> events, double t)
{
    return autoHideOpacityForIdleTime(timeSinceCursorActivity(events, t, cursorIdleBeforeHiding + cursorHideFadeDuration));
}

const CursorEvent* lastClickWithin(std::span<const CursorEvent> events, double t, double window)
{
    if (std::isnan(t) || std::isnan(window))
        return nullptr;
    auto it = std::upper_bound(events.begin(), events.end(), t,
                               [](double time, const CursorEvent& e) { return time < e.timestamp; });
    while (it != events.begin()) {
        --it;
        if (!(it->timestamp >= t - window))
            return nullptr;
        if (it->isClick)
            return &*it;
    }
    return nullptr;
}

} // namespace kelvara

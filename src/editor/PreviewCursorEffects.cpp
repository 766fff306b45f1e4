#include "editor/PreviewCursorEffects.h"

#include <algorithm>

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

} // namespace kelvara

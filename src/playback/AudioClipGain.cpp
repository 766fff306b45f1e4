#include "playback/AudioClipGain.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

double audioClipGain(double volume, double fadeIn, double fadeOut, double length, double offset)
{
    if (!std::isfinite(volume) || volume <= 0 || !std::isfinite(length) || length <= 0 || !std::isfinite(offset))
        return 0;
    const double in = fadeIn > 0.01 ? std::min(fadeIn, length) : 0.0;
    const double out = fadeOut > 0.01 ? std::min(fadeOut, length - in) : 0.0;
    double factor = 1;
    if (in > 0 && offset < in)
        factor = std::max(offset, 0.0) / in;
    else if (out > 0 && offset > length - out)
        factor = std::max(length - offset, 0.0) / out;
    return volume * factor;
}

} // namespace kelvara

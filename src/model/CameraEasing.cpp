#include "model/CameraEasing.h"

namespace kelvara {

double apply(CameraEasing easing, double progress)
{
    // A NaN progress counts as not started.
    const double u = progress > 0 ? (progress < 1 ? progress : 1.0) : 0.0;
    switch (easing) {
    case CameraEasing::linear:
        return u;
    case CameraEasing::easeIn:
        return u * u;
    case CameraEasing::easeOut:
        return 1.0 - (1.0 - u) * (1.0 - u);
    case CameraEasing::easeInOut:
        return u * u * (3.0 - 2.0 * u);
    case CameraEasing::smootherstep:
        return u * u * u * (u * (6.0 * u - 15.0) + 10.0);
    }
    return u;
}

} // namespace kelvara

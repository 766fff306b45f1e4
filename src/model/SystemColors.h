#pragma once

// The platform's named accent colours used for new annotations and markers, in sRGB.

#include <QColor>

namespace kelvara {

inline QColor systemRedColor()
{
    return QColor::fromRgbF(1.0f, 0.231f, 0.188f, 1.0f);
}

inline QColor systemYellowColor()
{
    return QColor::fromRgbF(1.0f, 0.8f, 0.0f, 1.0f);
}

} // namespace kelvara

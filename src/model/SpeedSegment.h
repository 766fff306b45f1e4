#pragma once

// A range of source time played at another speed (2 plays twice as fast).

#include "core/Identifiers.h"

#include <QUuid>

namespace kelvara {

struct SpeedSegment {
    QUuid id = newUuid();
    double startTime = 0; // source seconds
    double endTime = 0;   // source seconds
    double speed = 1;
    bool easeIn = true;
    bool easeOut = true;
};

} // namespace kelvara

#pragma once

// A named, coloured marker at a point of the edited timeline.

#include "core/Identifiers.h"
#include "model/SystemColors.h"

#include <QColor>
#include <QString>
#include <QUuid>

namespace kelvara {

struct TimelineMarker {
    QUuid id = newUuid();
    double time = 0; // edited seconds
    QString label;
    QColor color = systemYellowColor();
};

} // namespace kelvara

#pragma once

// A moment in which a webcam grows from its bubble to fill the canvas and shrinks back.

#include "core/Identifiers.h"
#include "core/JsonCoding.h"

#include <QUuid>

#include <span>
#include <vector>

namespace kelvara {

struct WebcamFullscreenRegion {
    QUuid id = newUuid();
    double startTime = 0;    // starts to grow
    double expandTime = 0;   // fills the canvas from here on
    double collapseTime = 0; // starts to shrink back
    double endTime = 0;      // back in its bubble

    Result<Json> toJson() const;
    static Result<WebcamFullscreenRegion> fromJson(const Json& json);
};

// 0 = in the bubble, 1 = filling the canvas; smootherstep eased. Where regions overlap, the first
// one in the list that contains t decides.
double webcamFullscreenProgress(const std::vector<WebcamFullscreenRegion>& regions, double t);

} // namespace kelvara

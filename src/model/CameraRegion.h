#pragma once

// A timed 3D camera move: eases out of the neutral transform, holds, and eases back.

#include "core/Identifiers.h"
#include "core/JsonCoding.h"
#include "model/CameraEasing.h"
#include "model/CameraTransform.h"

#include <QUuid>

#include <vector>

namespace kelvara {

struct CameraRegion {
    QUuid id = newUuid();
    double startTime = 0;  // source seconds: starts leaving the neutral transform
    double camInTime = 0;  // the transform is fully reached
    double camOutTime = 0; // starts easing back
    double endTime = 0;    // neutral again
    CameraTransform transform;
    CameraEasing easing = CameraEasing::linear;

    bool operator==(const CameraRegion&) const = default;

    Result<Json> toJson() const;
    static Result<CameraRegion> fromJson(const Json& json);
};

// The transform in force at source time t. Where regions overlap, the later one in the list wins;
// outside every region it is the neutral transform (not the editor's base transform).
CameraTransform cameraTransformAtTime(const std::vector<CameraRegion>& regions, double t);

} // namespace kelvara

#pragma once

// A zoom in source time and the evaluation of a zoom list at one moment. Centres are fractions
// of the captured frame with y from the top.

#include "core/Identifiers.h"
#include "core/JsonCoding.h"
#include "core/Result.h"

#include <span>
#include <vector>

namespace kelvara {

// The editor addresses regions by index. `id` is not stored: it only lets a selection follow its
// region through edits, undo and redo; a decoded region gets a new one. No equality.
struct ZoomRegion {
    double startTime = 0;   // ramp in begins (zoom 1)
    double zoomInTime = 0;  // ramp in ends (zoom reaches zoomLevel)
    double zoomOutTime = 0; // ramp out begins
    double endTime = 0;     // ramp out ends (zoom back at 1)
    double zoomLevel = 1;
    double centerX = 0.5;
    double centerY = 0.5;
    QUuid id = newUuid();

    Result<Json> toJson() const;
    static Result<ZoomRegion> fromJson(const Json& json);
};

struct ZoomState {
    double zoom = 1;
    double centerX = 0.5;
    double centerY = 0.5;
};

struct ZoomCenter {
    double centerX = 0.5;
    double centerY = 0.5;
};

// `value` as a fraction of a frame side `extent`, not clamped. A side without a size (a source
// reported as 0 × 0) gives the middle, so a centre made from it is always a number.
double frameFraction(double value, double extent);

// (1, 0.5, 0.5) outside every region; the first region in list order containing `t` wins.
ZoomState zoomStateAtTime(std::span<const ZoomRegion> regions, double t);

// Moves a zoom centre towards the pointer (frame fractions; velocity in fractions per second) so
// the pointer stays in view. Not clamped to the frame: callers clamp to the visible range.
ZoomCenter followCursorCenter(double centerX, double centerY, double zoom, double cursorX, double cursorY,
                              double velocityX, double velocityY);

} // namespace kelvara

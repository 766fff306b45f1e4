#pragma once

// Automatic zoom: zoom regions built from the clicks of a recording.

#include "model/CursorEvent.h"
#include "model/ZoomRegion.h"

#include <optional>
#include <span>
#include <vector>

namespace kelvara {

// The defaults are the values the recording controller passes for every recording.
struct ZoomCalculator {
    double zoomLevel = 2.0;
    double transitionDuration = 0.6;     // seconds of ramp in before the first click
    double zoomOutDurationFactor = 1.4;  // ramp out = transitionDuration × this
    double holdDuration = 1.8;           // shortest first click → ramp out
    double clickClusterThreshold = 1.0;  // seconds after a cluster's last click
    double clickDistanceThreshold = 200; // points from a cluster's mean position
    double dragDetectionWindow = 0.15;   // seconds after a click examined for a drag
    double dragDetectionDistance = 10;   // points of movement that make a click a drag

    // `events` in time order; width and height of the captured source in the events' units. With
    // the recording's length, every region lies within it: one that would start at or after the
    // end is left out, and one running past it ends there, its hold shortened so the ramp out
    // still fits where it can. A click outside the source (beside the recorded area or window)
    // has nothing in the movie to zoom on and makes no region; without a size nothing is outside.
    std::vector<ZoomRegion> calculateZoomRegions(std::span<const CursorEvent> events, double screenWidth,
                                                 double screenHeight,
                                                 std::optional<double> recordingLength = std::nullopt) const;
};

} // namespace kelvara

#pragma once

// Where the pointer is at a moment of the recording, as every picture of the edit draws it and as
// the zoom camera follows it: the preview and the export read it through this one function.

#include "editor/PreviewCamera.h"
#include "model/BakedCursorMotion.h"
#include "model/CursorEvent.h"

#include <optional>
#include <span>

namespace kelvara {

struct PointerSample {
    bool present = false;     // false: no pointer data here (the centre stands in for the zoom)
    double x = 0.5;           // fractions of the recorded screen, y from the top
    double y = 0.5;
    double vx = 0;            // per second; 0 when taken from the raw samples
    double vy = 0;
    CursorType type = CursorType::arrow;
    bool offScreen = false;   // the pointer had left the recorded area or window: not drawn
};

// The smoothed path when smoothing is on and it has a sample, else the raw samples (positions
// limited to the screen), at the recording time; nothing without a recording time. It is off the
// screen while the latest raw sample lies outside it.
PointerSample samplePointer(bool cursorSmoothing, const std::optional<BakedCursorMotion>& motion,
                            std::span<const CursorEvent> events, std::optional<double> recordingTime,
                            double screenWidth, double screenHeight);

// Whether a sample's position lies on the recorded screen (edges included); a screen without a
// size holds every position.
bool isOnRecordedScreen(const CursorEvent& event, double screenWidth, double screenHeight);

// What the zoom camera follows of a sample: nothing where there is no pointer data.
std::optional<CameraPointer> cameraPointer(const PointerSample& sample);

} // namespace kelvara

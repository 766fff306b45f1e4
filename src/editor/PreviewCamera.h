#pragma once

// The live preview's zoom camera: the zoom of the zoom regions passed through a damped spring that
// follows the pointer while zoomed. Pure state stepping, so it can be driven frame by frame in
// tests; `EditorState::updatePreviewZoom` keeps one state and steps it once a frame.

#include "model/ZoomRegion.h"

#include <cstdint>

namespace kelvara {

struct PreviewCameraState {
    double camX = 0.5;
    double camY = 0.5;
    double camVX = 0;
    double camVY = 0;
    double camZoom = 1;
    double camZoomV = 0;
    double smoothTargetX = 0.5;
    double smoothTargetY = 0.5;
    double lastSpringT = -1;
};

struct PreviewCameraSettings {
    bool animated = true;
    bool glideEnabled = false;
    double glideSpeed = 0.5;
};

// What the step reads at time t: the zoom state of the regions and the pointer (as frame
// fractions, with the smoothed path's velocity or zero).
struct PreviewCameraInput {
    double t = 0;
    double zoom = 1;
    double zoomCenterX = 0.5;
    double zoomCenterY = 0.5;
    double pointerX = 0.5;
    double pointerY = 0.5;
    double pointerVX = 0;
    double pointerVY = 0;
};

// The dead-band pointer follow (`followCursorCenter` in the app; tests may pass their own).
using FollowCenterFunction = ZoomCenter (*)(double centerX, double centerY, double zoom, double pointerX,
                                            double pointerY, double velocityX, double velocityY);

// Fields a step wrote unconditionally; their observers hear of the write even when the value
// stayed the same.
enum PreviewCameraField : std::uint32_t {
    camXField = 1u << 0,
    camYField = 1u << 1,
    camVXField = 1u << 2,
    camVYField = 1u << 3,
    camZoomField = 1u << 4,
    camZoomVField = 1u << 5,
    smoothTargetXField = 1u << 6,
    smoothTargetYField = 1u << 7,
};

inline constexpr double previewCameraMaxFrameStep = 0.05;
inline constexpr double previewCameraSubStep = 0.001;

// The glide's per-frame share, from 0.019 (slow) to 0.1 (fast).
double previewGlideFactor(double glideSpeed);

// Advances the camera to input.t; returns the mask of fields written unconditionally.
std::uint32_t advancePreviewCamera(PreviewCameraState& state, const PreviewCameraInput& input,
                                   const PreviewCameraSettings& settings, FollowCenterFunction follow);

// Keeps the visible part inside the frame (zoom above 1.001).
void clampPreviewCameraToBounds(PreviewCameraState& state);

// Keeps the pointer inside the visible part with a margin of 0.08 / zoom (zoom above 1.01);
// returns whether it applied.
bool clampPreviewCameraToPointer(PreviewCameraState& state, double pointerX, double pointerY);

} // namespace kelvara

#pragma once

// The live preview's zoom camera: the zoom of the zoom regions passed through a damped spring that
// follows the pointer while zoomed. Pure state stepping, so it can be driven frame by frame in
// tests; `EditorState::updatePreviewZoom` keeps one state and steps it once a frame.

#include "model/ZoomRegion.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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

// The pointer as the zoom camera reads it at one source time: frame fractions (y from the top)
// and the smoothed path's velocity, zero from raw samples.
struct CameraPointer {
    double x = 0.5;
    double y = 0.5;
    double vx = 0;
    double vy = 0;
};

// Everything the zoom camera follows, fixed for one edit.
struct ZoomCameraModel {
    std::vector<ZoomRegion> regions;                 // in source time
    PreviewCameraSettings settings;
    std::function<double(double)> sourceTime;        // edited time → source time
    // The pointer at a source time; nothing where there is none (the zoom's centre stands in).
    std::function<std::optional<CameraPointer>(double)> pointer;
};

// The zoom camera as one function of the edit and the edited time: the spring is stepped on a
// fixed clock of edited time from the start of the edit, so the preview (paused, playing or
// seeking) and the export (at any frame rate, through cuts and speed changes) show the same view
// at the same edited time. Going forward costs one step a tick; an earlier time restarts from the
// nearest remembered second.
class ZoomCameraPath {
public:
    static constexpr double tick = 1.0 / 60;

    explicit ZoomCameraPath(ZoomCameraModel model);

    // The camera at edited time `editedTime` (centre and zoom between the two ticks around it).
    PreviewCameraState at(double editedTime);

private:
    PreviewCameraInput inputAt(double editedTime) const;
    const PreviewCameraState& stateAtTick(std::int64_t tick);

    ZoomCameraModel m_model;
    std::vector<PreviewCameraState> m_seconds; // the state at every whole second's tick so far
    PreviewCameraState m_state;      // at m_tick
    PreviewCameraState m_previous;   // at m_tick - 1
    std::int64_t m_tick = -1;
};

} // namespace kelvara

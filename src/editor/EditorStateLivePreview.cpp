// The numbers the live preview draws from, frame by frame: the zoom camera and the pointer with
// its click ripple and press effect. Pointer samples are looked up in the footage that plays at
// the clip-track time, so a split and moved clip shows its own pointer.

#include "editor/EditorState.h"
#include "editor/PointerSample.h"
#include "editor/PreviewCamera.h"
#include "editor/PreviewCursorEffects.h"
#include "editor/RecordingTime.h"

#include <algorithm>

namespace kelvara {

namespace {

double clamp01(double v)
{
    return std::min(std::max(v, 0.0), 1.0);
}

} // namespace

std::optional<double> EditorState::recordingTimeAt(double t) const
{
    return recordingTimeAtClipPosition(videoClips(), recordingURL(), t);
}

std::optional<std::pair<double, double>> EditorState::cursorFractionAtTime(double t) const
{
    const PointerSample sample = samplePointer(cursorSmoothing(), bakedCursorMotion(), cursorEvents(), recordingTimeAt(t),
                                               screenWidth(), screenHeight());
    if (!sample.present)
        return std::nullopt;
    return std::pair{sample.x, sample.y};
}

void EditorState::updatePreviewZoom(double t)
{
    if (!autoZoom() || zoomRegions().empty()) {
        previewZoom = 1.0;
        previewCenterX = 0.5;
        previewCenterY = 0.5;
        // The view stands still: no motion is left for the frame clock to wait out.
        m_previewSpring.camVX = m_previewSpring.camVY = m_previewSpring.camZoomV = 0;
        return;
    }
    if (!m_zoomPath)
        m_zoomPath = std::make_unique<ZoomCameraPath>(zoomCameraModel());
    const double edited = editedTimeFromSource(t);
    PreviewCameraState& s = m_previewSpring;
    s = m_zoomPath->at(edited);
    // The view moves only while the time does: a preview standing at one time is at rest.
    if (m_previewZoomTime == edited)
        s.camVX = s.camVY = s.camZoomV = 0;
    m_previewZoomTime = edited;

    previewZoom = s.camZoom;
    previewCenterX = s.camX;
    previewCenterY = s.camY;
}

ZoomCameraModel EditorState::zoomCameraModel() const
{
    ZoomCameraModel model;
    model.regions = zoomRegions();
    model.settings = PreviewCameraSettings{zoomAnimated(), glideEnabled(), glideSpeed()};
    model.sourceTime = [map = timeMap()](double edited) { return map.sourceTimeFromEdited(edited); };
    // Read live: the model drops its camera path whenever the pointer data changes. The pointer
    // is the one the frames draw, so the preview follows what the export follows.
    model.pointer = [this](double t) {
        return cameraPointer(samplePointer(cursorSmoothing(), bakedCursorMotion(), cursorEvents(), recordingTimeAt(t),
                                           screenWidth(), screenHeight()));
    };
    return model;
}

void EditorState::updatePreviewCursor(double t)
{
    const auto& events = cursorEvents();
    if (!cursorEnabled() || events.empty())
        return;
    const auto recordingTime = recordingTimeAt(t);
    if (!recordingTime) {
        // Footage from another file: its pointer is not ours to show (the opacity is 0 there).
        previewClickProgress = 0.0;
        previewCursorClickScale = 1.0;
        return;
    }
    const double rt = *recordingTime;

    std::optional<BakedCursorSample> baked;
    if (cursorSmoothing() && bakedCursorMotion())
        baked = bakedCursorMotion()->sample(rt);
    if (baked) {
        previewCursorX = baked->x;
        previewCursorY = baked->y;
        previewCursorVX = baked->vx;
        previewCursorType = baked->cursorType;
    } else {
        const auto p = interpolatedCursorPosition(events, rt);
        if (!p)
            return;
        previewCursorX = clamp01(frameFraction(p->x, screenWidth()));
        previewCursorY = clamp01(1 - frameFraction(p->y, screenHeight()));
        previewCursorVX = 0.0;
        previewCursorType = p->cursorType;
    }

    if (!cursorHighlight() && !clickAnimation()) {
        previewClickProgress = 0.0;
    } else if (const CursorEvent* click = lastClickWithin(events, rt, clickRippleDuration)) {
        if (click->timestamp != lastClickTimestamp()) {
            lastClickTimestamp = click->timestamp;
            previewClickX = clamp01(frameFraction(click->x, screenWidth()));
            previewClickY = clamp01(1 - frameFraction(click->y, screenHeight()));
        }
        previewClickProgress = clickRippleProgress(rt - lastClickTimestamp());
    } else {
        previewClickProgress = 0.0;
    }

    if (!cursorPressEffect()) {
        previewCursorClickScale = 1.0;
    } else if (const CursorEvent* press = lastClickWithin(events, rt, pressDownDuration + pressUpDuration)) {
        previewCursorClickScale = pressEffectScale(rt - press->timestamp);
    } else {
        previewCursorClickScale = 1.0;
    }
}

void EditorState::resetPreviewZoomMotion()
{
    m_previewSpring = PreviewCameraState{};
    m_previewZoomTime.reset();
    startPreviewDisplayLink();
}

double EditorState::autoHideCursorOpacity() const
{
    const auto& events = cursorEvents();
    if (!cursorEnabled() || events.empty())
        return 1;
    const auto recordingTime = recordingTimeAt(currentSourceTime());
    if (!recordingTime)
        return 0;
    if (!autoHideCursor())
        return 1;
    return autoHideCursorOpacityAt(events, *recordingTime);
}

} // namespace kelvara

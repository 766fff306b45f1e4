#pragma once

// The screen layer of an output frame: the pointer sample, the zoom camera carried from frame to
// frame (the editor's spring camera, driven on the output clock), and where the zoomed, swapped
// and tilted screen lands on the canvas. The pointer and the clicks are mapped through the very
// same placement, so they stay on the screen's content.

#include "editor/PointerSample.h"
#include "editor/PreviewCamera.h"
#include "export/ExportRenderSetup.h"
#include "export/WebcamLayerStep.h"
#include "model/ZoomRegion.h"
#include "render/FrameDescription.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kelvara {

struct ZoomFrame {
    double zoom = 1;
    double centerX = 0.5;
    double centerY = 0.5;
};

// What the zoom camera of an export follows: the regions, the animation settings and the
// pointer as the frames draw it, on the export's own clock of edited time.
ZoomCameraModel exportZoomCameraModel(const ExportConfig& config, std::vector<ZoomRegion> regions,
                                      std::function<double(double)> sourceTimeFromEdited,
                                      std::function<PointerSample(double)> pointer);

// The zoom a camera state shows.
inline ZoomFrame zoomFrame(const PreviewCameraState& state)
{
    return ZoomFrame{state.camZoom, state.camX, state.camY};
}

struct ScreenPlacement {
    ZoomFrame zoom;
    QSizeF zoomed;            // the fitted size times the zoom
    QSizeF visible;           // that, limited to the canvas
    QPointF contentCentre;    // the shown centre of the recording (fractions), kept so it covers the box
    QSizeF display;           // the box, after the webcam swap
    QPointF centre;           // of the box on the canvas
    QRectF sourceRect;        // the recording's pixels filling the box
    double cornerRadius = 0;
    CameraTransform camera;
    bool cameraInEffect = false;
    bool projected = false;   // drawn through the camera (every corner in front of the viewer)
    QTransform displayToCanvas;
};

// `bubble` carries the first webcam's swap; `camera` is this frame's transform.
ScreenPlacement placeScreen(const ExportConfig& config, const ExportRenderSetup& setup, const ZoomFrame& zoom,
                            const BubblePlacement& bubble, const CameraTransform& camera);

// A point of the recording (fractions, y from the top) on the canvas.
QPointF mapRecordingPoint(const ScreenPlacement& placement, const ExportRenderSetup& setup, QPointF point);

ScreenLayer makeScreenLayer(const ScreenPlacement& placement, const QImage& frame, std::vector<RegionEffect> contentEffects);

} // namespace kelvara

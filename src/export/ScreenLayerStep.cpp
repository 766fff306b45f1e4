#include "export/ScreenLayerStep.h"

#include "render/ScreenGeometry.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

ZoomCameraModel exportZoomCameraModel(const ExportConfig& config, std::vector<ZoomRegion> regions,
                                      std::function<double(double)> sourceTimeFromEdited,
                                      std::function<PointerSample(double)> pointer)
{
    ZoomCameraModel model;
    model.regions = std::move(regions);
    model.settings = PreviewCameraSettings{config.zoomAnimated, config.glideEnabled, config.glideSpeed};
    model.sourceTime = std::move(sourceTimeFromEdited);
    model.pointer = [pointer = std::move(pointer)](double t) { return cameraPointer(pointer(t)); };
    return model;
}

ScreenPlacement placeScreen(const ExportConfig& config, const ExportRenderSetup& setup, const ZoomFrame& zoom,
                            const BubblePlacement& bubble, const CameraTransform& camera)
{
    ScreenPlacement s;
    s.zoom = zoom;
    const double cw = setup.canvas.width();
    const double ch = setup.canvas.height();
    const QSizeF fitted = setup.fitted.size();
    s.zoomed = QSizeF(zoom.zoom * fitted.width(), zoom.zoom * fitted.height());
    s.visible = QSizeF(std::min(cw, s.zoomed.width()), std::min(ch, s.zoomed.height()));

    // The share of the recording the visible box shows, and its centre kept so that it stays on
    // the recording: below the canvas size the whole recording shows, unpanned.
    const double fx = s.zoomed.width() > 0 ? std::min(s.visible.width() / s.zoomed.width(), 1.0) : 1.0;
    const double fy = s.zoomed.height() > 0 ? std::min(s.visible.height() / s.zoomed.height(), 1.0) : 1.0;
    s.contentCentre = QPointF(std::clamp(zoom.centerX, fx / 2, 1 - fx / 2), std::clamp(zoom.centerY, fy / 2, 1 - fy / 2));

    const double p = bubble.progress;
    s.display = QSizeF(s.visible.width() + p * (bubble.size.width() - s.visible.width()),
                       s.visible.height() + p * (bubble.size.height() - s.visible.height()));
    s.centre = QPointF(cw / 2 + p * (bubble.centre.x() - cw / 2), ch / 2 + p * (bubble.centre.y() - ch / 2));

    // The box is filled with the visible share, scaled to cover it (never stretched).
    const QSizeF window(fx * setup.source.width(), fy * setup.source.height());
    if (window.width() > 0 && window.height() > 0 && s.display.width() > 0 && s.display.height() > 0) {
        const double k = std::max(s.display.width() / window.width(), s.display.height() / window.height());
        const QSizeF shown(s.display.width() / k, s.display.height() / k);
        s.sourceRect = QRectF(QPointF(s.contentCentre.x() * setup.source.width() - shown.width() / 2,
                                      s.contentCentre.y() * setup.source.height() - shown.height() / 2),
                              shown);
    }

    const double rs = setup.source.width() >= 1 ? config.cornerRadius * fitted.width() / setup.source.width() : 0.0;
    s.cornerRadius = rs + p * (bubble.radius - rs);

    s.camera = camera;
    s.cameraInEffect = !(setup.staticCameraIsIdentity && setup.cameraRegionsEmpty) && !camera.isIdentity();
    s.displayToCanvas = flatDisplayToCanvas(s.display, s.centre);
    if (s.cameraInEffect && !s.display.isEmpty()) {
        if (const auto projected = cameraDisplayToCanvas(camera, s.display, s.centre)) {
            s.displayToCanvas = *projected;
            s.projected = true;
        }
    }
    return s;
}

QPointF mapRecordingPoint(const ScreenPlacement& s, const ExportRenderSetup& setup, QPointF point)
{
    const QRectF& src = s.sourceRect;
    if (src.isEmpty())
        return s.centre;
    const QPointF local((point.x() * setup.source.width() - src.left()) * s.display.width() / src.width(),
                        (point.y() * setup.source.height() - src.top()) * s.display.height() / src.height());
    // Through the camera only when the screen itself is drawn through it; a point at or behind the
    // viewer stays where the zoom puts it.
    if (s.projected) {
        if (const auto mapped = cameraMapPoint(s.camera, s.display, s.centre, local))
            return *mapped;
    }
    return s.centre - QPointF(s.display.width() / 2, s.display.height() / 2) + local;
}

ScreenLayer makeScreenLayer(const ScreenPlacement& placement, const QImage& frame, std::vector<RegionEffect> contentEffects)
{
    ScreenLayer layer;
    layer.image = frame;
    layer.sourceRect = placement.sourceRect;
    layer.displaySize = placement.display;
    layer.displayToCanvas = placement.displayToCanvas;
    layer.cornerRadius = placement.cornerRadius;
    layer.contentEffects = std::move(contentEffects);
    return layer;
}

} // namespace kelvara

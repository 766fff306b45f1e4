#include "ui/preview/PreviewHitTest.h"

#include "ui/preview/CameraGizmo.h"

#include <cmath>

namespace kelvara {

PreviewPress previewPressAt(QPointF at, const std::vector<PreviewItemBox>& boxes, std::optional<QUuid> selected,
                            std::optional<QRectF> gizmo)
{
    if (gizmo && gizmo->contains(at)) {
        const QRectF pad = cameraGizmoPad(*gizmo);
        const QPointF fromCentre = at - pad.center();
        if (std::hypot(fromCentre.x(), fromCentre.y()) <= pad.width() / 2)
            return {PreviewPressTarget::gizmoPad, 0, {}};
        if (cameraGizmoSlider(*gizmo).contains(at))
            return {PreviewPressTarget::gizmoRoll, 0, {}};
        return {PreviewPressTarget::gizmo, 0, {}};
    }
    if (selected)
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].id != *selected || !boxes[i].resizable)
                continue;
            for (const CornerHandle& handle : cornerHandles(boxes[i].box, kPreviewHandleSize))
                if (handle.rect.contains(at))
                    return {PreviewPressTarget::handle, i, handle.corner};
        }
    for (std::size_t i = boxes.size(); i-- > 0;)
        if (boxes[i].takes(at))
            return {PreviewPressTarget::item, i, {}};
    return {};
}

QRectF canvasFraction(const QRectF& box, const QRectF& canvas)
{
    return QRectF((box.x() - canvas.x()) / canvas.width(), (box.y() - canvas.y()) / canvas.height(),
                  box.width() / canvas.width(), box.height() / canvas.height());
}

} // namespace kelvara

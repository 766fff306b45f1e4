#include "ui/preview/PreviewPainting.h"

#include "editor/EditorState.h"
#include "editor/ItemSelection.h"
#include "export/ExportRender.h"
#include "playback/ExportConfigBuilder.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/preview/PreviewGeometry.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

QSize devicePixels(const QRectF& rect, double dpr)
{
    return {int(std::lround(rect.width() * dpr)), int(std::lround(rect.height() * dpr))};
}

// A dashed border drawn just inside `box`.
void paintDashedBorder(QPainter& painter, const QRectF& box, double radius, const QColor& colour, double width)
{
    QPen pen(colour, width);
    pen.setDashPattern({4 / width, 3 / width});
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF inside = box.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    const double r = std::clamp(radius, 0.0, std::min(inside.width(), inside.height()) / 2);
    painter.drawRoundedRect(inside, r, r);
}

// A dashed line along `outline`, on it rather than inside: a tilted outline has no inside edge.
void paintDashedOutline(QPainter& painter, const QPainterPath& outline, const QColor& colour, double width)
{
    QPen pen(colour, width);
    pen.setDashPattern({4 / width, 3 / width});
    pen.setCapStyle(Qt::FlatCap);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

} // namespace

PreviewCanvasFill previewCanvasFill(const QRectF& canvas, QSize canvasPixels, const QImage& picture,
                                    bool awaitingFirstPicture)
{
    if (canvas.isEmpty())
        return PreviewCanvasFill::nothing;
    if (!picture.isNull() && picture.size() == canvasPixels)
        return PreviewCanvasFill::picture;
    if (awaitingFirstPicture)
        return PreviewCanvasFill::nothing;
    return picture.isNull() ? PreviewCanvasFill::black : PreviewCanvasFill::scaledPicture;
}

void paintPreviewCanvas(QPainter& painter, const QRect& area, const QRectF& canvas, double dpr, const QImage& picture,
                        bool opaque, PreviewCanvasFill fill)
{
    switch (fill) {
    case PreviewCanvasFill::nothing:
        painter.fillRect(area, palette::editorBackground());
        return;
    case PreviewCanvasFill::picture: {
        // The picture comes at the canvas's size in device pixels: copied 1:1 at whole pixels (it
        // may be see-through, so over the background), with the four small corners outside the
        // rounding painted over in the background's colour instead of a rounded clip.
        const QPoint at(int(std::lround(canvas.left() * dpr)), int(std::lround(canvas.top() * dpr)));
        const QRectF placed(QPointF(at) / dpr, QSizeF(devicePixels(canvas, dpr)) / dpr);
        if (opaque) {
            // Nothing shows through: only the margins are filled, and the picture is copied, not
            // blended (the same bytes read as having no alpha).
            const QRect inside(QPoint(int(std::ceil(placed.left())), int(std::ceil(placed.top()))),
                               QPoint(int(std::floor(placed.right())) - 1, int(std::floor(placed.bottom())) - 1));
            painter.setClipRegion(QRegion(area).subtracted(QRegion(inside)));
            painter.fillRect(area, palette::editorBackground());
            painter.setClipping(false);
            QImage copied(picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine(), QImage::Format_RGB32);
            copied.setDevicePixelRatio(picture.devicePixelRatio());
            painter.drawImage(placed.topLeft(), copied);
        } else {
            painter.fillRect(area, palette::editorBackground());
            painter.drawImage(placed.topLeft(), picture);
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(canvasCorners(placed, kPreviewCanvasCornerRadius), palette::editorBackground());
        return;
    }
    case PreviewCanvasFill::scaledPicture:
    case PreviewCanvasFill::black: {
        painter.fillRect(area, palette::editorBackground());
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(canvas, kPreviewCanvasCornerRadius, kPreviewCanvasCornerRadius);
        painter.save();
        painter.setClipPath(clip);
        if (fill == PreviewCanvasFill::scaledPicture)
            painter.drawImage(canvas, picture);
        else
            painter.fillRect(canvas, Qt::black);
        painter.restore();
        return;
    }
    }
}

void paintPreviewEditingLayer(QPainter& painter, const EditorState& state, const PreviewEditingLayer& layer)
{
    const double scale = layer.scale;
    const double te = state.currentTime();
    const ItemSelection selected{state.selectedItemID(), state.selectedItemIDs()};
    const auto items = state.visibleItems(te);
    for (const PreviewItemBox& box : layer.boxes) {
        const auto found = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i && i->id() == box.id; });
        if (found == items.end())
            continue;
        const TimelineItem& item = **found;
        const ExportOverlayItem exported = makeExportOverlayItem(item);
        const double fade = std::clamp(std::min(item.entranceProgress(te), item.exitProgress(te)), 0.0, 1.0);
        const bool isSelected = itemIsSelected(selected, box.id);
        painter.save();
        switch (item.type()) {
        case TimelineItemType::videoOverlay: {
            // A movie without a still picture: the export shows its frames, the canvas a placeholder.
            const auto& video = item.videoOverlay();
            if (!video || (video->cachedThumbnail && !video->cachedThumbnail->isNull()))
                break;
            const double opacity = fade * std::clamp(video->opacity, 0.0, 1.0);
            const double r = std::clamp(exported.videoCornerRadius.value_or(0) * scale, 0.0,
                                        std::min(box.box.width(), box.box.height()) / 2);
            painter.setOpacity(opacity);
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette::black(0.6));
            painter.drawRoundedRect(box.box, r, r);
            const int side = int(std::lround(moviePlaceholderSymbolSide(box.box.size())));
            paintSymbol(painter, box.box, QStringLiteral("film"), side, palette::white(0.7));
            break;
        }
        case TimelineItemType::annotation: {
            // A callout without text shows where it stands and what typing will fill.
            const auto& a = item.annotation();
            if (!a || a->shape != AnnotationShape::callout || !a->calloutText.isEmpty())
                break;
            QFont font;
            font.setPixelSize(std::max(1, int(std::lround(std::max(12 * layer.referenceWidth / 600.0, 10.0) * scale))));
            font.setWeight(QFont::Medium);
            const QString text = QCoreApplication::translate("kelvara::PreviewView", "Callout");
            const QFontMetricsF metrics(font);
            const double q = 0.7 * font.pixelSize();
            const QSizeF label(metrics.horizontalAdvance(text), metrics.height());
            const QPointF c = box.box.center();
            const QRectF badge(c.x() - label.width() / 2 - q, c.y() - label.height() / 2 - q / 2, label.width() + 2 * q,
                               label.height() + q);
            painter.setOpacity(fade);
            QColor fill = a->color;
            fill.setAlphaF(0.85f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(badge, 8 * scale, 8 * scale);
            painter.setFont(font);
            painter.setPen(palette::white(0.6));
            painter.drawText(badge, Qt::AlignCenter, text);
            break;
        }
        case TimelineItemType::blurRegion:
            painter.setOpacity(fade);
            if (!box.contentOutline.isEmpty()) {
                paintDashedOutline(painter, box.contentOutline, palette::white(isSelected ? 0.7 : 0.28), 1);
                break;
            }
            paintDashedBorder(painter, box.box, exported.blurCornerRadius.value_or(0) * scale,
                              palette::white(isSelected ? 0.7 : 0.32), 1);
            break;
        case TimelineItemType::focusRegion:
            painter.setOpacity(fade);
            paintDashedBorder(painter, box.box, exported.focusCornerRadius.value_or(0) * scale,
                              palette::spotlightAmber(isSelected ? 0.9 : 0.5), 1.2);
            break;
        default:
            break;
        }
        painter.restore();

        // Selection and hover are drawn at full strength whatever the item's fade. A region on the
        // content shows its selection by its border alone.
        if (!box.contentOutline.isEmpty()) {
            if (layer.hovered == box.id && !isSelected && !layer.dragging) {
                painter.setPen(QPen(palette::selectionBlue(0.45), 1));
                painter.setBrush(Qt::NoBrush);
                painter.drawPath(box.contentOutline);
            }
        } else if (isSelected && item.type() == TimelineItemType::annotation) {
            paintDashedBorder(painter, box.hit, 4, palette::white(0.55), 1);
        } else if (isSelected) {
            painter.setPen(QPen(palette::selectionBlue(), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box.box);
            if (box.resizable) {
                painter.setPen(QPen(palette::selectionBlue(), 1.5));
                painter.setBrush(Qt::white);
                for (const CornerHandle& handle : cornerHandles(box.box, kPreviewHandleSize))
                    painter.drawEllipse(handle.rect.adjusted(0.75, 0.75, -0.75, -0.75));
            }
        } else if (layer.hovered == box.id && !layer.dragging) {
            painter.setPen(QPen(palette::selectionBlue(0.45), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box.hit);
        }
    }
}

} // namespace kelvara

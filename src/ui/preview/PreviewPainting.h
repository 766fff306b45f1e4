#pragma once

// How the preview paints: the finished picture in the canvas and the editing layer over it. The
// picture is drawn on the worker; these only place it and draw what is never part of it (the
// selection, hover and placeholders of items the picture cannot show).

#include "ui/preview/PreviewHitTest.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QUuid>

#include <optional>
#include <vector>

class QPainter;

namespace kelvara {

class EditorState;

// What the canvas shows in a paint.
enum class PreviewCanvasFill {
    nothing,        // the background alone: no canvas, or its first picture is on its way
    picture,        // the picture, copied at whole device pixels
    scaledPicture,  // the last picture scaled to a canvas of another size (a resize on its way)
    black,          // a canvas without any picture yet
};

// The rule of a paint: a picture of the canvas's size is shown as it is; while the opening
// waits for its first picture the canvas stays the background's colour, so that it never shows
// black and then the frame; else the last picture scaled, or black.
PreviewCanvasFill previewCanvasFill(const QRectF& canvas, QSize canvasPixels, const QImage& picture,
                                    bool awaitingFirstPicture);

// Paints the whole widget (`area`): the background and the canvas as `fill` says. `opaque`: the
// picture lets nothing through, so it is copied rather than blended.
void paintPreviewCanvas(QPainter& painter, const QRect& area, const QRectF& canvas, double devicePixelRatio,
                        const QImage& picture, bool opaque, PreviewCanvasFill fill);

// The editing layer over the canvas: placeholders of what the picture leaves out, the selected
// item's outline and handles, and the hovered item's outline (none while dragging).
struct PreviewEditingLayer {
    QRectF canvas;              // widget coordinates
    double scale = 1;           // canvas points per reference canvas pixel
    int referenceWidth = 1;     // the reference canvas's width in pixels
    std::vector<PreviewItemBox> boxes;
    std::optional<QUuid> hovered;
    bool dragging = false;
};
void paintPreviewEditingLayer(QPainter& painter, const EditorState& state, const PreviewEditingLayer& layer);

} // namespace kelvara

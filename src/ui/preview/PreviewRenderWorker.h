#pragma once

// Describes and draws the preview's frames off the main thread, through the export's own frame
// builder and renderer, so the preview shows what the export will write. One thread of its own;
// a request waiting to start is replaced by a newer one, so a busy worker never falls behind.

#include "export/ExportFrameBuilder.h"
#include "export/ExportRenderSetup.h"
#include "export/ScreenLayerStep.h"
#include "model/BakedCursorMotion.h"
#include "model/CursorEvent.h"
#include "model/ExportConfig.h"
#include "model/ZoomRegion.h"
#include "render/FrameRenderer.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace kelvara {

// What every frame of one look of the edit shares; made again when the edit changes.
struct PreviewLook {
    ExportConfig config;
    ExportRenderSetup setup;
    std::vector<ZoomRegion> regions;
    std::vector<CursorEvent> events;
    std::optional<BakedCursorMotion> bakedMotion; // the editor's; baked afresh on the worker when none
    double recordingDuration = 0;
};

struct PreviewFrameRequest {
    std::shared_ptr<const PreviewLook> look;
    ExportFrameClock clock;
    ZoomFrame zoom;          // the editor's own spring, not the export's carried one
    ExportFrameMedia media;
    QSize pixels;            // the canvas on screen, in device pixels
    std::uint64_t serial = 0;
    std::optional<double> screenFrameTime; // the time of the recording's frame in `media.screen`
    bool exactFrames = false; // no frame of `media` stands in for a seek's own
};

// Where the recording's picture lay on the canvas of a drawn frame, as the renderer placed it
// (zoomed, framed, tilted): the editing layer draws and takes content-space regions through it.
struct PreviewScreenMapping {
    QTransform pictureToCanvas; // pixels of the picture to pixels of the reference canvas
    QRectF shown;               // the part of the picture on the canvas, in its pixels
    QSizeF picturePixels;       // content-space regions are measured in these
    QSizeF canvas;              // the reference canvas
};

struct PreviewPicture {
    QImage image;            // null when nothing could be drawn (no canvas, unusable sizes)
    std::uint64_t serial = 0;
    std::optional<double> screenFrameTime; // the request's
    // What the picture answers: the request's look, playhead and frames.
    std::shared_ptr<const PreviewLook> look;
    double time = 0;
    bool exactFrames = false;
    // No pixel lets what lies under the picture through: it may be copied rather than blended.
    bool opaque = false;
    std::optional<PreviewScreenMapping> screen;
};

// One frame of a look, drawn at `request.pixels`, with its screen's place. No image when the
// look's canvas or the requested size is empty. `builder` is the look's.
PreviewPicture drawPreviewPicture(const ExportFrameBuilder& builder, const PreviewFrameRequest& request,
                                  const FrameRenderer& renderer);
inline QImage drawPreviewFrame(const ExportFrameBuilder& builder, const PreviewFrameRequest& request,
                               const FrameRenderer& renderer)
{
    return drawPreviewPicture(builder, request, renderer).image;
}

// The builder of a look (reads the background picture: not on the main thread).
ExportFrameBuilder makePreviewFrameBuilder(const PreviewLook& look);

class PreviewRenderWorker {
public:
    // `delivered` runs on the worker's thread with each finished picture.
    explicit PreviewRenderWorker(std::function<void(PreviewPicture)> delivered);
    // Returns at once: a frame being drawn finishes on its thread, whose joining is retired.
    ~PreviewRenderWorker();
    PreviewRenderWorker(const PreviewRenderWorker&) = delete;
    PreviewRenderWorker& operator=(const PreviewRenderWorker&) = delete;

    void submit(PreviewFrameRequest request);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<std::thread> m_thread;
};

} // namespace kelvara

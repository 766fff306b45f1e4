#pragma once

// Builds the description of every output frame of an export from the ExportConfig and the
// frame's media. Frames are best built in output order (the zoom camera is worked out along the
// edit and remembers how far it got); the descriptions can then be drawn on any threads, in any
// order.

#include "export/ExportRenderSetup.h"
#include "export/PersonMaskStep.h"
#include "export/ScreenLayerStep.h"
#include "model/ZoomRegion.h"
#include "render/FrameDescription.h"

#include <QHash>
#include <QImage>
#include <QUrl>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

// The clocks of one output frame.
struct ExportFrameClock {
    int frameIndex = 0;
    double t = 0;          // source time: position on the clip track, cut time included
    double te = 0;         // edited time: t less the cuts before it
    double outputTime = 0; // frameIndex / frames per second
};

struct WebcamFrame {
    QImage image;          // the kept frame; null before the first
    QSizeF naturalSize;    // of the movie's video track; empty when there is no movie
    bool inUse = false;    // the webcam has a readable movie
    QImage upcoming;       // the movie's next frame, when it is read already
};

// What the sources hold for one frame.
struct ExportFrameMedia {
    QImage screen;
    // The size of a screen picture that is put into the description after it is built (`screen`
    // is null then): the export converts its frames on the drawing threads.
    QSize laterScreenSize;
    WebcamFrame webcam1;
    WebcamFrame webcam2;
    std::vector<QImage> overlayFrames; // per overlay item: the movie frame of a "Video" item
};

class ExportFrameBuilder {
public:
    ExportFrameBuilder(ExportConfig config, ExportRenderSetup setup, std::vector<ZoomRegion> zoomRegions,
                       std::vector<CursorEvent> cursorEvents, std::optional<BakedCursorMotion> cursorMotion);
    FrameDescription build(const ExportFrameClock& clock, const ExportFrameMedia& media);
    // The same frame with the zoom given (the editor's preview takes the zoom its model worked
    // out: the same camera at the same edited time).
    FrameDescription build(const ExportFrameClock& clock, const ExportFrameMedia& media, const ZoomFrame& zoom) const;

    // The recording time whose pointer samples and webcam frames belong at source time t; nothing
    // while a clip of another file plays there.
    std::optional<double> recordingTime(double t) const;

    const ExportConfig& config() const { return m_config; }
    const ExportRenderSetup& setup() const { return m_setup; }
    // The zoom camera at edited time `te`.
    ZoomFrame zoomAt(double te);

private:
    QImage picture(const QUrl& url) const;
    PointerSample pointerAt(double t) const;

    ExportConfig m_config;
    ExportRenderSetup m_setup;
    std::vector<ZoomRegion> m_zoomRegions;
    std::vector<CursorEvent> m_events;
    std::optional<BakedCursorMotion> m_motion;
    // The zoom camera, made on first use; it reads this builder's pointer, so a copied or moved
    // builder makes its own.
    struct ZoomCameraSlot {
        std::unique_ptr<ZoomCameraPath> path;
        ZoomCameraSlot() = default;
        ZoomCameraSlot(const ZoomCameraSlot&) {}
        ZoomCameraSlot& operator=(const ZoomCameraSlot&)
        {
            path.reset();
            return *this;
        }
    };
    ZoomCameraSlot m_zoomCamera;
    BackgroundDescription m_background;
    mutable QHash<QUrl, QImage> m_pictures; // read once per export
    mutable std::array<PersonMaskTrack, 2> m_personMasks; // per camera, carried from frame to frame
};

// The pixels of a frame's screen picture, in which its content-space regions are measured: the
// delivered frame's, or the recording's while there is none.
QSizeF screenPicturePixels(const ExportRenderSetup& setup, QSize screen);

// Time in a webcam's own movie for a recording time: the webcam started `startOffset` seconds
// into the recording (a negative offset counts as 0); never before its start.
double webcamMovieTime(double recordingTime, double startOffset);

} // namespace kelvara

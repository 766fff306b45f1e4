#include "ui/preview/PreviewView.h"

#include "editor/EditorState.h"
#include "export/ExportTimeline.h"
#include "platform/player/Player.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/preview/PreviewGeometry.h"
#include "ui/preview/PreviewPictureWait.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

// Asking the worker for pictures and taking them in: what a request reads from the model and the
// players, when it is made or waits for a frame, and how a delivery goes on show.

namespace kelvara {

namespace {

std::optional<PlayerFrame> frameOf(const std::shared_ptr<Player>& player)
{
    if (!player)
        return std::nullopt;
    return player->currentFrame();
}

// A camera with neither a frame nor a still picture: a dark bubble with a faint figure, in the
// bubble's own shape (a square for the camera's native shape, which is unknown without a picture).
QImage webcamPlaceholder(WebcamAspect aspect)
{
    static const auto make = [](double ratio) {
        const int height = 240;
        QImage image(int(std::lround(height * ratio)), height, QImage::Format_ARGB32_Premultiplied);
        image.fill(palette::webcamPlaceholder());
        QPainter painter(&image);
        const int side = int(std::lround(0.3 * std::min(image.width(), image.height())));
        paintSymbol(painter, QRectF(image.rect()), QStringLiteral("person.fill"), side, palette::white(0.3));
        return image;
    };
    switch (aspect) {
    case WebcamAspect::portrait: {
        static const QImage image = make(0.8);
        return image;
    }
    case WebcamAspect::landscape: {
        static const QImage image = make(16.0 / 9.0);
        return image;
    }
    default: {
        static const QImage image = make(1.0);
        return image;
    }
    }
}

// A webcam's current picture, as the export's webcam reader hands it over; its still picture
// until its player shows a frame, and the placeholder without either.
WebcamFrame webcamFrame(const CameraTrack& track, std::uint64_t& serial)
{
    WebcamFrame w;
    w.inUse = track.enabled && track.url.has_value();
    const auto frame = frameOf(track.player);
    // The frame on show is the one this picture answers, even when a still stands in for it.
    if (frame)
        serial = frame->serial;
    if (frame && !frame->image.isNull()) {
        w.image = frame->image;
    } else if (track.thumbnail && !track.thumbnail->isNull()) {
        w.image = *track.thumbnail;
    } else if (w.inUse) {
        w.image = webcamPlaceholder(track.aspect);
    }
    w.naturalSize = QSizeF(w.image.size());
    return w;
}

// Per overlay item of the export description, in its order: a movie item's still picture (the
// preview does not play overlay movies).
std::vector<QImage> overlayStills(const EditorState& state)
{
    std::vector<QImage> stills;
    for (const auto& item : state.timelineItems()) {
        if (!item || !item->isVisible())
            continue;
        QImage still;
        if (const auto& video = item->videoOverlay(); video && item->type() == TimelineItemType::videoOverlay)
            still = video->cachedThumbnail.value_or(QImage());
        stills.push_back(std::move(still));
    }
    return stills;
}

} // namespace

void PreviewView::clockChanged()
{
    // While the recording's frames come, its next frame carries the clock: a picture of the clock
    // alone would show the frame before with a cursor and camera moved by a fraction of a frame.
    if (clockWaitsForFrame()) {
        m_clockPending = true;
        return;
    }
    scheduleFrame();
}

bool PreviewView::clockWaitsForFrame() const
{
    auto state = m_state.lock();
    if (!state || state->isTornDown() || !state->isPlaying())
        return false;
    const auto& player = state->player();
    if (!player || player->status() != PlayerStatus::readyToPlay || !(player->rate() > 0))
        return false;
    const auto frame = player->currentFrame();
    if (!frame)
        return false;
    return clockWaitsForNextFrame(frame->time, frame->duration, player->currentTime(), player->duration());
}

void PreviewView::scheduleFrame()
{
    if (m_frameScheduled)
        return;
    m_frameScheduled = true;
    // Many fields change together (a frame of the clock, an undo): one picture for all of them.
    QTimer::singleShot(0, this, [this] {
        requestFrame();
        updatePoll();
    });
}


void PreviewView::sizePlayerOutput(const EditorState& state, QSize canvasPixels)
{
    const auto& player = state.player();
    if (!player || !m_look)
        return;
    const ExportRenderSetup& setup = m_look->setup;
    if (setup.canvas.width() < 1 || setup.source.width() < 1 || setup.source.height() < 1)
        return;
    const double scale = double(canvasPixels.width()) / setup.canvas.width();
    const QSize output = previewPlayerOutputSize(setup.fitted.size() * scale, setup.source.toSize());
    if (output.isEmpty() || (player.get() == m_sizedPlayer && output == m_playerOutput))
        return;
    m_sizedPlayer = player.get();
    m_playerOutput = output;
    player->setVideoOutputSize(output);
}

void PreviewView::requestFrame()
{
    m_frameScheduled = false;
    m_clockPending = false;
    auto state = m_state.lock();
    if (!state || state->isTornDown())
        return;
    const QSize pixels = canvasPixels();
    if (!m_look || pixels.width() < 1 || pixels.height() < 1) {
        m_frameHold.reset();
        m_shown = {};
        m_mediaSerials = playerSerials();
        m_shown.serial = ++m_requestedSerial;
        update();
        return;
    }
    sizePlayerOutput(*state, pixels);
    // While the screen's player loads or seeks, it has no frame or one of the time before: the
    // picture waits for the new frame rather than keep the worker busy when the new one comes.
    if (holdForFrame()) {
        m_frameHold = state->currentTime();
        return;
    }
    m_frameHold.reset();

    PreviewFrameRequest request;
    request.look = m_look;
    request.clock.t = state->currentSourceTime();
    request.clock.te = state->currentTime();
    // The export's own clock (a webcam border's beam turns on it) runs `speed` times faster.
    request.clock.outputTime = state->currentTime() / ExportTimeline::exportSpeed(state->speed());
    request.zoom = ZoomFrame{state->previewZoom(), state->previewCenterX(), state->previewCenterY()};
    std::array<std::uint64_t, 3> serials{};
    if (auto frame = frameOf(state->player())) {
        request.media.screen = frame->image;
        request.screenFrameTime = frame->time;
        serials[0] = frame->serial;
    }
    const auto& cameras = state->cameras();
    if (cameras.size() > 0)
        request.media.webcam1 = webcamFrame(cameras[0], serials[1]);
    if (cameras.size() > 1)
        request.media.webcam2 = webcamFrame(cameras[1], serials[2]);
    m_mediaSerials = serials;
    request.media.overlayFrames = overlayStills(*state);
    request.pixels = pixels;
    request.serial = ++m_requestedSerial;
    request.exactFrames = !showsNearbyFrame();
    const bool awaited = m_firstFrame.requested(request.serial, request.screenFrameTime.has_value());
    m_worker->submit(std::move(request));
    if (awaited)
        emit screenFrameRequested();
}

void PreviewView::waitForFirstScreenFrame()
{
    m_firstFrame.arm();
}

void PreviewView::stopWaitingForFirstScreenFrame()
{
    if (!m_firstFrame.holdsCanvas())
        return;
    m_firstFrame.stop();
    // What there is now: the canvas was held in the background's colour.
    update();
}

std::array<std::uint64_t, 3> PreviewView::playerSerials() const
{
    std::array<std::uint64_t, 3> serials{};
    auto state = m_state.lock();
    if (!state || state->isTornDown())
        return serials;
    if (auto frame = frameOf(state->player()))
        serials[0] = frame->serial;
    const auto& cameras = state->cameras();
    for (std::size_t i = 0; i < 2 && i < cameras.size(); ++i)
        if (auto frame = frameOf(cameras[i].player))
            serials[i + 1] = frame->serial;
    return serials;
}

bool PreviewView::showsNearbyFrame() const
{
    auto state = m_state.lock();
    if (!state || state->isTornDown())
        return false;
    const auto nearby = [](const std::shared_ptr<Player>& player) {
        const auto frame = frameOf(player);
        return frame && frame->nearby;
    };
    if (nearby(state->player()))
        return true;
    const auto& cameras = state->cameras();
    for (std::size_t i = 0; i < 2 && i < cameras.size(); ++i)
        if (nearby(cameras[i].player))
            return true;
    return false;
}

bool PreviewView::holdForFrame() const
{
    auto state = m_state.lock();
    if (!state || state->isTornDown())
        return false;
    std::optional<PreviewPlayerState> screen;
    if (const auto& player = state->player()) {
        const auto frame = player->currentFrame();
        screen = PreviewPlayerState{player->status(), frame.has_value(), frame && frame->nearby, player->isSeeking()};
    }
    return previewHoldsForFrame(screen, m_frameHold, state->currentTime());
}

void PreviewView::pollPlayers()
{
    // A step of the clock that waited for a frame is drawn once none is near any more (frames
    // late or stopped: the end, a still stretch); a picture held for a frame once it has come.
    if (playerSerials() != m_mediaSerials || (m_clockPending && !clockWaitsForFrame()) ||
        (m_frameHold && !holdForFrame()))
        scheduleFrame();
    updatePoll();
}

void PreviewView::updatePoll()
{
    auto state = m_state.lock();
    const bool wanted = state && !state->isTornDown()
                        && previewPollWanted(isVisible(), state->isPlaying(), m_clockPending, m_frameHold.has_value());
    if (wanted == m_poll.isActive())
        return;
    if (wanted)
        m_poll.start();
    else
        m_poll.stop();
}

bool PreviewView::isUpToDate() const
{
    return m_standIn.image.isNull() && !m_frameScheduled && !m_clockPending && !m_frameHold && m_shown.serial == m_requestedSerial &&
           playerSerials() == m_mediaSerials && !showsNearbyFrame();
}

void PreviewView::delivered(PreviewPicture picture)
{
    m_firstFrame.delivered(picture.serial);
    if (!showPicture(std::move(picture)))
        return;
    update();
    emit pictureShown(m_shown.serial);
}

} // namespace kelvara

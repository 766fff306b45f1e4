#include "ui/preview/PreviewView.h"

#include "core/MainThread.h"
#include "editor/EditorLook.h"
#include "editor/EditorState.h"
#include "editor/ItemSelection.h"
#include "export/ExportRender.h"
#include "export/ExportTimeline.h"
#include "export/RegionPasses.h"
#include "ui/preview/CameraGizmo.h"
#include "ui/preview/PreviewCanvasEditing.h"
#include "ui/preview/PreviewRenderWorker.h"
#include "playback/ExportConfigBuilder.h"
#include "platform/player/Player.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/preview/PreviewGeometry.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace kelvara {

namespace {

// Pointer travel, in points, before a press on an item becomes a drag.
constexpr double kDragThreshold = 3;
// Frames of the players are looked for at the display's usual rate.
constexpr int kPollMilliseconds = 16;
// A player that neither fails nor shows a frame in this time is not waited for with a kept picture.
constexpr int kStandInLimitMilliseconds = 5000;

// A finished picture as a later opening would keep it.
PreviewView::FirstPicture keptAs(const PreviewPicture& picture)
{
    return {{picture.image, picture.look->setup.canvas, picture.opaque}, picture.time, false};
}

QSize devicePixels(const QRectF& rect, double dpr)
{
    return {int(std::lround(rect.width() * dpr)), int(std::lround(rect.height() * dpr))};
}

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

// The badge a text item draws: the export's padding around the text at its size.
QSizeF textBadgeSize(const ExportOverlayItem& item)
{
    QFont font;
    const double size = item.fontSize.value_or(48);
    font.setPixelSize(std::max(1, int(std::lround(std::isfinite(size) ? std::clamp(size, 1.0, 2000.0) : 48.0))));
    font.setBold(true);
    const QFontMetricsF metrics(font);
    return QSizeF(metrics.horizontalAdvance(item.text.value_or(QString())) + 24, metrics.height() + 12);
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

double pictureAspect(const TimelineItem& item)
{
    if (const auto& image = item.imageOverlay())
        return image->aspectRatio;
    if (const auto& video = item.videoOverlay())
        return video->aspectRatio;
    return 1;
}

} // namespace

struct PreviewView::Drag {
    enum class Target { item, gizmoPad, gizmoRoll };
    Target target = Target::item;
    CameraTransform gizmoStart; // the camera when a pad drag began
    QUuid id;
    CanvasDragKind kind = CanvasDragKind::move;
    BoxCorner corner;         // the handle a resize drags
    QPointF pressed;          // widget coordinates
    CanvasDragStart start;
    bool begun = false;       // past the threshold: the undo gesture is open
};

// The picture a paint waits for, left by the worker's thread beside its usual delivery.
struct PreviewView::Handoff {
    std::mutex mutex;
    std::condition_variable arrived;
    std::uint64_t awaited = 0; // the serial waited for; 0 when no paint waits
    std::optional<PreviewPicture> picture;

    void offer(const PreviewPicture& offered)
    {
        {
            std::lock_guard lock(mutex);
            if (awaited == 0 || offered.serial < awaited)
                return;
            picture = offered;
        }
        arrived.notify_all();
    }
    void await(std::uint64_t serial)
    {
        std::lock_guard lock(mutex);
        awaited = serial;
        picture.reset();
    }
    // The awaited picture, waiting for it up to `limit`; waits no more after.
    std::optional<PreviewPicture> take(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        if (awaited != 0)
            arrived.wait_for(lock, limit, [this] { return picture.has_value(); });
        awaited = 0;
        return std::exchange(picture, std::nullopt);
    }
};

PreviewView::PreviewView(std::shared_ptr<EditorState> state, PreviewInputsSource inputs, QWidget* parent)
    : QWidget(parent), m_state(state), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("previewArea"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    QPointer<PreviewView> self(this);
    m_handoff = std::make_shared<Handoff>();
    m_worker = std::make_unique<PreviewRenderWorker>([self, handoff = m_handoff](PreviewPicture picture) {
        handoff->offer(picture);
        postToMainThread([self, picture = std::move(picture)]() mutable {
            if (self)
                self->delivered(std::move(picture));
        });
    });
    m_poll.setInterval(kPollMilliseconds);
    connect(&m_poll, &QTimer::timeout, this, &PreviewView::pollPlayers);
    m_standInLimit.setSingleShot(true);
    m_standInLimit.setInterval(kStandInLimitMilliseconds);
    connect(&m_standInLimit, &QTimer::timeout, this, &PreviewView::dropStandIn);
    observeModel();
}

PreviewView::~PreviewView()
{
    if (m_drag && m_drag->begun)
        if (auto state = m_state.lock())
            state->endUndoableGesture();
}

void PreviewView::observeModel()
{
    auto state = m_state.lock();
    if (!state)
        return;
    EditorState& s = *state;
    auto look = [this] { lookChanged(); };
    forEachLookField([&](const auto& field) {
        if constexpr (requires { field.model.property; })
            m_connections += (s.*(field.model.property)).observe(look);
    });
    // What the export description reads beside the look.
    m_connections += s.recordingURL.observe(look);
    m_connections += s.cursorEvents.observe(look);
    m_connections += s.zoomRegions.observe(look);
    m_connections += s.screenWidth.observe(look);
    m_connections += s.screenHeight.observe(look);
    m_connections += s.videoPixelSize.observe(look);
    m_connections += s.videoClips.observe(look);
    m_connections += s.duration.observe(look);
    m_connections += s.exportQuality.observe(look);
    m_connections += s.gradientColor1.observe(look);
    m_connections += s.gradientColor2.observe(look);
    m_connections += s.backgroundImageURL.observe(look);
    m_connections += s.systemWallpaperURL.observe(look);
    m_connections += s.cameras.observe(look);
    m_connections += s.cameraRegions.observe(look);
    m_connections += s.cutRegions.observe(look);
    m_connections += s.speedSegments.observe(look);
    // The worker bakes the same motion itself while the editor's is on its way: the picture is
    // the same with it, so the first picture still stands.
    m_connections += s.bakedCursorMotion.observe([this] {
        m_look.reset();
        scheduleFrame();
    });
    m_connections += s.timelineItems.observe([this] {
        observeItems();
        lookChanged();
    });
    // The zoom camera and the pointer are the model's own animation: a change of what drives
    // them (an undo brings back a zoom, a cut moves the edit) sets it running while paused too,
    // or the picture would keep the old zoom.
    std::weak_ptr<EditorState> weak = state;
    auto animate = [weak] {
        if (auto s = weak.lock(); s && !s->isTornDown() && !s->isPlaying())
            s->startPreviewDisplayLink();
    };
    m_connections += s.zoomRegions.observe(animate);
    m_connections += s.autoZoom.observe(animate);
    m_connections += s.zoomAnimated.observe(animate);
    m_connections += s.glideEnabled.observe(animate);
    m_connections += s.glideSpeed.observe(animate);
    m_connections += s.cursorSmoothing.observe(animate);
    m_connections += s.cutRegions.observe(animate);
    m_connections += s.speedSegments.observe(animate);
    m_connections += s.videoClips.observe(animate);
    m_connections += s.cursorEvents.observe(animate);
    m_connections += s.bakedCursorMotion.observe(animate);
    m_connections += s.cameraRegions.observe(animate);
    m_connections += s.cameraTransform.observe(animate);
    // A new frame is drawn as it goes on show, not at the next look for one.
    m_connections += s.player.observe([this] {
        observePlayers();
        scheduleFrame();
    });
    m_connections += s.cameras.observe([this] { observePlayers(); });
    // The clock and the editor's spring camera.
    auto clock = [this] { clockChanged(); };
    m_connections += s.currentTime.observe(clock);
    m_connections += s.currentSourceTime.observe(clock);
    m_connections += s.previewZoom.observe(clock);
    m_connections += s.previewCenterX.observe(clock);
    m_connections += s.previewCenterY.observe(clock);
    // Paused, the clock's last step is drawn even when it waited for a frame.
    m_connections += s.isPlaying.observe([this] {
        if (m_clockPending)
            scheduleFrame();
        updatePoll();
    });
    // The editing layer only.
    m_connections += s.selectedItemID.observe([this] { update(); });
    m_connections += s.selectedItemIDs.observe([this] { update(); });
    m_connections += s.showCameraGizmo.observe([this] { update(); });
    m_connections += s.selectedCameraRegionID.observe([this] { update(); });
    m_connections += s.cameraTransform.observe([this] { update(); });
    m_connections += s.cameraRegions.observe([this] { update(); });
    observeItems();
    observePlayers();
}

void PreviewView::observePlayers()
{
    m_playerObservations.clear();
    auto state = m_state.lock();
    if (!state)
        return;
    const auto watch = [this](const std::shared_ptr<Player>& player) {
        if (player)
            m_playerObservations.push_back(player->observeFrames([this] {
                // As the poll: a hidden preview draws again when it shows.
                if (isVisible())
                    pollPlayers();
            }));
    };
    watch(state->player());
    const auto& cameras = state->cameras();
    for (std::size_t i = 0; i < 2 && i < cameras.size(); ++i)
        watch(cameras[i].player);
}

void PreviewView::observeItems()
{
    m_itemConnections.clear();
    auto state = m_state.lock();
    if (!state)
        return;
    auto look = [this] { lookChanged(); };
    for (const auto& item : state->timelineItems()) {
        if (!item)
            continue;
        TimelineItem& i = *item;
        m_itemConnections += i.type.observe(look);
        m_itemConnections += i.startTime.observe(look);
        m_itemConnections += i.duration.observe(look);
        m_itemConnections += i.isVisible.observe(look);
        m_itemConnections += i.textOverlay.observe(look);
        m_itemConnections += i.imageOverlay.observe(look);
        m_itemConnections += i.videoOverlay.observe(look);
        m_itemConnections += i.blurRegion.observe(look);
        m_itemConnections += i.focusRegion.observe(look);
        m_itemConnections += i.annotation.observe(look);
    }
}

void PreviewView::lookChanged()
{
    m_look.reset();
    // The edit no longer looks as it opened.
    if (m_openingTaken)
        m_opening.reset();
    scheduleFrame();
}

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

std::shared_ptr<const PreviewLook> PreviewView::makeLook(const EditorState& state) const
{
    if (!m_inputs)
        return nullptr;
    std::optional<ExportInputs> inputs = m_inputs(state);
    if (!inputs)
        return nullptr;
    auto look = std::make_shared<PreviewLook>();
    const QSizeF pixels = state.videoPixelSize();
    const QSizeF source = pixels.width() > 0 && pixels.height() > 0 ? pixels
                                                                    : QSizeF(inputs->screenWidth, inputs->screenHeight);
    look->setup = makeExportRenderSetup(inputs->config, source, inputs->screenWidth, inputs->screenHeight,
                                        QUrl::fromLocalFile(inputs->recordingPath));
    look->config = std::move(inputs->config);
    look->regions = std::move(inputs->regions);
    look->events = std::move(inputs->cursorEvents);
    look->bakedMotion = std::move(inputs->bakedCursorMotion);
    look->recordingDuration = state.duration();
    return look;
}

const PreviewLook* PreviewView::look() const
{
    if (!m_look)
        if (auto state = m_state.lock(); state && !state->isTornDown())
            m_look = makeLook(*state);
    return m_look.get();
}

QRectF PreviewView::canvasRect() const
{
    if (!look())
        return {};
    const QSize canvas = m_look->setup.canvas;
    if (canvas.width() < 1 || canvas.height() < 1)
        return {};
    return previewCanvasRect(QSizeF(size()), double(canvas.width()) / canvas.height());
}

QSize PreviewView::canvasPixels() const
{
    return devicePixels(canvasRect(), devicePixelRatioF());
}

void PreviewView::showStandIn(OpeningPicture picture, double time)
{
    if (picture.image.isNull() || picture.canvas.width() < 1 || picture.canvas.height() < 1)
        return;
    m_standIn = std::move(picture);
    m_standIn.image.setDevicePixelRatio(devicePixelRatioF());
    m_standInTime = time;
    m_standInLimit.start();
    update();
}

void PreviewView::dropStandIn()
{
    m_standInLimit.stop();
    if (m_standIn.image.isNull())
        return;
    m_standIn = {};
    update();
}

std::optional<PreviewView::FirstPicture> PreviewView::openingPicture(double time) const
{
    // The edit as it is now, on show and at rest: an edit made at that time, or a return to it,
    // gives the next opening its picture.
    if (m_shown.look && m_shown.look == m_look && m_shown.exactFrames && m_shown.time == time && m_shown.screenFrameTime
        && isUpToDate() && m_shown.image.size() == canvasPixels())
        return keptAs(m_shown);
    if (m_openingTaken)
        return m_opening && m_opening->time == time ? m_opening : std::nullopt;
    if (!m_standIn.image.isNull() && m_standInTime == time)
        return FirstPicture{m_standIn, m_standInTime, true};
    return std::nullopt;
}

bool PreviewView::screenFrameMayCome() const
{
    auto state = m_state.lock();
    if (!state || state->isTornDown())
        return false;
    // No player yet: the edit's clips are on their way.
    const auto& player = state->player();
    return !player || player->status() != PlayerStatus::failed;
}

bool PreviewView::showsScreenFrame() const
{
    return m_shown.screenFrameTime && !m_shown.image.isNull() && m_shown.image.size() == canvasPixels();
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
    const bool awaited = m_paintWaitArmed && request.screenFrameTime;
    if (awaited) {
        m_paintWaitArmed = false;
        m_paintAwaits = request.serial;
        m_handoff->await(request.serial);
    }
    m_worker->submit(std::move(request));
    if (awaited)
        emit screenFrameRequested();
}

void PreviewView::paintWaitsForScreenFrame(int limitMilliseconds)
{
    m_paintWaitArmed = true;
    m_paintWaitLimit = limitMilliseconds;
}

void PreviewView::stopPaintWaiting()
{
    m_paintWaitArmed = false;
    endPaintWait();
}

void PreviewView::endPaintWait()
{
    if (!m_paintAwaits)
        return;
    m_paintAwaits = 0;
    m_handoff->take(std::chrono::milliseconds(0));
}

void PreviewView::takeAwaitedPicture()
{
    if (!m_paintAwaits)
        return;
    m_paintAwaits = 0;
    auto picture = m_handoff->take(std::chrono::milliseconds(m_paintWaitLimit));
    if (picture && showPicture(std::move(*picture)))
        m_takenInPaint = m_shown.serial;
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
    const auto& player = state->player();
    if (!player)
        return false;
    // A player still loading (the editor's first, or one made anew for an edit of the clips) lands
    // its first frame soon, or fails: a picture meanwhile would flash the edit without its
    // recording, and keep the worker busy when the frame comes.
    if (player->status() == PlayerStatus::unknown)
        return !player->currentFrame();
    // A playhead moved again meanwhile (a drag seeking on) is drawn at once, over the frame there is,
    // so that the pointer and the zoom follow the drag; its own seek's picture waits next time.
    if (m_frameHold && *m_frameHold != state->currentTime())
        return false;
    // Only a player that shows frames already: one without pictures lands no new frame. A frame
    // near the seek's time, on show while the seek's own is decoded, is drawn at once.
    if (player->status() != PlayerStatus::readyToPlay || !player->isSeeking())
        return false;
    const auto frame = player->currentFrame();
    return frame && !frame->nearby;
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
    // New frames of the players are heard of as they come; the poll is for what comes without a
    // notice: the clock's step that waits for a frame while playing, and a seek that lands on no
    // new frame. Paused with nothing waiting, the preview wakes for nothing.
    auto state = m_state.lock();
    const bool wanted = isVisible() && state && !state->isTornDown() && (state->isPlaying() || m_clockPending || m_frameHold);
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
    // Taken by a paint that waited for it: on show and painted already.
    if (picture.serial == m_takenInPaint && picture.serial == m_shown.serial) {
        m_takenInPaint = 0;
        emit pictureShown(m_shown.serial);
        return;
    }
    // Delivered as usual before any paint waited for it.
    if (m_paintAwaits && picture.serial >= m_paintAwaits)
        endPaintWait();
    if (!showPicture(std::move(picture)))
        return;
    update();
    emit pictureShown(m_shown.serial);
}

bool PreviewView::showPicture(PreviewPicture picture)
{
    // A late picture of an older request never replaces a newer one.
    if (picture.serial < m_shown.serial)
        return false;
    m_shown = std::move(picture);
    m_shown.image.setDevicePixelRatio(devicePixelRatioF());
    // A kept picture stands until the recording's own frame is drawn, or none can come.
    if (m_shown.screenFrameTime || !screenFrameMayCome())
        dropStandIn();
    // The first picture of the recording's own frame: of the edit as it looks now, from frames
    // that were each the one at the playhead.
    if (!m_openingTaken && m_shown.screenFrameTime && m_shown.exactFrames && m_shown.look && m_shown.look == m_look) {
        m_openingTaken = true;
        m_opening = keptAs(m_shown);
    }
    return true;
}

std::vector<PreviewView::ItemBox> PreviewView::itemBoxes() const
{
    std::vector<ItemBox> boxes;
    auto state = m_state.lock();
    const QRectF canvas = canvasRect();
    if (!state || !m_look || canvas.isEmpty())
        return boxes;
    const QSizeF reference(m_look->setup.canvas);
    const double scale = canvas.width() / reference.width();
    const double te = state->currentTime();
    for (const auto& item : state->visibleItems(te)) {
        if (!item)
            continue;
        const ExportOverlayItem exported = makeExportOverlayItem(*item);
        if (exported.blurIsContentSpace.value_or(false) && item->type() == TimelineItemType::blurRegion) {
            // Where the picture shows it: the very rectangle the export blurs, through the
            // renderer's own placement of the recording.
            const auto& mapping = m_shown.screen;
            if (!mapping || !(mapping->canvas.width() > 0))
                continue;
            const auto effects = blurRegionEffects({exported}, te, mapping->picturePixels, true);
            if (effects.empty())
                continue;
            const double k = canvas.width() / mapping->canvas.width();
            const QTransform toView = mapping->pictureToCanvas * QTransform::fromScale(k, k)
                                      * QTransform::fromTranslate(canvas.x(), canvas.y());
            QPainterPath outline = contentRegionOutline(effects.front().rect, effects.front().cornerRadius,
                                                        mapping->shown, toView);
            if (outline.isEmpty())
                continue;
            const QRectF bounds = outline.boundingRect();
            boxes.push_back(ItemBox{item->id(), bounds, bounds, false, std::move(outline)});
            continue;
        }
        const auto box = overlayItemBox(exported, te, reference, pictureAspect(*item), textBadgeSize(exported));
        if (!box)
            continue;
        const QRectF shown(canvas.x() + box->x() * scale, canvas.y() + box->y() * scale, box->width() * scale,
                           box->height() * scale);
        const QRectF hit = item->type() == TimelineItemType::annotation
                               ? annotationHitFrame(shown, exported.annotationLineWidth.value_or(3))
                               : shown;
        boxes.push_back(ItemBox{item->id(), shown, hit, canvasResizable(*item), {}});
    }
    return boxes;
}

void PreviewView::paintEvent(QPaintEvent*)
{
    takeAwaitedPicture();
    QPainter painter(this);
    const bool standIn = !m_standIn.image.isNull();
    const QImage& picture = standIn ? m_standIn.image : m_shown.image;
    // A kept picture may come before the edit is known: placed by the canvas it was made of.
    const QRectF canvas = standIn && !look() ? previewCanvasRect(QSizeF(size()), double(m_standIn.canvas.width()) / m_standIn.canvas.height())
                                             : canvasRect();
    const double dpr = devicePixelRatioF();
    // The picture comes at the canvas's size in device pixels: copied 1:1 at whole pixels (it may
    // be see-through, so over the background), with the four small corners outside the rounding
    // painted over in the background's colour instead of a rounded clip.
    const QPoint at(int(std::lround(canvas.left() * dpr)), int(std::lround(canvas.top() * dpr)));
    const QSize pixels = devicePixels(canvas, dpr);
    if (!canvas.isEmpty() && !picture.isNull() && picture.size() == pixels) {
        const QRectF placed(QPointF(at) / dpr, QSizeF(pixels) / dpr);
        const bool opaque = standIn ? m_standIn.opaque : m_shown.opaque;
        if (opaque) {
            // Nothing shows through: only the margins are filled, and the picture is copied, not
            // blended (the same bytes read as having no alpha).
            const QRect inside(QPoint(int(std::ceil(placed.left())), int(std::ceil(placed.top()))),
                               QPoint(int(std::floor(placed.right())) - 1, int(std::floor(placed.bottom())) - 1));
            painter.setClipRegion(QRegion(rect()).subtracted(QRegion(inside)));
            painter.fillRect(rect(), palette::editorBackground());
            painter.setClipping(false);
            QImage copied(picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine(), QImage::Format_RGB32);
            copied.setDevicePixelRatio(picture.devicePixelRatio());
            painter.drawImage(placed.topLeft(), copied);
        } else {
            painter.fillRect(rect(), palette::editorBackground());
            painter.drawImage(placed.topLeft(), picture);
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(canvasCorners(placed, kPreviewCanvasCornerRadius), palette::editorBackground());
    } else {
        // No picture of this size yet (a resize on its way): the last one scaled, or black.
        painter.fillRect(rect(), palette::editorBackground());
        if (canvas.isEmpty())
            return;
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(canvas, kPreviewCanvasCornerRadius, kPreviewCanvasCornerRadius);
        painter.save();
        painter.setClipPath(clip);
        if (!picture.isNull())
            painter.drawImage(canvas, picture);
        else
            painter.fillRect(canvas, Qt::black);
        painter.restore();
    }
    painter.setRenderHint(QPainter::Antialiasing);

    // The editing layer: never part of the picture.
    auto state = m_state.lock();
    if (!state || state->isTornDown())
        return;
    paintEditingLayer(painter, *state);
    if (const auto frame = gizmoFrame())
        paintCameraGizmo(painter, *frame, state->activeCameraTransform());
}

void PreviewView::paintEditingLayer(QPainter& painter, const EditorState& state)
{
    if (!m_look)
        return;
    const double scale = canvasRect().width() / std::max(1, m_look->setup.canvas.width());
    const double te = state.currentTime();
    const ItemSelection selected{state.selectedItemID(), state.selectedItemIDs()};
    const auto items = state.visibleItems(te);
    for (const ItemBox& box : itemBoxes()) {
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
            font.setPixelSize(std::max(1, int(std::lround(std::max(12 * m_look->setup.canvas.width() / 600.0, 10.0) * scale))));
            font.setWeight(QFont::Medium);
            const QString text = tr("Callout");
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
            if (m_hovered == box.id && !isSelected && !m_drag) {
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
        } else if (m_hovered == box.id && !m_drag) {
            painter.setPen(QPen(palette::selectionBlue(0.45), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box.hit);
        }
    }
}

void PreviewView::resizeEvent(QResizeEvent*)
{
    scheduleFrame();
}

void PreviewView::showEvent(QShowEvent*)
{
    // Hidden, it hears of no new frame; a picture still up to date is not drawn again.
    if (m_requestedSerial == 0 || !isUpToDate())
        scheduleFrame();
}

void PreviewView::hideEvent(QHideEvent*)
{
    m_poll.stop();
}

void PreviewView::select(std::optional<QUuid> id)
{
    auto state = m_state.lock();
    if (!state)
        return;
    if (id)
        state->selectItem(*id);
    else
        state->clearSelection();
    update();
}

void PreviewView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    auto state = m_state.lock();
    if (!state)
        return;
    const QPointF at = event->position();
    const std::vector<ItemBox> boxes = itemBoxes();
    const std::optional<QRectF> gizmo = gizmoFrame();
    const PreviewPress press = previewPressAt(at, boxes, state->selectedItemID(), gizmo);
    const auto startItemDrag = [&](const ItemBox& box, CanvasDragKind kind, BoxCorner corner = {}) {
        for (const auto& item : state->timelineItems())
            if (item && item->id() == box.id) {
                m_drag = std::make_unique<Drag>();
                m_drag->id = box.id;
                m_drag->kind = kind;
                m_drag->corner = corner;
                m_drag->pressed = at;
                m_drag->start = canvasDragStart(*item, canvasFraction(box.box, canvasRect()));
                return;
            }
    };
    switch (press.target) {
    case PreviewPressTarget::gizmoPad:
    case PreviewPressTarget::gizmoRoll: {
        const bool onPad = press.target == PreviewPressTarget::gizmoPad;
        m_drag = std::make_unique<Drag>();
        m_drag->target = onPad ? Drag::Target::gizmoPad : Drag::Target::gizmoRoll;
        m_drag->pressed = at;
        m_drag->gizmoStart = state->activeCameraTransform();
        // A camera region's transform is part of the edit and its undo; the base transform
        // is part of the look, which undo leaves alone.
        m_drag->begun = state->selectedCameraRegionID().has_value();
        if (m_drag->begun)
            state->beginUndoableGesture();
        if (!onPad)
            setRoll(at.x() - cameraGizmoSlider(*gizmo).left());
        return;
    }
    case PreviewPressTarget::gizmo:
        return;
    case PreviewPressTarget::handle:
        startItemDrag(boxes[press.box], CanvasDragKind::resize, press.corner);
        return;
    case PreviewPressTarget::item: {
        const ItemBox& box = boxes[press.box];
        // The timeline's rule: Ctrl toggles, the zoom selection goes, the item's panel shows.
        selectClickedItem(*state, box.id, event->modifiers().testFlag(Qt::ControlModifier));
        update();
        if (box.movable() && state->selectedItemID() == box.id)
            startItemDrag(box, CanvasDragKind::move);
        return;
    }
    case PreviewPressTarget::canvas:
        select(std::nullopt);
        return;
    }
}

void PreviewView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag)
        return hover(event->position());
    auto state = m_state.lock();
    const QRectF canvas = canvasRect();
    if (!state || canvas.isEmpty())
        return;
    const QPointF travel = event->position() - m_drag->pressed;
    if (m_drag->target == Drag::Target::gizmoRoll) {
        if (const auto frame = gizmoFrame())
            setRoll(event->position().x() - cameraGizmoSlider(*frame).left());
        return;
    }
    if (m_drag->target == Drag::Target::gizmoPad) {
        const Qt::KeyboardModifiers keys = event->modifiers();
        const GizmoModifier modifier = keys.testFlag(Qt::ShiftModifier) ? GizmoModifier::shift
                                       : keys.testFlag(Qt::AltModifier) ? GizmoModifier::alt
                                                                        : GizmoModifier::none;
        state->setActiveCameraTransform(
            cameraGizmoDrag(m_drag->gizmoStart, state->activeCameraTransform(), travel, modifier));
        return;
    }
    if (!m_drag->begun) {
        if (std::hypot(travel.x(), travel.y()) < kDragThreshold)
            return;
        state->beginUndoableGesture();
        m_drag->begun = true;
    }
    for (const auto& item : state->timelineItems())
        if (item && item->id() == m_drag->id)
            applyCanvasDrag(*item, m_drag->start, m_drag->kind,
                            QPointF(travel.x() / canvas.width(), travel.y() / canvas.height()), m_drag->corner);
}

void PreviewView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        endDrag();
        hover(event->position());
    }
}

void PreviewView::hover(QPointF at)
{
    std::optional<QUuid> hovered;
    bool onHandle = false;
    if (auto state = m_state.lock()) {
        const std::vector<ItemBox> boxes = itemBoxes();
        const PreviewPress press = previewPressAt(at, boxes, state->selectedItemID(), gizmoFrame());
        onHandle = press.target == PreviewPressTarget::handle;
        if (press.target == PreviewPressTarget::item)
            hovered = boxes[press.box].id;
    }
    if (onHandle)
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
}

void PreviewView::leaveEvent(QEvent*)
{
    unsetCursor();
    if (m_hovered) {
        m_hovered.reset();
        update();
    }
}

void PreviewView::endDrag()
{
    if (m_drag && m_drag->begun)
        if (auto state = m_state.lock())
            state->endUndoableGesture();
    m_drag.reset();
}

std::optional<QRectF> PreviewView::gizmoFrame() const
{
    auto state = m_state.lock();
    const QRectF canvas = canvasRect();
    if (!state || !state->showCameraGizmo() || canvas.isEmpty())
        return std::nullopt;
    return cameraGizmoFrame(canvas.size()).translated(canvas.topLeft());
}

void PreviewView::setRoll(double x)
{
    if (auto state = m_state.lock()) {
        CameraTransform t = state->activeCameraTransform();
        t.rotationZ = cameraGizmoRoll(x);
        state->setActiveCameraTransform(t);
    }
}

void PreviewView::mouseDoubleClickEvent(QMouseEvent* event)
{
    auto state = m_state.lock();
    const auto frame = gizmoFrame();
    if (!state || !frame || event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    if (previewPressAt(event->position(), {}, std::nullopt, frame).target != PreviewPressTarget::gizmoPad)
        return mousePressEvent(event);
    endDrag();
    state->setActiveCameraTransform(cameraGizmoReset(state->activeCameraTransform()));
}

void PreviewView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        endDrag();
        select(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kelvara

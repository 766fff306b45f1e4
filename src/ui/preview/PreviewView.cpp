#include "ui/preview/PreviewView.h"

#include "core/MainThread.h"
#include "editor/EditorLook.h"
#include "editor/EditorState.h"
#include "export/ExportRender.h"
#include "ui/preview/CameraGizmo.h"
#include "ui/preview/PreviewCanvasEditing.h"
#include "ui/preview/PreviewRenderWorker.h"
#include "playback/ExportConfigBuilder.h"
#include "platform/player/Player.h"
#include "ui/common/Palette.h"
#include "ui/preview/PreviewGeometry.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// Pointer travel, in points, before a press on an item becomes a drag.
constexpr double kDragThreshold = 3;
constexpr double kHandleSize = 10;
// Frames of the players are looked for at the display's usual rate.
constexpr int kPollMilliseconds = 16;

std::optional<PlayerFrame> frameOf(const std::shared_ptr<Player>& player)
{
    if (!player)
        return std::nullopt;
    return player->currentFrame();
}

// A webcam's current picture, as the export's webcam reader hands it over; its still picture
// until its player shows a frame.
WebcamFrame webcamFrame(const CameraTrack& track, std::uint64_t& serial)
{
    WebcamFrame w;
    w.inUse = track.enabled && track.url.has_value();
    if (auto frame = frameOf(track.player); frame && !frame->image.isNull()) {
        w.image = frame->image;
        serial = frame->serial;
    } else if (track.thumbnail && !track.thumbnail->isNull()) {
        w.image = *track.thumbnail;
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
    QPointF pressed;          // widget coordinates
    CanvasDragStart start;
    bool begun = false;       // past the threshold: the undo gesture is open
};

PreviewView::PreviewView(std::shared_ptr<EditorState> state, PreviewInputsSource inputs, QWidget* parent)
    : QWidget(parent), m_state(state), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("previewArea"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    QPointer<PreviewView> self(this);
    m_worker = std::make_unique<PreviewRenderWorker>([self](PreviewPicture picture) {
        postToMainThread([self, picture = std::move(picture)]() mutable {
            if (self)
                self->delivered(std::move(picture));
        });
    });
    m_poll.setInterval(kPollMilliseconds);
    connect(&m_poll, &QTimer::timeout, this, &PreviewView::pollPlayers);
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
    auto frame = [this] { scheduleFrame(); };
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
    m_connections += s.bakedCursorMotion.observe(look);
    m_connections += s.timelineItems.observe([this] {
        observeItems();
        lookChanged();
    });
    // The spring camera and the pointer are the model's own animation: a change of what drives
    // them (an undo brings back a zoom, say) sets it running while paused too, or the picture
    // would keep the old zoom.
    std::weak_ptr<EditorState> weak = state;
    auto animate = [weak] {
        if (auto s = weak.lock(); s && !s->isTornDown() && !s->isPlaying())
            s->startPreviewDisplayLink();
    };
    m_connections += s.zoomRegions.observe(animate);
    m_connections += s.autoZoom.observe(animate);
    m_connections += s.zoomAnimated.observe(animate);
    m_connections += s.cursorEvents.observe(animate);
    m_connections += s.bakedCursorMotion.observe(animate);
    m_connections += s.cameraRegions.observe(animate);
    m_connections += s.cameraTransform.observe(animate);
    // The clock and the editor's spring camera.
    m_connections += s.player.observe(frame);
    m_connections += s.currentTime.observe(frame);
    m_connections += s.currentSourceTime.observe(frame);
    m_connections += s.previewZoom.observe(frame);
    m_connections += s.previewCenterX.observe(frame);
    m_connections += s.previewCenterY.observe(frame);
    // The editing layer only.
    m_connections += s.selectedItemID.observe([this] { update(); });
    m_connections += s.showCameraGizmo.observe([this] { update(); });
    m_connections += s.selectedCameraRegionID.observe([this] { update(); });
    m_connections += s.cameraTransform.observe([this] { update(); });
    m_connections += s.cameraRegions.observe([this] { update(); });
    observeItems();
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
    scheduleFrame();
}

void PreviewView::scheduleFrame()
{
    if (m_frameScheduled)
        return;
    m_frameScheduled = true;
    // Many fields change together (a frame of the clock, an undo): one picture for all of them.
    QTimer::singleShot(0, this, [this] { requestFrame(); });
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

void PreviewView::sizePlayerOutput(const EditorState& state, QSize canvasPixels)
{
    const auto& player = state.player();
    if (!player || !m_look)
        return;
    const ExportRenderSetup& setup = m_look->setup;
    if (setup.canvas.width() < 1 || setup.source.width() < 1 || setup.source.height() < 1)
        return;
    // Twice the screen's size at rest leaves a zoomed picture sharp; never above the source.
    const double scale = double(canvasPixels.width()) / setup.canvas.width();
    QSizeF wanted = setup.fitted.size() * scale * 2;
    if (wanted.width() > setup.source.width() || wanted.height() > setup.source.height())
        wanted = setup.source;
    QSize output(std::max(2, int(std::lround(wanted.width() / 2)) * 2), std::max(2, int(std::lround(wanted.height() / 2)) * 2));
    if (player.get() == m_sizedPlayer && output == m_playerOutput)
        return;
    m_sizedPlayer = player.get();
    m_playerOutput = output;
    player->setVideoOutputSize(output);
}

void PreviewView::requestFrame()
{
    m_frameScheduled = false;
    auto state = m_state.lock();
    if (!state || state->isTornDown())
        return;
    const QRectF canvas = canvasRect();
    const double dpr = devicePixelRatioF();
    const QSize pixels(int(std::lround(canvas.width() * dpr)), int(std::lround(canvas.height() * dpr)));
    if (!m_look || pixels.width() < 1 || pixels.height() < 1) {
        m_picture = QImage();
        m_mediaSerials = playerSerials();
        m_shownSerial = ++m_requestedSerial;
        update();
        return;
    }
    sizePlayerOutput(*state, pixels);

    PreviewFrameRequest request;
    request.look = m_look;
    request.clock.t = state->currentSourceTime();
    request.clock.te = state->currentTime();
    request.clock.outputTime = state->currentTime();
    request.zoom = ZoomFrame{state->previewZoom(), state->previewCenterX(), state->previewCenterY()};
    std::array<std::uint64_t, 3> serials{};
    if (auto frame = frameOf(state->player())) {
        request.media.screen = frame->image;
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
    m_worker->submit(std::move(request));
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

void PreviewView::pollPlayers()
{
    if (playerSerials() != m_mediaSerials)
        scheduleFrame();
}

bool PreviewView::isUpToDate() const
{
    return !m_frameScheduled && m_shownSerial == m_requestedSerial && playerSerials() == m_mediaSerials;
}

void PreviewView::delivered(PreviewPicture picture)
{
    // A late picture of an older request never replaces a newer one.
    if (picture.serial < m_shownSerial)
        return;
    m_shownSerial = picture.serial;
    m_picture = std::move(picture.image);
    m_picture.setDevicePixelRatio(devicePixelRatioF());
    update();
    emit pictureShown(m_shownSerial);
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
        const auto box = overlayItemBox(exported, te, reference, pictureAspect(*item), textBadgeSize(exported));
        if (!box)
            continue;
        const QRectF shown(canvas.x() + box->x() * scale, canvas.y() + box->y() * scale, box->width() * scale,
                           box->height() * scale);
        boxes.push_back(ItemBox{item->id(), shown, canvasResizable(*item)});
    }
    return boxes;
}

void PreviewView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::editorBackground());
    const QRectF canvas = canvasRect();
    if (canvas.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(canvas, kPreviewCanvasCornerRadius, kPreviewCanvasCornerRadius);
    painter.save();
    painter.setClipPath(clip);
    if (!m_picture.isNull())
        painter.drawImage(canvas, m_picture);
    else
        painter.fillRect(canvas, Qt::black);
    painter.restore();

    // The editing layer: never part of the picture.
    auto state = m_state.lock();
    if (!state)
        return;
    if (const auto frame = gizmoFrame())
        paintCameraGizmo(painter, *frame, state->activeCameraTransform());
    if (!state->selectedItemID())
        return;
    for (const ItemBox& box : itemBoxes()) {
        if (box.id != *state->selectedItemID())
            continue;
        painter.setPen(QPen(palette::accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.box);
        if (box.resizable) {
            painter.setBrush(Qt::white);
            painter.drawEllipse(resizeHandleRect(box.box, kHandleSize));
        }
    }
}

void PreviewView::resizeEvent(QResizeEvent*)
{
    scheduleFrame();
}

void PreviewView::showEvent(QShowEvent*)
{
    m_poll.start();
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
    state->selectedItemIDs = id ? QSet<QUuid>{*id} : QSet<QUuid>{};
    state->selectedItemID = id;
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
    const auto find = [&](QUuid id) -> std::shared_ptr<TimelineItem> {
        for (const auto& item : state->timelineItems())
            if (item && item->id() == id)
                return item;
        return nullptr;
    };
    const QRectF canvas = canvasRect();
    const auto start = [&](const ItemBox& box, CanvasDragKind kind) {
        auto item = find(box.id);
        if (!item || item->isLocked())
            return;
        const QRectF fraction((box.box.x() - canvas.x()) / canvas.width(), (box.box.y() - canvas.y()) / canvas.height(),
                              box.box.width() / canvas.width(), box.box.height() / canvas.height());
        m_drag = std::make_unique<Drag>();
        m_drag->id = box.id;
        m_drag->kind = kind;
        m_drag->pressed = at;
        m_drag->start = canvasDragStart(*item, fraction);
    };
    // The gizmo lies over everything, then the selected item's handle, then the topmost body.
    if (const auto frame = gizmoFrame(); frame && frame->contains(at)) {
        const QRectF pad = cameraGizmoPad(*frame);
        const QRectF slider = cameraGizmoSlider(*frame);
        const QPointF fromCentre = at - pad.center();
        const bool onPad = std::hypot(fromCentre.x(), fromCentre.y()) <= pad.width() / 2;
        if (onPad || slider.contains(at)) {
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
                setRoll(at.x() - slider.left());
        }
        return;
    }
    // The selected item's handle first, then the topmost body.
    if (const auto selected = state->selectedItemID()) {
        for (const ItemBox& box : boxes)
            if (box.id == *selected && box.resizable && resizeHandleRect(box.box, kHandleSize).contains(at)) {
                start(box, CanvasDragKind::resize);
                return;
            }
    }
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
        if (it->box.contains(at)) {
            select(it->id);
            start(*it, CanvasDragKind::move);
            return;
        }
    }
    select(std::nullopt);
}

void PreviewView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag)
        return;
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
                            QPointF(travel.x() / canvas.width(), travel.y() / canvas.height()));
}

void PreviewView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        endDrag();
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
    const QRectF pad = cameraGizmoPad(*frame);
    const QPointF fromCentre = event->position() - pad.center();
    if (std::hypot(fromCentre.x(), fromCentre.y()) > pad.width() / 2)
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

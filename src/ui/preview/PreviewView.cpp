#include "ui/preview/PreviewView.h"

#include "core/MainThread.h"
#include "core/StartupStages.h"
#include "editor/EditorPreset.h"
#include "editor/EditorState.h"
#include "export/ExportRender.h"
#include "export/RegionPasses.h"
#include "playback/ExportConfigBuilder.h"
#include "platform/player/Player.h"
#include "ui/preview/CameraGizmo.h"
#include "ui/preview/PreviewCanvasEditing.h"
#include "ui/preview/PreviewGeometry.h"
#include "ui/preview/PreviewPainting.h"
#include "ui/preview/PreviewRenderWorker.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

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
    observeEditorLook(s, m_connections, look);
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
    QPainter painter(this);
    const bool standIn = !m_standIn.image.isNull();
    const QImage& picture = standIn ? m_standIn.image : m_shown.image;
    // A kept picture may come before the edit is known: placed by the canvas it was made of.
    const QRectF canvas = standIn && !look() ? previewCanvasRect(QSizeF(size()), double(m_standIn.canvas.width()) / m_standIn.canvas.height())
                                             : canvasRect();
    const double dpr = devicePixelRatioF();
    const PreviewCanvasFill fill = previewCanvasFill(canvas, devicePixels(canvas, dpr), picture, m_firstFrame.holdsCanvas());
    paintPreviewCanvas(painter, rect(), canvas, dpr, picture, standIn ? m_standIn.opaque : m_shown.opaque, fill);
    if (startupStagesWanted()) {
        static bool paintedOnce = false, paintedFrame = false;
        if (!std::exchange(paintedOnce, true))
            markStartupStage(standIn ? "preview first painted, a kept picture" : "preview first painted");
        if (!paintedFrame && !standIn && showsScreenFrame() && !std::exchange(paintedFrame, true))
            markStartupStage("preview first painted with the recording's frame");
    }
    painter.setRenderHint(QPainter::Antialiasing);

    // The editing layer: never part of the picture.
    auto state = m_state.lock();
    if (!state || state->isTornDown())
        return;
    if (m_look) {
        const double scale = canvasRect().width() / std::max(1, m_look->setup.canvas.width());
        paintPreviewEditingLayer(painter, *state,
                                 {canvasRect(), scale, m_look->setup.canvas.width(), itemBoxes(), m_hovered, m_drag != nullptr});
    }
    if (const auto frame = gizmoFrame())
        paintCameraGizmo(painter, *frame, state->activeCameraTransform());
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

} // namespace kelvara

// The region tracks and the overlay lanes keep their pictures between repaints and draw only the
// playhead over them: what is shown must be what drawing afresh shows, after every kind of change
// and its undo, while a playhead move alone reuses the kept pictures. Thin shapes drawn on every
// frame are copied from stamps that show what drawing them directly shows.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "model/CameraPreset.h"
#include "model/TimelineItem.h"
#include "model/TimelineItemWrite.h"
#include "support/EventLoop.h"
#include "TimelineFixtures.h"
#include "ui/timeline/CameraRegionTrack.h"
#include "ui/timeline/OverlayLanesTrack.h"
#include "ui/timeline/TimelineView.h"
#include "ui/timeline/TrackLayer.h"
#include "ui/timeline/ZoomTrack.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace kelvara::timeline {
namespace {

// The largest difference of one colour channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16, 24})
                largest = std::max(largest, std::abs(int((pa[x] >> shift) & 0xff) - int((pb[x] >> shift) & 0xff)));
    }
    return largest;
}

// When a picture is kept and when it is drawn directly: the same picture either way.
TEST(TrackLayer, KeepsOnlyWhatLinesUpWithTheDevice)
{
    const struct {
        const char* name;
        QPointF shift;     // the painter's translation
        QSizeF size;       // the layer's area
        qreal dpr;
        bool kept;
    } cases[] = {
        {"whole points", {3, 5}, {40, 20}, 1, true},
        {"whole points at twice the pixels", {3, 5}, {40, 20}, 2, true},
        {"half a point at twice the pixels", {3.5, 5}, {40, 20}, 2, true},
        {"half a pixel", {3.5, 5}, {40, 20}, 1, false},
        {"very large", {0, 0}, {20000, 300}, 1, false},
    };
    for (const auto& c : cases) {
        TrackLayer layer;
        int drawn = 0;
        const auto draw = [&](QPainter& p) {
            ++drawn;
            p.fillRect(QRectF(2, 2, 10, 10), QColor(200, 40, 40, 128));
        };
        const QSize pixels = (QSizeF(60, 40) * c.dpr).toSize();
        QImage direct(pixels, QImage::Format_ARGB32_Premultiplied);
        direct.setDevicePixelRatio(c.dpr);
        direct.fill(Qt::black);
        {
            QPainter p(&direct);
            p.translate(c.shift);
            draw(p);
        }
        for (int repaint = 0; repaint < 2; ++repaint) {
            QImage shown(pixels, QImage::Format_ARGB32_Premultiplied);
            shown.setDevicePixelRatio(c.dpr);
            shown.fill(Qt::black);
            QPainter p(&shown);
            p.translate(c.shift);
            layer.paint(p, QRectF(QPointF(0, 0), c.size), 7, draw);
            p.end();
            EXPECT_EQ(shown, direct) << c.name << ", repaint " << repaint;
        }
        EXPECT_EQ(layer.drawCount(), c.kept ? 1 : 0) << c.name;
        EXPECT_EQ(drawn, c.kept ? 2 : 3) << c.name;
    }
}

// A stamp is the picture of a thin antialiased shape, copied wherever the shape is shown: at a
// place on an eighth of a device pixel it shows what drawing directly shows, elsewhere it is at
// most a sixteenth of a pixel off; a scaled painter draws directly.
TEST(TrackStamp, ShowsWhatDrawingDirectlyShows)
{
    const struct {
        const char* name;
        QPointF shift; // the painter's translation, in points
        qreal dpr;
        double scale; // the painter's own scale
        int steps;    // how far a channel may differ
        bool stamped;
    } cases[] = {
        {"whole points", {3, 5}, 1, 1, 2, true},
        {"half a pixel", {3.5, 5}, 1, 1, 2, true},
        {"three eighths of a pixel", {3.375, 5.125}, 1, 1, 2, true},
        {"a quarter point at twice the pixels", {3.25, 5}, 2, 1, 2, true},
        // A sixteenth of a pixel of coverage of a full channel, and rounding.
        {"three tenths of a pixel", {3.3, 5.3}, 1, 1, 255 / 16 + 2, true},
        {"a scaled painter", {3.3, 5}, 1, 1.5, 0, false},
    };
    for (const auto& c : cases) {
        const QRectF line(20.25, 4, 2.5, 30);
        const auto draw = [&](QPainter& p) {
            p.fillRect(line.adjusted(-4, -2, 4, 2), QColor(90, 190, 220, 70));
            p.fillRect(line, QColor(90, 190, 220));
        };
        const auto picture = [&](const std::function<void(QPainter&)>& paint) {
            QImage image((QSizeF(80, 50) * c.dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(c.dpr);
            image.fill(QColor(23, 23, 28));
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(c.shift);
            p.scale(c.scale, c.scale);
            paint(p);
            return image;
        };
        const QImage direct = picture(draw);
        const std::size_t look = qHash(QString::fromLatin1(c.name));
        const int before = stampDrawCount();
        const QImage stamped = picture([&](QPainter& p) { paintStamp(p, line.adjusted(-4, -2, 4, 2), look, draw); });
        EXPECT_LE(largestDifference(stamped, direct), c.steps) << c.name;
        EXPECT_EQ(stampDrawCount() - before, c.stamped ? 1 : 0) << c.name;
        // Whole device pixels further on, the same stamp is copied again.
        const QImage moved = picture([&](QPainter& p) {
            p.translate(4, 3);
            paintStamp(p, line.adjusted(-4, -2, 4, 2), look, draw);
        });
        EXPECT_EQ(stampDrawCount() - before, c.stamped ? 1 : 0) << c.name;
        if (c.stamped) {
            EXPECT_EQ(moved.copy(QRect(QPoint(4, 3) * c.dpr, stamped.size() - QSize(4, 3) * c.dpr)),
                      stamped.copy(QRect(QPoint(0, 0), stamped.size() - QSize(4, 3) * c.dpr)))
                << c.name;
        }
    }
}

class KeptTrackPictures : public ::testing::Test {
protected:
    std::shared_ptr<EditorState> state = test::sixtySecondEdit();
    std::unique_ptr<TimelineView> view;
    std::shared_ptr<TimelineItem> title, arrow, sound;

    void SetUp() override
    {
        std::vector<ZoomRegion> zooms;
        // Narrow and wide bars at fractional places, every level's glow.
        for (int i = 0; i < 6; ++i) {
            ZoomRegion z;
            z.startTime = 0.37 + i * 9.3;
            z.endTime = z.startTime + (i % 2 ? 0.6 : 5.1);
            z.zoomInTime = z.startTime + 0.2;
            z.zoomOutTime = z.endTime - 0.2;
            z.zoomLevel = 1.5 + i * 0.9;
            zooms.push_back(z);
        }
        DocumentRestore::set(state->zoomRegions, zooms);
        std::vector<CameraRegion> moves;
        for (double start : {3.1, 25.7}) {
            CameraRegion r;
            r.startTime = start;
            r.endTime = start + 7.3;
            r.camInTime = start + 0.6;
            r.camOutTime = r.endTime - 0.6;
            r.transform = transform(CameraPreset::cinematic);
            moves.push_back(r);
        }
        DocumentRestore::set(state->cameraRegions, moves);
        DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].url = QUrl::fromLocalFile(QStringLiteral("/recordings/camera.mp4")); });
        state->setCameraLook(0, &CameraTrack::enabled, true);
        WebcamFullscreenRegion moment;
        moment.startTime = 40.2;
        moment.expandTime = 40.7;
        moment.collapseTime = 47.4;
        moment.endTime = 47.9;
        DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = {moment}; });
        DocumentRestore::set(state->overlayTrackCount, 3);
        title = add(TimelineItemType::textOverlay, 6.3, 6, 0, QStringLiteral("Title"));
        add(TimelineItemType::imageOverlay, 30.1, 0.2, 0, QStringLiteral("Logo"));
        arrow = add(TimelineItemType::annotation, 14.45, 9, 1, QString());
        TimelineItemWrite::set(arrow->annotation, AnnotationData{});
        sound = add(TimelineItemType::audioClip, 36.8, 12, 2, QStringLiteral("Music"));
        AudioClipData audio;
        audio.trimStart = 1;
        audio.fileDuration = 20;
        TimelineItemWrite::set(sound->audioClip, audio);
        // Where undo puts the playhead back.
        PlaybackRuntime::set(state->currentSourceTime, 20.3);
        PlaybackRuntime::set(state->currentTime, 20.3);

        view = std::make_unique<TimelineView>(state, TimelinePlayback{});
        view->setFixedSize(1013, 460);
        view->show();
        test::drainEvents();
        view->refreshNow();
    }

    std::shared_ptr<TimelineItem> add(TimelineItemType type, double start, double length, int lane, QString label)
    {
        return test::addOverlayItem(*state, type, start, length, lane, label);
    }

    template <class Track>
    Track& track() const
    {
        return test::trackOf<Track>(*view);
    }
    CameraRegionTrack& regions(const CameraRegionKind& kind) const { return test::cameraRegionTrackOf(*view, kind); }
    std::vector<TrackLayer*> layers() const
    {
        return {&track<ZoomTrack>().layer(), &regions(cameraMoveRegions).layer(), &regions(webcamFullscreenRegions).layer()};
    }
    void keepPictures(bool keeping) const
    {
        for (TrackLayer* layer : layers())
            layer->setKeeping(keeping);
        track<OverlayLanesTrack>().setKeepingPictures(keeping);
    }
    // Times each track drew its kept pictures anew.
    std::vector<int> draws() const
    {
        std::vector<int> counts;
        for (TrackLayer* layer : layers())
            counts.push_back(layer->drawCount());
        counts.push_back(track<OverlayLanesTrack>().pictureDraws());
        return counts;
    }
    QImage picture(qreal dpr = 1) const
    {
        view->refreshNow();
        QImage image(view->canvas()->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::black);
        view->canvas()->render(&image);
        return image;
    }
    QImage drawnAfresh(qreal dpr = 1) const
    {
        keepPictures(false);
        const QImage image = picture(dpr);
        keepPictures(true);
        return image;
    }
    void hoverAt(QPointF p) const
    {
        QMouseEvent event(QEvent::MouseMove, p, view->canvas()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(view->canvas(), &event);
    }
    QPointF centreOf(const TimelineItem& item) const
    {
        const double W = view->canvas()->width() - 2 * trackMargin;
        const double top = test::trackTopOf<OverlayLanesTrack>(*view);
        const double x = timeToX(item.startTime() + item.duration() / 2, state->editedDuration(), W);
        return {trackMargin + x, top + overlayLaneTop(item.trackIndex()) + overlayLaneHeight / 2};
    }
};

// Kept pictures are laid over the canvas: compositing them may round a channel by one or two
// steps, never more, at every pixel ratio.
constexpr int roundingSteps = 2;

TEST_F(KeptTrackPictures, ShowWhatDrawingAfreshShows)
{
    ASSERT_TRUE(regions(webcamFullscreenRegions).isVisible(view->canvas()->context(regions(webcamFullscreenRegions))));
    for (const qreal dpr : {1.0, 2.0}) {
        const QImage kept = picture(dpr);
        EXPECT_LE(largestDifference(kept, drawnAfresh(dpr)), roundingSteps) << "pixel ratio " << dpr;
        // Drawn once more from what was kept: the same picture.
        EXPECT_EQ(picture(dpr), kept) << "pixel ratio " << dpr;
    }
}

TEST_F(KeptTrackPictures, FollowEveryChangeAndItsUndo)
{
    const QImage before = picture();
    struct Change {
        const char* name;
        std::function<void()> apply;
        std::function<void()> revert; // none: undo
    } const changes[] = {
        {"zoom region moved", [&] { state->moveZoomRegion(1, 12); }, nullptr},
        {"zoom level changed", [&] { state->setZoomRegionLevel(2, 6); }, nullptr},
        {"zoom region deleted", [&] { state->deleteZoomRegion(0); }, nullptr},
        {"zoom region selected", [&] { state->selectZoomRegion(3); }, [&] { state->clearSelection(); }},
        {"camera region turned",
         [&] { state->setCameraRegionTransform(state->cameraRegions()[1].id, transform(CameraPreset::dutch)); }, nullptr},
        {"camera region selected", [&] { state->selectCameraRegion(state->cameraRegions()[0].id); },
         [&] { state->clearSelection(); }},
        {"webcam moment selected", [&] { state->selectWebcamFullscreenRegion(0, 0); },
         [&] { state->clearSelection(); }},
        {"item moved across lanes", [&] { state->moveItem(title->id(), 8.2, 1); }, nullptr},
        {"item resized", [&] { state->resizeItem(sound->id(), 36.8, 8, 2.0); }, nullptr},
        {"item renamed", [&] { TimelineItemWrite::set(title->label, QStringLiteral("Opening title")); }, [&] { TimelineItemWrite::set(title->label, QStringLiteral("Title")); }},
        {"annotation recoloured",
         [&] { TimelineItemWrite::modify(arrow->annotation, [](std::optional<AnnotationData>& a) { a->color = QColor(40, 200, 90); }); },
         [&] { TimelineItemWrite::set(arrow->annotation, AnnotationData{}); }},
        {"items selected", [&] {
             state->selectItem(title->id());
             state->toggleItemInSelection(sound->id());
         },
         [&] { state->clearSelection(); }},
        {"item hovered", [&] { hoverAt(centreOf(*arrow)); }, [&] { hoverAt(QPointF(1, 1)); }},
        {"lane added", [&] { state->addOverlayTrack(); }, nullptr},
    };
    for (const auto& change : changes) {
        const auto undoBefore = state->undoStack().size();
        change.apply();
        const QImage changed = picture();
        EXPECT_NE(changed, before) << change.name;
        EXPECT_LE(largestDifference(changed, drawnAfresh()), roundingSteps) << change.name;
        if (change.revert) {
            change.revert();
        } else {
            ASSERT_GT(state->undoStack().size(), undoBefore) << change.name;
            state->undo();
        }
        EXPECT_EQ(picture(), before) << "back from: " << change.name;
    }
}

// A playhead move draws nothing anew; an item moved on one lane draws that lane alone again.
TEST_F(KeptTrackPictures, PlaybackRepaintsReuseThem)
{
    QImage shown = picture();
    for (double t : {20.35, 20.4, 33.0}) {
        const std::vector<int> before = draws();
        PlaybackRuntime::set(state->currentTime, t);
        const QImage frame = picture();
        EXPECT_EQ(draws(), before) << "at " << t;
        EXPECT_NE(frame, shown) << "the playhead moved to " << t;
        EXPECT_LE(largestDifference(frame, drawnAfresh()), roundingSteps) << t;
        shown = picture();
    }
    const int laneDraws = track<OverlayLanesTrack>().pictureDraws();
    state->moveItem(title->id(), 7.5, 0);
    picture();
    EXPECT_EQ(track<OverlayLanesTrack>().pictureDraws(), laneDraws + 1);
}

} // namespace
} // namespace kelvara::timeline

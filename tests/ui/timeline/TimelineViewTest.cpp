// The timeline driven by the pointer on the offscreen platform: trimming, reordering, range
// selection and Delete, skimming and seeking, movie drops, the audio rows and the menus, and where
// each track draws the playhead.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItem.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "ui/timeline/AudioSection.h"
#include "ui/timeline/CameraRegionTrack.h"
#include "ui/timeline/ClipTrack.h"
#include "ui/timeline/OverlayLanesTrack.h"
#include "ui/timeline/PlayheadPixels.h"
#include "ui/timeline/RulerTrack.h"
#include "ui/timeline/TimelineView.h"
#include "ui/timeline/ZoomTrack.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara::timeline {
namespace {

class TimelineGestures : public ::testing::Test {
protected:
    std::shared_ptr<EditorState> state = EditorState::create();
    QStringList playback;
    std::unique_ptr<TimelineView> view;

    void open(const std::vector<double>& durations, std::vector<CutPair> cuts = {}, int width = 1024)
    {
        std::vector<VideoClip> clips;
        double total = 0;
        for (std::size_t i = 0; i < durations.size(); ++i) {
            VideoClip clip;
            clip.sourceURL = QUrl::fromLocalFile(QStringLiteral("/recordings/screen.mp4"));
            clip.sourceStartTime = total;
            clip.sourceDuration = durations[i];
            clip.sourceTotalDuration = 1000;
            clip.label = QStringLiteral("Clip %1").arg(i + 1);
            clips.push_back(clip);
            total += durations[i];
        }
        PlaybackRuntime::set(state->duration, total);
        DocumentRestore::set(state->videoClips, clips);
        DocumentRestore::set(state->cutRegions, std::move(cuts));
        TimelinePlayback p;
        p.seek = [this](double t) { playback << QStringLiteral("seek %1").arg(t, 0, 'f', 2); };
        p.beginSkimming = [this] { playback << QStringLiteral("beginSkimming"); };
        p.skim = [this](double t) { playback << QStringLiteral("skim %1").arg(t, 0, 'f', 2); };
        p.endSkimming = [this] { playback << QStringLiteral("endSkimming"); };
        p.togglePlayback = [this] { playback << QStringLiteral("toggle"); };
        view = std::make_unique<TimelineView>(state, p);
        view->setFixedSize(width, 240);
        view->show();
        // The layout settles over a few turns (the header's width, the scroll bars).
        test::drainEvents();
        view->refreshNow();
        test::drainEvents();
        view->refreshNow();
    }

    // Every kind of track on show: both audio rows, a camera region, the webcam's tracks.
    void showEveryTrack()
    {
        DocumentRestore::set(state->sourceSystemAudioTrackIndex, 0);
        DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
        CameraRegion tilt;
        tilt.startTime = 5;
        tilt.camInTime = 6;
        tilt.camOutTime = 8;
        tilt.endTime = 9;
        DocumentRestore::set(state->cameraRegions, std::vector<CameraRegion>{tilt});
        DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].url = QUrl::fromLocalFile(QStringLiteral("/recordings/camera.mp4")); });
        state->setCameraLook(0, &CameraTrack::enabled, true);
        view->viewState().showAudioTrack = true;
    }

    QWidget* canvas() const { return view->canvas(); }
    double W() const { return canvas()->width() - 2 * trackMargin; }
    double D() const { return state->editedDuration(); }
    // A point on the clip track: x along its axis, y from its top.
    QPointF clipPoint(double x, double y = clipTrackHeight / 2) const { return QPointF(trackMargin + x, rulerHeight + y); }
    double xOfTime(double t) const { return timeToX(t, D(), W()); }

    void send(QEvent::Type type, QPointF at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {})
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, canvas()->mapToGlobal(at), button, buttons, modifiers);
        QApplication::sendEvent(canvas(), &event);
        view->refreshNow();
    }
    void drag(QPointF from, QPointF to, int steps = 5, Qt::KeyboardModifiers modifiers = {})
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
        for (int i = 1; i <= steps; ++i)
            send(QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::LeftButton, modifiers);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton, modifiers);
    }
};

// One drag is one undo step and one rebuild at its end. Its pull is measured on the axis and
// against the snap positions the drag began with: the edit's length may change under it (a
// rebuild finishing), and the clip after the handle moves with the handle.
TEST_F(TimelineGestures, TrimmingARightHandle)
{
    struct Case {
        const char* name;
        double pullSeconds; // pointer travel, in seconds of the starting axis
        double pullPoints;  // and further points
        int steps;
        bool shift;
        double playhead;
        double duration; // -1: the length the pull itself gives
        bool lengthFollowsClips = false;
    } const cases[] = {
        {"shortened by a quarter of the track", -5, 0, 10, true, 0, 5},
        {"shortened while the edit's length follows", -5, 0, 10, true, 0, 5, true},
        {"pulled one point per event", 0, -43, 43, false, 0, -1},
        {"lengthened", 3, 0, 10, true, 0, 13},
        {"pulled past the start", -15, 0, 10, true, 0, 0.1},
        {"7 points before the playhead snaps to it", 2, -7, 10, false, 12, 12},
        {"7 points after the playhead snaps to it", 2, 7, 10, false, 12, 12},
        {"with Shift it does not", 2, -7, 10, true, 12, -1},
        {"9 points away it does not", 2, -9, 10, false, 12, -1},
    };
    for (const auto& c : cases) {
        open({10, 10});
        PlaybackRuntime::set(state->currentTime, c.playhead);
        view->refreshNow();
        const auto undoBefore = state->undoStack().size();
        const auto rebuildsBefore = state->compositionRebuildGeneration();
        const double spp = D() / W();
        const QPointF handle = clipPoint(xOfTime(10) - 7);
        const double pull = c.pullSeconds / spp + c.pullPoints;
        const Qt::KeyboardModifiers modifiers = c.shift ? Qt::ShiftModifier : Qt::NoModifier;
        send(QEvent::MouseButtonPress, handle, Qt::LeftButton, modifiers);
        for (int i = 1; i <= c.steps; ++i) {
            send(QEvent::MouseMove, handle + QPointF(pull * i / c.steps, 0), Qt::LeftButton, modifiers);
            if (c.lengthFollowsClips)
                PlaybackRuntime::set(state->duration, state->videoClips()[0].sourceDuration + state->videoClips()[1].sourceDuration);
        }
        send(QEvent::MouseButtonRelease, handle + QPointF(pull, 0), Qt::NoButton, modifiers);
        const double expected = c.duration >= 0 ? c.duration : 10 + pull * spp;
        EXPECT_NEAR(state->videoClips()[0].sourceDuration, expected, 0.02) << c.name;
        EXPECT_EQ(state->undoStack().size(), undoBefore + 1) << c.name;
        EXPECT_EQ(state->compositionRebuildGeneration(), rebuildsBefore + 1) << c.name;
        // The release is not a click: nothing seeks.
        EXPECT_FALSE(playback.join(QLatin1Char(',')).contains(QStringLiteral("seek"))) << c.name;
        state->undo();
        EXPECT_DOUBLE_EQ(state->videoClips()[0].sourceDuration, 10) << c.name;
        playback.clear();
    }
}

// The axis is the edit as it stands: while a handle is pulled, and after the release before the
// preview's rebuild has run (nothing here rebuilds), its length is the trimmed clips' through the
// cuts and speed changes, and the blocks are laid out on it; undo shows the old axis at once.
TEST_F(TimelineGestures, TheAxisFollowsATrimBeforeAnyRebuild)
{
    struct Case {
        const char* name;
        std::vector<CutPair> cuts;
        std::vector<SpeedSegment> speeds;
        double pullSeconds; // on the right handle of the first of two 10 s clips
        double axis;        // the edited length with the pulled clip
        double probeTime;   // a time on the new axis, and the clip found there
        int probeClip;
    } const cases[] = {
        {"shortened", {}, {}, -5, 15, 14.5, 1},
        {"lengthened", {}, {}, 3, 23, 13.8, 1},
        {"shortened with a cut after it", {{12, 14}}, {}, -4, 14, 13, 1},
        {"shortened with a 2x range", {}, {SpeedSegment{QUuid::createUuid(), 12, 16, 2.0, true, true}}, -4, 14, 13.5, 1},
    };
    for (const auto& c : cases) {
        open({10, 10}, c.cuts);
        DocumentRestore::set(state->speedSegments, c.speeds);
        view->refreshNow();
        const double before = state->editedDuration();
        ASSERT_DOUBLE_EQ(view->canvas()->context(view->clipTrack()).D, before) << c.name;
        const double spp = D() / W();
        const QPointF handle = clipPoint(xOfTime(view->axis().editedTimeFromSource(10)) - 7);
        send(QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::ShiftModifier);
        for (int i = 1; i <= 6; ++i)
            send(QEvent::MouseMove, handle + QPointF(c.pullSeconds / spp * i / 6, 0), Qt::LeftButton, Qt::ShiftModifier);
        ASSERT_NEAR(state->videoClips()[0].sourceDuration, 10 + c.pullSeconds, 0.02) << c.name;
        auto probe = [&](const char* when) {
            const TrackContext context = view->canvas()->context(view->clipTrack());
            EXPECT_NEAR(context.D, c.axis, 0.02) << c.name << ", " << when;
            const QPointF at(timeToX(c.probeTime, c.axis, W()), clipTrackHeight / 2);
            EXPECT_EQ(ClipTrack::hitTest(context, at).clip, c.probeClip) << c.name << ", " << when;
        };
        probe("while pulled");
        send(QEvent::MouseButtonRelease, handle + QPointF(c.pullSeconds / spp, 0), Qt::NoButton, Qt::ShiftModifier);
        // The model's own length follows at once, without waiting for the rebuild.
        EXPECT_NEAR(state->editedDuration(), c.axis, 0.02) << c.name;
        probe("released");
        state->undo();
        view->refreshNow();
        EXPECT_DOUBLE_EQ(view->canvas()->context(view->clipTrack()).D, before) << c.name;
    }
}

// A trim is the model's trim: the clip stops at the end of its file, and the regions on the
// clips after it move with the handle.
TEST_F(TimelineGestures, ATrimStopsAtTheFileAndMovesTheRegionsAfterIt)
{
    struct Case {
        const char* name;
        double pullSeconds;
        double duration;  // of the first clip afterwards
    } const cases[] = {
        {"shortened", -4, 6},
        {"lengthened past the end of its file", 5, 12},
    };
    for (const auto& c : cases) {
        open({10, 10});
        auto clips = state->videoClips();
        clips[0].sourceTotalDuration = 12;
        DocumentRestore::set(state->videoClips, clips);
        ZoomRegion zoom;
        zoom.startTime = 14;
        zoom.zoomInTime = 14.5;
        zoom.zoomOutTime = 15.5;
        zoom.endTime = 16;
        DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom});
        view->refreshNow();
        const double spp = D() / W();
        const QPointF handle = clipPoint(xOfTime(10) - 7);
        drag(handle, handle + QPointF(c.pullSeconds / spp, 0), 8, Qt::ShiftModifier);
        EXPECT_NEAR(state->videoClips()[0].sourceDuration, c.duration, 0.02) << c.name;
        ASSERT_EQ(state->zoomRegions().size(), 1u) << c.name;
        EXPECT_NEAR(state->zoomRegions()[0].startTime, 14 + (c.duration - 10), 0.02) << c.name << ": the region moved with its clip";
    }
}

// A trim changes the edit's length, so every bar on the axis moves and its track draws it again
// on each step of the drag; a track or lane with nothing on it keeps its picture through the drag.
TEST_F(TimelineGestures, ATrimRedrawsOnlyTheTrackPicturesWhoseBarsMove)
{
    struct Case {
        const char* name;
        bool zoomRegion; // a zoom region on the second clip
        bool laneItem;   // an item on the first overlay lane
    } const cases[] = {
        {"nothing on the tracks", false, false},
        {"a zoom region after the handle", true, false},
        {"an item on a lane", false, true},
    };
    for (const auto& c : cases) {
        open({10, 10});
        std::vector<ZoomRegion> zooms;
        if (c.zoomRegion) {
            ZoomRegion zoom;
            zoom.startTime = 14;
            zoom.zoomInTime = 14.5;
            zoom.zoomOutTime = 15.5;
            zoom.endTime = 16;
            zooms.push_back(zoom);
        }
        DocumentRestore::set(state->zoomRegions, zooms);
        std::vector<std::shared_ptr<TimelineItem>> items;
        if (c.laneItem)
            items.push_back(std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::textOverlay, 2, 3, 0));
        DocumentRestore::set(state->timelineItems, items);
        view->refreshNow();
        QImage image(canvas()->size(), QImage::Format_ARGB32_Premultiplied);
        canvas()->render(&image);
        ZoomTrack* zoomTrack = nullptr;
        OverlayLanesTrack* lanes = nullptr;
        for (TimelineTrack* track : view->canvas()->tracks()) {
            zoomTrack = zoomTrack ? zoomTrack : dynamic_cast<ZoomTrack*>(track);
            lanes = lanes ? lanes : dynamic_cast<OverlayLanesTrack*>(track);
        }
        ASSERT_TRUE(zoomTrack && lanes);
        const int zoomDraws = zoomTrack->layer().drawCount();
        const int laneDraws = lanes->pictureDraws();
        const double spp = D() / W();
        const QPointF handle = clipPoint(xOfTime(10) - 7);
        const int steps = 6;
        send(QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::ShiftModifier);
        for (int i = 1; i <= steps; ++i) {
            send(QEvent::MouseMove, handle + QPointF(-3 / spp * i / steps, 0), Qt::LeftButton, Qt::ShiftModifier);
            canvas()->render(&image);
        }
        send(QEvent::MouseButtonRelease, handle + QPointF(-3 / spp, 0), Qt::NoButton, Qt::ShiftModifier);
        ASSERT_NEAR(state->videoClips()[0].sourceDuration, 7, 0.02) << c.name;
        EXPECT_EQ(zoomTrack->layer().drawCount() - zoomDraws, c.zoomRegion ? steps : 0) << c.name;
        EXPECT_EQ(lanes->pictureDraws() - laneDraws, c.laneItem ? steps : 0) << c.name;
    }
}

// A cut mark is a red line 44 points high over a dark band of the blocks' height, and a seam a
// dark line of that height: kept between repaints or drawn directly while a handle is pulled, at
// every pixel ratio, each starts and ends on the rows its height gives.
TEST_F(TimelineGestures, SeamsAndCutMarksSpanTheirRows)
{
    const auto red = [](QRgb p) { return qRed(p) > 150 && qGreen(p) < 110; };
    for (const bool trimming : {false, true}) {
        for (const qreal dpr : {1.0, 2.0}) {
            const std::string name = std::string(trimming ? "while trimming" : "kept") + " at " + std::to_string(dpr);
            open({10, 10, 10}, {{25, 25.4}});
            const double spp = D() / W();
            const QPointF handle = clipPoint(xOfTime(10) - 7);
            if (trimming) {
                send(QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::ShiftModifier);
                send(QEvent::MouseMove, handle + QPointF(-1 / spp, 0), Qt::LeftButton, Qt::ShiftModifier);
                ASSERT_EQ(view->clipTrack().gesture(), ClipTrack::Gesture::trimming) << name;
            }
            QImage image(canvas()->size() * dpr, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::black);
            canvas()->render(&image);
            const TimeMap& axis = view->axis();
            // Rows of the clip track, in device pixels: the first and the count of those that match.
            const auto rowsWhere = [&](double x, const std::function<bool(int column, int y)>& match) {
                const int column = int(std::floor((trackMargin + x) * dpr));
                int first = -1;
                int count = 0;
                for (int y = int(rulerHeight * dpr); y < int((rulerHeight + clipTrackHeight) * dpr); ++y) {
                    if (!match(column, y))
                        continue;
                    first = first < 0 ? y : first;
                    ++count;
                }
                return std::pair(first, count);
            };
            ASSERT_EQ(state->cutRegions().size(), 1u) << name;
            const double cutX = timeToX(axis.editedTimeFromSource(state->cutRegions()[0].first), D(), W());
            EXPECT_EQ(rowsWhere(cutX, [&](int column, int y) { return red(image.pixel(column, y)); }),
                      std::pair(int((rulerHeight + 3) * dpr), int(44 * dpr)))
                << name;
            // The seam is darker than the block body beside it.
            const double seamX = timeToX(clipEditedSpans(*state, axis)[2].start, D(), W());
            const int beside = int(4 * dpr);
            EXPECT_EQ(rowsWhere(seamX,
                                [&](int column, int y) {
                                    return qGray(image.pixel(column, y)) + 20 < qGray(image.pixel(column + beside, y));
                                }),
                      std::pair(int((rulerHeight + 4) * dpr), int(42 * dpr)))
                << name;
            if (trimming)
                send(QEvent::MouseButtonRelease, handle + QPointF(-1 / spp, 0), Qt::NoButton, Qt::ShiftModifier);
        }
    }
}

// The In and Out marks are snap targets of a trimmed edge, as the playhead is.
TEST_F(TimelineGestures, ATrimmedEdgeSnapsToTheInAndOutMarks)
{
    struct Case {
        const char* name;
        std::optional<double> in;
        std::optional<double> out;
        double pullSeconds;
        double pullPoints;
        double duration;  // -1: unsnapped
    } const cases[] = {
        {"near the In mark", 12.0, std::nullopt, 2, -6, 12},
        {"near the Out mark", std::nullopt, 14.0, 4, 6, 14},
        {"with no mark there", std::nullopt, std::nullopt, 2, -6, -1},
    };
    for (const auto& c : cases) {
        open({10, 10});
        DocumentRestore::set(state->markIn, c.in);
        DocumentRestore::set(state->markOut, c.out);
        view->refreshNow();
        const double spp = D() / W();
        const QPointF handle = clipPoint(xOfTime(10) - 7);
        const double pull = c.pullSeconds / spp + c.pullPoints;
        drag(handle, handle + QPointF(pull, 0), 8);
        const double expected = c.duration >= 0 ? c.duration : 10 + pull * spp;
        EXPECT_NEAR(state->videoClips()[0].sourceDuration, expected, 0.02) << c.name;
    }
}

TEST_F(TimelineGestures, TrimmingALeftHandleKeepsTheSourceEnd)
{
    open({10, 10});
    const double spp = D() / W();
    const QPointF handle = clipPoint(7);
    drag(handle, handle + QPointF(2 / spp, 0), 6, Qt::ShiftModifier);
    const VideoClip clip = state->videoClips()[0];
    EXPECT_NEAR(clip.sourceStartTime, 2, 0.06);
    EXPECT_NEAR(clip.sourceStartTime + clip.sourceDuration, 10, 1e-9);
}

TEST_F(TimelineGestures, ReorderingLandsInTheGapTheUserSees)
{
    struct Case {
        const char* name;
        std::vector<double> clips;
        std::vector<CutPair> cuts;
        int from;
        double toEditedTime; // where the dragged block's centre is released
        std::vector<int> order;
    } const cases[] = {
        {"first after second", {10, 10}, {}, 0, 19, {1, 0}},
        {"last to the front", {10, 10, 10}, {}, 2, 1, {2, 0, 1}},
        // 6 s cut from the first clip: the gap after it stands at edited 4 s, not 10 s.
        {"behind a cut", {10, 10, 10}, {{2, 8}}, 2, 4.5, {0, 2, 1}},
    };
    for (const auto& c : cases) {
        open(c.clips, c.cuts);
        std::vector<QUuid> ids;
        for (const auto& clip : state->videoClips())
            ids.push_back(clip.id);
        const auto spans = clipEditedSpans(*state);
        const auto& span = spans[std::size_t(c.from)];
        const double centre = xOfTime((span.start + span.end) / 2);
        drag(clipPoint(centre), clipPoint(xOfTime(c.toEditedTime)), 8);
        std::vector<QUuid> expected;
        for (const int i : c.order)
            expected.push_back(ids[std::size_t(i)]);
        std::vector<QUuid> actual;
        for (const auto& clip : state->videoClips())
            actual.push_back(clip.id);
        EXPECT_EQ(actual, expected) << c.name;
        EXPECT_FALSE(playback.join(QLatin1Char(',')).contains(QStringLiteral("seek"))) << c.name;
        state->undo();
        actual.clear();
        for (const auto& clip : state->videoClips())
            actual.push_back(clip.id);
        EXPECT_EQ(actual, ids) << c.name << ": one undo restores the order";
        playback.clear();
    }
}

TEST_F(TimelineGestures, RangeSelectionThenDeleteCutsTheRange)
{
    open({10, 10}, {{2, 4}}); // edited 0…18, the range from edited 6 s plays source 8 s
    drag(clipPoint(xOfTime(10), 2), clipPoint(xOfTime(6), 2), 6); // right to left, above the blocks
    ASSERT_TRUE(hasSelection(view->viewState().selection));
    ASSERT_TRUE(view->hasDraggedRange());
    const auto undoBefore = state->undoStack().size();
    view->cutDraggedRange();
    ASSERT_EQ(state->cutRegions().size(), 2u);
    EXPECT_NEAR(state->cutRegions()[1].first, 8, 0.1);
    EXPECT_NEAR(state->cutRegions()[1].second, 12, 0.1);
    EXPECT_EQ(state->undoStack().size(), undoBefore + 1);
    EXPECT_FALSE(view->viewState().selection.start);
    EXPECT_FALSE(view->hasDraggedRange());
}

TEST_F(TimelineGestures, DeleteRemovesTheSelectedClipButNeverTheLast)
{
    open({10, 10});
    send(QEvent::MouseButtonPress, clipPoint(xOfTime(15)), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, clipPoint(xOfTime(15)), Qt::NoButton);
    ASSERT_EQ(state->selectedClipID(), state->videoClips()[1].id);
    EXPECT_EQ(view->drawnSelection(), (EditorSelection{{SelectedKind::clip, state->videoClips()[1].id}}));
    const auto rebuildsBefore = state->compositionRebuildGeneration();
    EXPECT_TRUE(state->deleteSelection());
    EXPECT_EQ(state->videoClips().size(), 1u);
    EXPECT_EQ(state->compositionRebuildGeneration(), rebuildsBefore + 1);
    EXPECT_FALSE(state->selectedClipID());
    EXPECT_TRUE(view->drawnSelection().empty());
    // The last clip stays, selected as it was, and the delete says it removed nothing.
    state->selectClip(state->videoClips()[0].id);
    EXPECT_FALSE(state->deleteSelection());
    EXPECT_EQ(state->videoClips().size(), 1u);
    EXPECT_EQ(state->selectedClipID(), state->videoClips()[0].id);
}

TEST_F(TimelineGestures, SkimThenClickSeeks)
{
    open({10, 10});
    view->viewState().selection = {2.0, 6.0};
    send(QEvent::MouseMove, clipPoint(xOfTime(5)), Qt::NoButton);
    send(QEvent::MouseMove, clipPoint(xOfTime(7.5)), Qt::NoButton);
    EXPECT_EQ(playback, (QStringList{QStringLiteral("beginSkimming"), QStringLiteral("skim 5.00"), QStringLiteral("skim 7.50")}));
    playback.clear();
    send(QEvent::MouseButtonPress, clipPoint(xOfTime(7.5), 2), Qt::LeftButton);
    send(QEvent::MouseMove, clipPoint(xOfTime(7.5) + 3, 2), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, clipPoint(xOfTime(7.5) + 3, 2), Qt::NoButton);
    ASSERT_EQ(playback.size(), 2);
    EXPECT_EQ(playback[0], QStringLiteral("endSkimming"));
    EXPECT_NEAR(playback[1].mid(5).toDouble(), 7.5 + 3 * D() / W(), 0.01);
    EXPECT_FALSE(view->viewState().selection.start);
    // While playing nothing skims.
    playback.clear();
    PlaybackRuntime::set(state->isPlaying, true);
    send(QEvent::MouseMove, clipPoint(xOfTime(3)), Qt::NoButton);
    EXPECT_TRUE(playback.isEmpty()) << playback.join(QLatin1Char(',')).toStdString();
}

TEST_F(TimelineGestures, ControlScrollZoomsOnlyThisWindowsTimeline)
{
    open({10, 10});
    auto other = EditorState::create();
    TimelineView otherView(other, {});
    otherView.show();
    struct Case {
        double delta;
        Qt::KeyboardModifiers modifiers;
        double scale;
    } const cases[] = {{40, Qt::ControlModifier, 1.6}, {200, Qt::ControlModifier, 4}, {-400, Qt::ControlModifier, 1}, {40, Qt::NoModifier, 1}};
    for (const auto& c : cases) {
        const QPointF at = clipPoint(50);
        QWheelEvent wheel(at, canvas()->mapToGlobal(at), QPoint(0, int(c.delta)), QPoint(0, int(c.delta * 8)), Qt::NoButton, c.modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas(), &wheel);
        EXPECT_NEAR(state->timelineScale(), c.scale, 1e-9) << c.delta;
        EXPECT_DOUBLE_EQ(other->timelineScale(), 1) << c.delta;
    }
}

TEST_F(TimelineGestures, DroppedMoviesKeepTheirOrderAndOthersAreRefused)
{
    test::ScopedTempHome home;
    test::FixtureMovieSpec longer;
    longer.duration = 2.0;
    const QString first = test::fixtureMovie(longer);
    test::FixtureMovieSpec shorter;
    shorter.duration = 1.0;
    const QString second = test::fixtureMovie(shorter);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    // A playlist named like a movie, and a text file.
    const QString playlist = home.path(QStringLiteral("holiday.mp4"));
    QFile file(playlist);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile:///etc/hostname\n#EXT-X-ENDLIST\n");
    file.close();

    open({});
    QSignalSpy finished(view.get(), &TimelineView::dropFinished);
    QSignalSpy refused(view.get(), &TimelineView::dropRefused);
    ASSERT_TRUE(view->dropMovies({QUrl::fromLocalFile(first), QUrl::fromLocalFile(playlist), QUrl::fromLocalFile(second)}, 0));
    ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 2);
    ASSERT_EQ(state->videoClips().size(), 2u);
    EXPECT_EQ(state->videoClips()[0].sourceURL, QUrl::fromLocalFile(first));
    EXPECT_EQ(state->videoClips()[1].sourceURL, QUrl::fromLocalFile(second));
    ASSERT_EQ(refused.count(), 1);
    EXPECT_TRUE(refused.at(0).at(0).toString().contains(QStringLiteral("holiday.mp4")));

    // Only the refused file: nothing changes.
    finished.clear();
    ASSERT_TRUE(view->dropMovies({QUrl::fromLocalFile(playlist)}, 0));
    ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(state->videoClips().size(), 2u);
    EXPECT_FALSE(view->dropMovies({QUrl(QStringLiteral("https://example.com/a.mp4"))}, 0));
}

TEST_F(TimelineGestures, AudioRowEditsReachThePreviewAndRemovalsUndo)
{
    open({10});
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, 0);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    auto rows = audioRows(*state);
    ASSERT_EQ(rows.size(), 2u);
    auto rebuilds = state->compositionRebuildGeneration();
    AudioSection::toggleMute(*state, rows[0]);
    EXPECT_DOUBLE_EQ(state->systemAudioVolume(), 0);
    EXPECT_GT(state->compositionRebuildGeneration(), rebuilds);
    // A drag of a row's volume slider is heard too.
    for (const auto& row : rows) {
        rebuilds = state->compositionRebuildGeneration();
        AudioSection::setVolume(*state, row, 0.4);
        EXPECT_GT(state->compositionRebuildGeneration(), rebuilds);
    }
    EXPECT_DOUBLE_EQ(state->systemAudioVolume(), 0.4);
    EXPECT_DOUBLE_EQ(state->micVolume(), 0.4);

    for (const int row : {1, 0}) {
        rows = audioRows(*state);
        const auto undoBefore = state->undoStack().size();
        rebuilds = state->compositionRebuildGeneration();
        AudioSection::removeRow(*state, rows[std::size_t(row)]);
        EXPECT_EQ(state->undoStack().size(), undoBefore + 1);
        EXPECT_GT(state->compositionRebuildGeneration(), rebuilds);
    }
    EXPECT_FALSE(state->sourceSystemAudioTrackIndex());
    EXPECT_FALSE(state->sourceMicrophoneTrackIndex());
    state->undo();
    EXPECT_EQ(state->sourceSystemAudioTrackIndex(), 0);
    state->undo();
    EXPECT_EQ(state->sourceMicrophoneTrackIndex(), 1);
}

TEST_F(TimelineGestures, SpeedBarMenuChangesRebuildThePreview)
{
    open({10, 10});
    SpeedSegment segment;
    segment.startTime = 12;
    segment.endTime = 16;
    segment.speed = 0.5;
    DocumentRestore::set(state->speedSegments, {segment});
    view->refreshNow();
    for (const char* choice : {"2\u00D7", "Remove speed ramp"}) {
        TrackContext context = view->canvas()->context(view->clipTrack());
        QMenu menu;
        const double x = timeToX(state->editedTimeFromSource(14), D(), W());
        ASSERT_TRUE(view->clipTrack().fillMenu(context, QPointF(x, clipTrackHeight / 2), menu)) << choice;
        QAction* found = nullptr;
        for (QAction* a : menu.actions()) {
            if (a->menu())
                for (QAction* sub : a->menu()->actions())
                    if (sub->text() == QString::fromUtf8(choice))
                        found = sub;
            if (a->text() == QString::fromUtf8(choice))
                found = a;
        }
        ASSERT_TRUE(found) << choice;
        const auto rebuilds = state->compositionRebuildGeneration();
        found->trigger();
        EXPECT_GT(state->compositionRebuildGeneration(), rebuilds) << choice;
    }
    EXPECT_TRUE(state->speedSegments().empty());
}

// A recording still being read draws no length; its answer draws it, even when nothing else of the
// edit changes with it (an answer that is an error leaves the clips as they were).
TEST_F(TimelineGestures, TheLengthIsDrawnOnceTheRecordingsDetailsAnswer)
{
    open({60});
    const QString length = formatTimecode(60);
    auto lengthShown = [&] {
        const auto labels = view->findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) { return l->text() == length; });
    };
    view->refreshNow();
    ASSERT_TRUE(lengthShown());
    state->awaitRecordingDetails();
    view->refreshNow();
    ASSERT_FALSE(lengthShown()) << "no length while the recording is read";
    state->applyRecordingInfo(QUrl::fromLocalFile(QStringLiteral("/recordings/screen.mp4")),
                              Error(QStringLiteral("unreadable")));
    EXPECT_TRUE(test::waitUntil(lengthShown)) << "the answer left the timeline blank";
}

// An edit without a usable length draws the empty track and returns from painting.
TEST_F(TimelineGestures, UnusableDurationsDrawAnEmptyTimeline)
{
    for (const double duration : {0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        open({});
        PlaybackRuntime::set(state->duration, duration);
        view->refreshNow();
        EXPECT_FALSE(view->grab().isNull()) << duration;
        send(QEvent::MouseButtonPress, clipPoint(40), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, clipPoint(40), Qt::NoButton);
        EXPECT_TRUE(playback.isEmpty()) << duration;
    }
}

} // namespace
} // namespace kelvara::timeline

namespace kelvara::timeline {
namespace {

// The clip layer is reused between repaints: every edit and its undo must still show at once.
TEST_F(TimelineGestures, EditsAndUndoShowAtOnce)
{
    open({10, 10, 10});
    DocumentRestore::set(state->speedSegments, {SpeedSegment{QUuid::createUuid(), 12, 16, 2.0, true, true}});
    view->refreshNow();
    auto picture = [&] {
        view->refreshNow();
        QImage image(canvas()->size(), QImage::Format_ARGB32_Premultiplied);
        canvas()->render(&image);
        return image;
    };
    const QImage before = picture();
    const QUuid first = state->videoClips()[0].id;
    const QUuid segment = state->speedSegments()[0].id;
    const std::function<void()> edits[] = {
        [&] { state->trimVideoClip(first, 0, 6); },
        [&] { state->moveVideoClip(0, 3); },
        [&] { state->addCutRegion(3, 5); },
        [&] { state->setSpeedSegmentSpeed(segment, 0.5); },
        [&] { DocumentRestore::modify(state->videoClips, [](std::vector<VideoClip>& clips) { clips[1].label = QStringLiteral("Renamed"); }); },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        const auto undoBefore = state->undoStack().size();
        edits[i]();
        EXPECT_NE(picture(), before) << "edit " << i;
        if (state->undoStack().size() > undoBefore) {
            state->undo();
            EXPECT_EQ(picture(), before) << "undo of edit " << i;
        } else {
            DocumentRestore::modify(state->videoClips, [](std::vector<VideoClip>& clips) { clips[1].label = QStringLiteral("Clip 2"); });
        }
    }
}

} // namespace
} // namespace kelvara::timeline

namespace kelvara::timeline {
namespace {

// The audio rows, the ruler labels, the blocks and the speed bars are kept as pictures between
// repaints: a change of volume, mute, solo, zoom or selection must still show at once, and going
// back must give the same picture again.
TEST_F(TimelineGestures, KeptPicturesFollowEveryChange)
{
    open({10, 10, 10});
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, 0);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    DocumentRestore::set(state->speedSegments, {SpeedSegment{QUuid::createUuid(), 12, 16, 2.0, true, true}});
    view->viewState().showAudioTrack = true;
    view->refreshNow();
    auto picture = [&] {
        view->refreshNow();
        QImage image(canvas()->size(), QImage::Format_ARGB32_Premultiplied);
        canvas()->render(&image);
        return image;
    };
    const QImage before = picture();
    struct Change {
        const char* name;
        std::function<void()> apply;
        std::function<void()> revert;
    } const changes[] = {
        {"system audio volume", [&] { DocumentRestore::set(state->systemAudioVolume, 0.3); }, [&] { DocumentRestore::set(state->systemAudioVolume, 1.0); }},
        {"microphone muted", [&] { DocumentRestore::set(state->micVolume, 0.0); }, [&] { DocumentRestore::set(state->micVolume, 1.0); }},
        {"timeline zoomed", [&] { state->setTimelineScale(2.0); }, [&] { state->setTimelineScale(1.0); }},
        {"clip selected", [&] { state->selectClip(state->videoClips()[1].id); }, [&] { state->clearSelection(); }},
        {"speed changed", [&] { DocumentRestore::modify(state->speedSegments, [](std::vector<SpeedSegment>& s) { s[0].speed = 0.5; }); },
         [&] { DocumentRestore::modify(state->speedSegments, [](std::vector<SpeedSegment>& s) { s[0].speed = 2.0; }); }},
    };
    for (const auto& change : changes) {
        change.apply();
        EXPECT_NE(picture(), before) << change.name;
        change.revert();
        EXPECT_EQ(picture(), before) << change.name;
    }
}

} // namespace
} // namespace kelvara::timeline

namespace kelvara::timeline {
namespace {

// The drop outline and the header buttons' hover look ease in and out instead of switching: each
// starts from what is shown, and settles on its target when the animation ends.
TEST_F(TimelineGestures, DropOutlineAndButtonHoverFade)
{
    open({10, 10});
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/recordings/other.mp4"))});
    const Fade& outline = view->canvas()->dropOutline();
    QSignalSpy outlineSettled(&outline, &Fade::settled);
    QDragEnterEvent enter(clipPoint(50).toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas(), &enter);
    EXPECT_TRUE(view->viewState().clipDropTargeted);
    EXPECT_TRUE(outline.isRunning());
    EXPECT_LT(outline.value(), 1.0) << "the outline fades in, it does not appear at once";
    ASSERT_TRUE(outlineSettled.wait(5000));
    EXPECT_DOUBLE_EQ(outline.value(), 1.0);
    QImage shown(canvas()->size(), QImage::Format_ARGB32_Premultiplied);
    canvas()->render(&shown);
    const QColor edge = shown.pixelColor(QPoint(int(trackMargin) + 1, int(rulerHeight + clipTrackHeight / 2)));
    EXPECT_GT(edge.blue(), 120) << "the accent outline shows at the clip track's edge";

    QDragLeaveEvent leave;
    QApplication::sendEvent(canvas(), &leave);
    EXPECT_FALSE(view->viewState().clipDropTargeted);
    EXPECT_GT(outline.value(), 0.0);
    ASSERT_TRUE(outlineSettled.wait(5000));
    EXPECT_DOUBLE_EQ(outline.value(), 0.0);

    TimelineIconButton* button = nullptr;
    for (auto* b : view->header()->findChildren<TimelineIconButton*>())
        if (b->isEnabled() && b->isVisible())
            button = b;
    ASSERT_NE(button, nullptr);
    QSignalSpy hoverSettled(&button->hoverFade(), &Fade::settled);
    QEnterEvent in(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(button, &in);
    EXPECT_DOUBLE_EQ(button->hoverFade().target(), 1.0);
    EXPECT_LT(button->hoverFade().value(), 1.0);
    ASSERT_TRUE(hoverSettled.wait(5000));
    EXPECT_DOUBLE_EQ(button->hoverFade().value(), 1.0);
    QEvent out(QEvent::Leave);
    QApplication::sendEvent(button, &out);
    ASSERT_TRUE(hoverSettled.wait(5000));
    EXPECT_DOUBLE_EQ(button->hoverFade().value(), 0.0);
}

} // namespace
} // namespace kelvara::timeline


namespace kelvara::timeline {
namespace {

const char* trackName(const TimelineTrack* track)
{
    if (dynamic_cast<const RulerTrack*>(track))
        return "ruler";
    if (dynamic_cast<const ClipTrack*>(track))
        return "clip track";
    if (dynamic_cast<const ZoomTrack*>(track))
        return "zoom track";
    if (auto* regions = dynamic_cast<const CameraRegionTrack*>(track))
        return &regions->kind() == &cameraMoveRegions ? "camera track" : "webcam full-screen track";
    if (dynamic_cast<const OverlayLanesTrack*>(track))
        return "overlay lanes";
    if (dynamic_cast<const AudioSection*>(track))
        return "audio rows";
    return "unknown track";
}

// The ruler and every track below it show the playhead at one x: at the start, between, near and
// at the very end, at every zoom. Each track's playhead is read from the pixels the canvas draws,
// and a press on the ruler there seeks back to its time.
TEST_F(TimelineGestures, TheRulerAndEveryTrackShowThePlayheadAtOneX)
{
    open({10, 10, 10});
    showEveryTrack();
    auto picture = [&] {
        view->refreshNow();
        QImage image(canvas()->size(), QImage::Format_ARGB32_Premultiplied);
        canvas()->render(&image);
        return image;
    };
    for (const double scale : {1.0, 2.5, 4.0}) {
        state->setTimelineScale(scale);
        // The scroll bars settle over a few turns, and the width with them.
        view->refreshNow();
        test::drainEvents();
        view->refreshNow();
        const auto placed = view->canvas()->layout();
        ASSERT_EQ(placed.size(), 7u) << "every kind of track is shown";
        for (const double fraction : {0.0, 0.2, 0.7, 0.99, 1.0}) {
            const double t = fraction * D();
            // Far left of the canvas, the playhead is in no picture.
            PlaybackRuntime::set(state->currentTime, -10 * D());
            const QImage away = picture();
            PlaybackRuntime::set(state->currentTime, t);
            const QImage here = picture();
            ASSERT_EQ(here.size(), away.size());
            const double expected = trackMargin + timeToX(t, D(), W());
            for (const auto& [track, top] : placed) {
                const double height = track->height(view->canvas()->context(*track));
                // Clear of the neighbours' glows, which may reach a point over the track's edge.
                const QRect band(0, int(std::ceil(top)) + 3, here.width(), int(height) - 6);
                const auto x = test::centreOfChange(here, away, band);
                ASSERT_TRUE(x) << trackName(track) << " shows no playhead at scale " << scale << ", t " << t;
                EXPECT_NEAR(*x, expected, 1.0) << trackName(track) << " at scale " << scale << ", t " << t;
            }
            playback.clear();
            send(QEvent::MouseButtonPress, QPointF(expected, rulerHeight / 2), Qt::LeftButton);
            send(QEvent::MouseButtonRelease, QPointF(expected, rulerHeight / 2), Qt::NoButton);
            ASSERT_EQ(playback.size(), 1) << playback.join(QLatin1Char(',')).toStdString();
            EXPECT_NEAR(playback[0].mid(5).toDouble(), t, D() / W() + 0.005) << "scale " << scale << ", t " << t;
        }
    }
}

} // namespace
} // namespace kelvara::timeline

namespace kelvara::timeline {
namespace {

// Notes the region of every paint of a widget and the layout requests it gets.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintRecorder() override { m_widget->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        if (event->type() == QEvent::LayoutRequest)
            ++layoutRequests;
        return false;
    }
    std::vector<QRegion> regions;
    int layoutRequests = 0;

private:
    QWidget* m_widget;
};

// A playing playhead moves a fraction of a pixel a frame: each move repaints the strips where it
// was and where it is, over every track, and nothing between or beside them; the header shows its
// time without being laid out again. What the window holds after many such moves is what a whole
// repaint draws: no playhead left behind, none missing.
TEST_F(TimelineGestures, APlayheadMoveRepaintsOnlyTheStripsItCrossedAndTheTimeItShows)
{
    open({10, 10, 10});
    showEveryTrack();
    PlaybackRuntime::set(state->currentTime, 3);
    view->refreshNow();
    ASSERT_TRUE(test::waitUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
    test::drainEvents();
    ASSERT_EQ(view->canvas()->layout().size(), 7u) << "every kind of track is shown";
    // Paints reach only what is in sight of the scrolling track area.
    const QRect visible = canvas()->visibleRegion().boundingRect();
    ASSERT_GT(visible.height(), canvas()->height() / 2);
    auto* timecode = view->header()->findChild<QLabel*>(QStringLiteral("timecode"));
    ASSERT_NE(timecode, nullptr);
    EXPECT_EQ(timecode->text(), formatTimecode(3));

    PaintRecorder canvasPaints(canvas());
    PaintRecorder headerPaints(view->header());
    const auto moveTo = [&](double t) {
        const std::size_t before = canvasPaints.regions.size();
        PlaybackRuntime::set(state->currentTime, t);
        return test::waitUntil([&] { return canvasPaints.regions.size() > before; });
    };
    const auto xAt = [&](double t) { return trackMargin + xOfTime(t); };
    const auto stripOf = [&](double t) {
        // The playhead's own pixels, from the top of the ruler to the foot of the last track.
        return QRect(int(std::floor(xAt(t))) - 3, 0, 7, canvas()->height()) & visible;
    };

    // Two seconds played at 60 frames a second.
    double t = 3;
    for (int frame = 1; frame <= 120; ++frame) {
        const double previous = t;
        t = 3 + frame / 60.0;
        ASSERT_TRUE(moveTo(t)) << "frame " << frame << " was not repainted";
        const QRegion& painted = canvasPaints.regions.back();
        EXPECT_TRUE(painted.contains(stripOf(previous)) && painted.contains(stripOf(t))) << "frame " << frame;
        EXPECT_LE(painted.boundingRect().width(), 24 + int(xAt(t) - xAt(previous))) << "frame " << frame;
        EXPECT_EQ(timecode->text(), formatTimecode(t)) << "frame " << frame;
    }
    EXPECT_EQ(headerPaints.layoutRequests, 0) << "a new time of the same length laid the header out again";

    // A jump (a click further on, a loop back): both strips, not the stretch between them.
    ASSERT_TRUE(moveTo(22));
    const QRegion& jumped = canvasPaints.regions.back();
    EXPECT_TRUE(jumped.contains(stripOf(t)) && jumped.contains(stripOf(22)));
    EXPECT_FALSE(jumped.contains(QPoint(int(xAt((t + 22) / 2)), visible.center().y())));
    EXPECT_FALSE(jumped.contains(QPoint(canvas()->width() - 2, visible.center().y())));
    EXPECT_EQ(timecode->text(), formatTimecode(22));

    // What the window shows now, against a whole repaint of the canvas.
    const auto shown = [&] {
        const QPoint at = canvas()->mapTo(view.get(), visible.topLeft());
        return view->screen()->grabWindow(view->winId(), at.x(), at.y(), visible.width(), visible.height()).toImage();
    };
    const QImage afterMoves = shown();
    ASSERT_FALSE(afterMoves.isNull());
    const std::size_t before = canvasPaints.regions.size();
    canvas()->update();
    ASSERT_TRUE(test::waitUntil([&] { return canvasPaints.regions.size() > before; }));
    EXPECT_EQ(afterMoves, shown()) << "the moves left a picture that differs from a whole repaint";
}

} // namespace
} // namespace kelvara::timeline

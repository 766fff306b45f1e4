// The timeline on the test X server with its window manager: a bar on an overlay lane dragged
// with the real pointer through XTest moves its item to another time and lane, in one undo step;
// the ruler's playhead stands over the tracks' in what the X server shows.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItem.h"
#include "model/TimelineItemWrite.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "TimelineFixtures.h"
#include "ui/timeline/ClipTrack.h"
#include "ui/timeline/OverlayLanesTrack.h"
#include "ui/timeline/PlayheadPixels.h"
#include "ui/timeline/RegionTrackLayout.h"
#include "ui/timeline/TimelineView.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace kelvara::timeline {
namespace {

class OnScreenOverlayLanes : public test::TempHomeTest {};
class OnScreenTimeline : public test::TempHomeTest {};

TEST_F(OnScreenOverlayLanes, ARealPointerDragMovesABarAcrossLanes)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    auto state = test::sixtySecondEdit();
    DocumentRestore::set(state->overlayTrackCount, 2);
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::textOverlay, 10, 10, 0);
    TimelineItemWrite::set(item->label, QStringLiteral("Title"));
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{item});

    TimelineView view(state, TimelinePlayback{});
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    view.setGeometry(available.x() + 40, available.y() + 60, 1000, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
    if (!view.isActiveWindow()) {
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 60000));
    }
    view.refreshNow();
    test::drainEvents();

    QWidget* canvas = view.canvas();
    const double top = test::trackTopOf<OverlayLanesTrack>(view);
    ASSERT_GE(top, 0);
    const double W = canvas->width() - 2 * trackMargin;
    const auto xOf = [&](double t) { return trackMargin + W * t / 60; };
    const QPoint from = canvas->mapToGlobal(QPointF(xOf(15), top + overlayLaneTop(0) + 16)).toPoint();
    const QPoint to = from + QPoint(int(std::lround(W / 6)), int(overlayLanePitch));
    ASSERT_TRUE(canvas->rect().contains(canvas->mapFromGlobal(to))) << "the lanes lie outside the visible canvas";

    test::XTestDriver input;
    ASSERT_TRUE(input.isReady());
    input.movePointer(from.x(), from.y());
    ASSERT_TRUE(test::waitUntil([&] { return view.overlayLanes().hoveredID() == item->id(); }));
    input.button(1, true);
    for (int step = 1; step <= 8; ++step)
        input.movePointer(from.x() + (to.x() - from.x()) * step / 8, from.y() + (to.y() - from.y()) * step / 8);
    ASSERT_TRUE(test::waitUntil([&] { return item->trackIndex() == 1 && std::abs(item->startTime() - 20) < 0.2; }))
        << item->startTime() << " on lane " << item->trackIndex();
    input.button(1, false);
    ASSERT_TRUE(test::waitUntil([&] { return !view.overlayLanes().isDragging(); }));
    EXPECT_EQ(state->undoStack().size(), 1u);
    state->undo();
    EXPECT_DOUBLE_EQ(item->startTime(), 10);
    EXPECT_EQ(item->trackIndex(), 0);
}

// Near the end of the timeline and at its start, zoomed or not, the ruler's playhead and the
// playhead of the clip and zoom tracks stand at one x in the window the X server shows.
TEST_F(OnScreenTimeline, TheRulersPlayheadStandsOverTheTracksOnScreen)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    auto state = EditorState::create();
    const double D = 60;
    PlaybackRuntime::set(state->duration, D);
    VideoClip clip;
    clip.sourceURL = QUrl::fromLocalFile(QStringLiteral("/recordings/screen.mp4"));
    clip.sourceDuration = D;
    clip.sourceTotalDuration = D;
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip});

    TimelineView view(state, TimelinePlayback{});
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    view.setGeometry(available.x() + 40, available.y() + 60, 1000, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
    // What the X server holds for the window once two grabs in a row agree.
    const auto onScreen = [&] {
        view.refreshNow();
        view.canvas()->repaint();
        QImage shown;
        const bool settled = test::waitUntil(
            [&] {
                const QImage first = view.screen()->grabWindow(view.winId()).toImage();
                shown = view.screen()->grabWindow(view.winId()).toImage();
                return !shown.isNull() && first == shown;
            },
            std::chrono::seconds(60));
        return settled ? shown : QImage();
    };

    struct Case {
        double scale;
        double fraction;
        bool scrolledToEnd;
    } const cases[] = {{1, 0.99, false}, {1, 1, false}, {1, 0, false}, {2.5, 0.99, true}, {2.5, 1, true}, {4, 0, false}};
    for (const auto& c : cases) {
        state->setTimelineScale(c.scale);
        view.refreshNow();
        test::drainEvents();
        QScrollBar* bar = view.scrollArea()->horizontalScrollBar();
        bar->setValue(c.scrolledToEnd ? bar->maximum() : 0);
        double clipTop = -1;
        double zoomTop = -1;
        for (const auto& [track, top] : view.canvas()->layout()) {
            if (track == &view.clipTrack())
                clipTop = top;
            else if (clipTop >= 0 && zoomTop < 0)
                zoomTop = top;
        }
        ASSERT_GE(zoomTop, 0);
        PlaybackRuntime::set(state->currentTime, -10 * D);
        const QImage away = onScreen();
        PlaybackRuntime::set(state->currentTime, c.fraction * D);
        const QImage here = onScreen();
        ASSERT_FALSE(away.isNull() || here.isNull());

        const QPoint origin = view.canvas()->mapTo(&view, QPoint(0, 0));
        const QRect viewport(view.scrollArea()->viewport()->mapTo(&view, QPoint(0, 0)), view.scrollArea()->viewport()->size());
        const double W = view.canvas()->width() - 2 * trackMargin;
        const double expected = origin.x() + trackMargin + W * c.fraction;
        const auto band = [&](double top, double height) {
            return QRect(viewport.left(), origin.y() + int(top) + 3, viewport.width(), int(height) - 6) & viewport;
        };
        const auto ruler = test::centreOfChange(here, away, band(0, rulerHeight));
        const auto clips = test::centreOfChange(here, away, band(clipTop, clipTrackHeight));
        const auto zoom = test::centreOfChange(here, away, band(zoomTop, regionTrackHeight));
        const std::string name = "scale " + std::to_string(c.scale) + ", at " + std::to_string(c.fraction) + " of the timeline";
        ASSERT_TRUE(ruler && clips && zoom) << name;
        EXPECT_NEAR(*ruler, *clips, 1.0) << name;
        EXPECT_NEAR(*zoom, *clips, 1.0) << name;
        EXPECT_NEAR(*clips, expected, 1.0) << name;
    }
}

} // namespace
} // namespace kelvara::timeline

// The timeline on the test X server with its window manager: a bar on an overlay lane dragged
// with the real pointer through XTest moves its item to another time and lane, in one undo step.

#include "editor/EditorState.h"
#include "model/TimelineItem.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "TimelineFixtures.h"
#include "ui/timeline/OverlayLanesTrack.h"
#include "ui/timeline/TimelineView.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvara::timeline {
namespace {

class OnScreenOverlayLanes : public test::TempHomeTest {};

TEST_F(OnScreenOverlayLanes, ARealPointerDragMovesABarAcrossLanes)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    auto state = test::sixtySecondEdit();
    state->overlayTrackCount = 2;
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::textOverlay, 10, 10, 0);
    item->label = QStringLiteral("Title");
    state->timelineItems = std::vector<std::shared_ptr<TimelineItem>>{item};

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

} // namespace
} // namespace kelvara::timeline

// The overlay lanes and the webcam full-screen track: their pure rules, then the tracks driven by
// the pointer and their menus on the offscreen platform.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItem.h"
#include "model/TimelineItemWrite.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "TimelineFixtures.h"
#include "ui/timeline/OverlayLanesTrack.h"
#include "ui/timeline/TimelineView.h"
#include "ui/timeline/CameraRegionTrack.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kelvara::timeline {
namespace {

// ---- Pure rules ------------------------------------------------------------------------------------

// A drop lands on the lane under the pointer: lanes are 34 points apart after the 2-point margin,
// so y = 66 lies on the second lane (a 32-point division would put it on the third).
TEST(OverlayLaneLayout, ADropLandsOnTheLaneUnderThePointer)
{
    const struct {
        double y;
        int lanes, lane;
    } cases[] = {
        {20, 3, 0}, {33.9, 3, 0}, {35.9, 3, 0}, {36, 3, 1}, {50, 3, 1}, {66, 3, 1},
        {69.9, 3, 1}, {70, 3, 2}, {200, 3, 2}, {-40, 3, 0}, {50, 1, 0}, {50, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlayDropLane(c.y, c.lanes), c.lane) << "y " << c.y << ", lanes " << c.lanes;
    EXPECT_EQ(overlayDropLane(std::nan(""), 3), 0);

    // Hits outside a drop: the gaps, the margin and the button row belong to no lane.
    EXPECT_EQ(overlayLaneAt(1, 3), std::nullopt);
    EXPECT_EQ(overlayLaneAt(2, 3), 0);
    EXPECT_EQ(overlayLaneAt(35, 3), std::nullopt);
    EXPECT_EQ(overlayLaneAt(66, 3), 1);
    EXPECT_EQ(overlayLaneAt(104, 3), std::nullopt);
}

TEST(OverlayLaneLayout, DropTimeStaysInsideTheTimeline)
{
    const struct {
        double x, available, scale, D, t;
    } cases[] = {
        {1000, 1000, 1, 60, 59.8}, // the right end
        {5, 1000, 1, 60, 0},       // inside the left margin
        {500, 1000, 1, 60, 30},
        {1000, 1000, 2, 60, 30},  // a zoomed timeline is wider
        {500, 1000, 1, 0, 0},         // an empty timeline
        {500, 10, 1, 60, 59.8},       // a lane narrower than a point counts as one
    };
    for (const auto& c : cases)
        EXPECT_NEAR(overlayDropTime(c.x, c.available, c.scale, c.D), c.t, 1e-3) << c.x << " on " << c.available;
}

TEST(OverlayLaneLayout, BarGeometryAndWhatItShows)
{
    const struct {
        const char* name;
        double start, duration, D, W;
        double left, width;
        bool deletable;
        double nameSize;
        int strokes;
    } cases[] = {
        {"0.1 s on 60 s", 30, 0.1, 60, 600, 300, 12, false, 5, 0},
        {"before 0", -2, 5, 60, 600, 0, 30, true, 5, 10},
        {"past the end", 58, 5, 60, 600, 580, 20, false, 5, 0},
        {"after the end", 70, 5, 60, 600, 700, 12, false, 5, 0},
        {"24 wide", 0, 2.4, 60, 600, 0, 24, false, 5, 8},
        {"24.5 wide", 0, 2.45, 60, 600, 0, 24.5, true, 5, 8},
        {"50 wide", 0, 5, 60, 600, 0, 50, true, 5, 16},
        {"50.5 wide", 0, 5.05, 60, 600, 0, 50.5, true, 7, 16},
        {"21 wide", 0, 2.1, 60, 600, 0, 21, false, 5, 7},
        {"20 wide", 0, 2, 60, 600, 0, 20, false, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OverlayBar bar = overlayBarGeometry(c.start, c.duration, c.D, c.W);
        EXPECT_NEAR(bar.left, c.left, 1e-9);
        EXPECT_NEAR(bar.width, c.width, 1e-9);
        EXPECT_EQ(overlayBarShowsDelete(bar), c.deletable);
        EXPECT_EQ(overlayNamePointSize(bar), c.nameSize);
        EXPECT_EQ(overlayWaveformStrokes(bar), c.strokes);
    }
}

TEST(OverlayLaneLayout, PartsUnderThePointerFrontLayerFirst)
{
    const OverlayBar bar{100, 60}; // 100 … 160; delete button centred at (152, 5)
    const struct {
        double x, y;
        bool deletable;
        OverlayBarPart part;
    } cases[] = {
        {130, 16, true, OverlayBarPart::body},
        {101, 16, true, OverlayBarPart::leftHandle},
        {158, 16, true, OverlayBarPart::rightHandle},
        {152, 5, true, OverlayBarPart::deleteButton},
        {157, 6, true, OverlayBarPart::deleteButton}, // the button lies over the right handle
        {152, 5, false, OverlayBarPart::body},
        {101, 2, true, OverlayBarPart::body}, // above the 24-point bar, inside the 30-point frame
        {130, 0.5, true, OverlayBarPart::none},
        {160, 16, true, OverlayBarPart::none},
        {99, 16, true, OverlayBarPart::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlayBarPartAt(bar, QPointF(c.x, c.y), c.deletable), c.part) << c.x << ", " << c.y;
}

TEST(OverlayLaneLayout, WaveformShowsThePartOfTheFileTheItemPlays)
{
    // Trimmed 4 s into a 10 s file: the first stroke shows the peak 40 % into the list.
    EXPECT_EQ(overlayWaveformPeak(0, 20, 800, 4, 6, 10), 320);
    EXPECT_EQ(overlayWaveformPeak(19, 20, 800, 4, 6, 10), 776);
    EXPECT_EQ(overlayWaveformPeak(10, 20, 800, 9, 6, 10), 799); // past the file: the last peak
    EXPECT_EQ(overlayWaveformPeak(5, 20, 800, 0, 6, 0), 200);   // length unknown: spread over the list
    EXPECT_EQ(overlayWaveformPeak(5, 20, 0, 0, 6, 10), 0);
}

TEST(OverlayLaneLayout, KindsGiveColourSymbolAndPanel)
{
    AnnotationData callout;
    callout.shape = AnnotationShape::callout;
    callout.color = QColor(10, 20, 30);
    const struct {
        TimelineItemType type;
        std::optional<AnnotationData> annotation;
        QColor colour;
        const char* symbol;
        std::optional<EditorPanel> panel;
    } cases[] = {
        {TimelineItemType::textOverlay, {}, trackColor(TimelineItemType::textOverlay), "textformat", EditorPanel::text},
        {TimelineItemType::imageOverlay, {}, trackColor(TimelineItemType::imageOverlay), "photo", EditorPanel::effects},
        {TimelineItemType::videoOverlay, {}, trackColor(TimelineItemType::videoOverlay), "film", EditorPanel::effects},
        {TimelineItemType::audioClip, {}, trackColor(TimelineItemType::audioClip), "waveform", EditorPanel::audio},
        {TimelineItemType::blurRegion, {}, trackColor(TimelineItemType::blurRegion), "eye.slash", EditorPanel::effects},
        {TimelineItemType::focusRegion, {}, trackColor(TimelineItemType::focusRegion), "viewfinder", EditorPanel::effects},
        {TimelineItemType::annotation, {}, trackColor(TimelineItemType::annotation), "pencil.tip", EditorPanel::annotations},
        {TimelineItemType::annotation, callout, QColor(10, 20, 30), "bubble.left", EditorPanel::annotations},
        {TimelineItemType::transition, {}, trackColor(TimelineItemType::transition), "rectangle.connected.to.line.below",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(overlayItemColour(c.type, c.annotation), c.colour);
        EXPECT_EQ(overlayItemSymbol(c.type, c.annotation), QLatin1String(c.symbol));
        EXPECT_EQ(overlayItemPanel(c.type), c.panel);
    }
    EXPECT_EQ(overlayLaneLabel(0), QStringLiteral("Track 1"));
}

TEST(OverlayLaneLayout, MovesClampToTheTimelineAndTheLanes)
{
    EXPECT_DOUBLE_EQ(movedItemStart(20, 6, 60, 10), 26);
    EXPECT_DOUBLE_EQ(movedItemStart(20, 40, 60, 10), 50);
    EXPECT_DOUBLE_EQ(movedItemStart(20, -30, 60, 10), 0);
    EXPECT_DOUBLE_EQ(movedItemStart(0, 5, 60, 80), 0); // longer than the timeline: at 0
    const struct {
        int from;
        double dy;
        int lanes, to;
    } cases[] = {{1, 15, 3, 1}, {1, 16, 3, 2}, {1, -16, 3, 0}, {1, 200, 3, 2}, {1, -200, 3, 0}, {0, 40, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(movedItemLane(c.from, c.dy, c.lanes), c.to) << c.dy;
}

TEST(OverlayLaneLayout, EdgeDragsKeepALengthAndTheFileBounds)
{
    const ItemResizeOrigin text{0, 1, false, std::nullopt, std::nullopt};
    ASSERT_TRUE(resizedItemLeft(text, 0.8));
    EXPECT_NEAR(resizedItemLeft(text, 0.8)->start, 0.8, 1e-9);
    EXPECT_NEAR(resizedItemLeft(text, 0.8)->duration, 0.2, 1e-9);
    EXPECT_FALSE(resizedItemLeft(text, 0.9)); // 0.1 s would remain

    const auto grown = resizedItemLeft({2, 3, false, std::nullopt, std::nullopt}, -5);
    ASSERT_TRUE(grown);
    EXPECT_DOUBLE_EQ(grown->start, 0);
    EXPECT_DOUBLE_EQ(grown->duration, 5);

    // An audio item stops at the start of its file; its trim follows.
    const auto sound = resizedItemLeft({3, 2, true, 1.0, 10.0}, -2);
    ASSERT_TRUE(sound);
    EXPECT_DOUBLE_EQ(sound->start, 2);
    EXPECT_DOUBLE_EQ(sound->duration, 3);
    EXPECT_DOUBLE_EQ(*sound->trimStart, 0);
    const auto shortened = resizedItemLeft({3, 2, true, 1.0, 10.0}, 5);
    EXPECT_DOUBLE_EQ(shortened->duration, 0.2);
    EXPECT_DOUBLE_EQ(*shortened->trimStart, 2.8);

    // The right edge: never past the end of the file or the timeline.
    EXPECT_DOUBLE_EQ(resizedItemRight({10, 2, true, 4.0, 10.0}, 20, 60).duration, 6);
    EXPECT_DOUBLE_EQ(resizedItemRight({10, 2, false, std::nullopt, std::nullopt}, 100, 60).duration, 50);
    EXPECT_DOUBLE_EQ(resizedItemRight({59.9, 2, false, std::nullopt, std::nullopt}, -5, 60).duration, 0.2);
}

TEST(OverlayLaneLayout, ClicksChangeTheSelection)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    const ItemSelection three{a, {a, b, c}};
    EXPECT_EQ(clickedItemSelection(three, b, false), (ItemSelection{b, {b}}));
    EXPECT_EQ(clickedItemSelection({a, {a}}, b, true), (ItemSelection{b, {a, b}}));
    const ItemSelection withoutA = clickedItemSelection(three, a, true);
    EXPECT_EQ(withoutA.all, (QSet<QUuid>{b, c}));
    ASSERT_TRUE(withoutA.primary);
    EXPECT_TRUE(*withoutA.primary == b || *withoutA.primary == c);
    EXPECT_EQ(clickedItemSelection({a, {a}}, a, true), (ItemSelection{std::nullopt, {}}));
    EXPECT_TRUE(itemIsSelected({std::nullopt, {a}}, a));
    EXPECT_TRUE(itemIsSelected({a, {}}, a));

    EXPECT_TRUE(itemMenuCoversSelection({a, b, c}, a));
    EXPECT_FALSE(itemMenuCoversSelection({a, b}, c));
    EXPECT_FALSE(itemMenuCoversSelection({a}, a));

    for (const auto& [playhead, enabled] : std::vector<std::pair<double, bool>>{{2.2, true}, {5.8, true}, {2.05, false}, {5.95, false}, {7, false}})
        EXPECT_EQ(canSplitAudioItem(2, 4, playhead), enabled) << playhead;
}

TEST(WebcamFullscreenLayout, LabelAndTitle)
{
    const RegionBar narrow = regionBarGeometry(10, 10.2, 60, 1000);
    EXPECT_DOUBLE_EQ(narrow.bw, 8);
    EXPECT_EQ(webcamFullscreenSymbolSize(narrow), 7);
    EXPECT_FALSE(webcamFullscreenShowsWord(narrow));
    EXPECT_FALSE(regionBarShowsDelete(narrow));
    const RegionBar mid = regionBarGeometry(10, 12, 60, 1000); // 33.3 points
    EXPECT_EQ(webcamFullscreenSymbolSize(mid), 9);
    EXPECT_FALSE(webcamFullscreenShowsWord(mid));
    EXPECT_TRUE(webcamFullscreenShowsWord(regionBarGeometry(10, 13.7, 60, 1000)));
    EXPECT_EQ(webcamFullscreenMenuTitle(2.46), QStringLiteral("Webcam Fullscreen (2.5s)"));
}

// A name stops before a bar drawn over its own, and hides when a bar in front covers its start:
// two items sharing part of a lane never write over each other.
TEST(OverlayLaneLayout, NamesStopWhereABarInFrontBegins)
{
    const struct {
        const char* name;
        std::vector<OverlayBar> bars; // in drawing order
        std::vector<double> rooms;
    } cases[] = {
        {"alone", {{0, 100}}, {83}},
        {"apart", {{0, 100}, {150, 100}}, {83, 83}},
        {"end to end", {{0, 100}, {100, 100}}, {83, 83}},
        {"a later one begins over it", {{0, 200}, {120, 200}}, {104, 183}},
        {"a later one covers its start", {{50, 100}, {0, 120}}, {0, 103}},
        {"under a longer one in front", {{100, 100}, {0, 150}}, {0, 133}},
        {"a narrow one", {{0, 14}}, {0}},
    };
    for (const auto& c : cases) {
        const auto rooms = overlayNameRooms(c.bars);
        ASSERT_EQ(rooms.size(), c.rooms.size()) << c.name;
        for (std::size_t i = 0; i < rooms.size(); ++i)
            EXPECT_DOUBLE_EQ(rooms[i], c.rooms[i]) << c.name << " bar " << i;
    }
}

// ---- The tracks in the timeline --------------------------------------------------------------------

class OverlayGestures : public ::testing::Test {
protected:
    std::shared_ptr<EditorState> state = test::sixtySecondEdit();
    QStringList seeks;
    std::unique_ptr<TimelineView> view;
    std::shared_ptr<TimelineItem> text, image, sound;

    void SetUp() override
    {
        DocumentRestore::set(state->overlayTrackCount, 3);
        text = add(TimelineItemType::textOverlay, 6, 6, 0, QStringLiteral("Title"));
        image = add(TimelineItemType::imageOverlay, 30, 6, 1, QStringLiteral("Logo"));
        sound = add(TimelineItemType::audioClip, 12, 6, 1, QStringLiteral("Music"));
        AudioClipData audio;
        audio.trimStart = 1;
        audio.fileDuration = 20;
        TimelineItemWrite::set(sound->audioClip, audio);
        TimelinePlayback p;
        p.seek = [this](double t) { seeks << QString::number(t, 'f', 2); };
        view = std::make_unique<TimelineView>(state, p);
        view->setFixedSize(1024, 400);
        view->show();
        test::drainEvents();
        view->refreshNow();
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
    template <class Track>
    double trackTop() const
    {
        return test::trackTopOf<Track>(*view);
    }
    QWidget* canvas() const { return view->canvas(); }
    double W() const { return canvas()->width() - 2 * trackMargin; }
    double xOf(double t) const { return timeToX(t, state->editedDuration(), W()); }
    // A point on an item's lane: x along the axis, y from the lane's top.
    QPointF onLane(int lane, double x, double y = overlayLaneHeight / 2) const
    {
        return QPointF(trackMargin + x, trackTop<OverlayLanesTrack>() + overlayLaneTop(lane) + y);
    }
    QPointF onItem(const TimelineItem& item, double t) const { return onLane(item.trackIndex(), xOf(t)); }

    static QString writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Files dragged in from another program and dropped at p; whether the drop was taken.
    bool dropFiles(QPointF p, const QList<QUrl>& urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(p.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(canvas(), &enter);
        QDragMoveEvent over(p.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(canvas(), &over);
        EXPECT_TRUE(over.isAccepted());
        QDropEvent drop(p, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(canvas(), &drop);
        return drop.isAccepted();
    }

    void send(QEvent::Type type, QPointF p, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {})
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, p, canvas()->mapToGlobal(p), button, buttons, modifiers);
        QApplication::sendEvent(canvas(), &event);
        view->refreshNow();
    }
    void click(QPointF p, Qt::KeyboardModifiers modifiers = {})
    {
        send(QEvent::MouseMove, p, Qt::NoButton, modifiers);
        send(QEvent::MouseButtonPress, p, Qt::LeftButton, modifiers);
        send(QEvent::MouseButtonRelease, p, Qt::NoButton, modifiers);
    }
    void drag(QPointF from, QPointF to, int steps = 6)
    {
        send(QEvent::MouseMove, from, Qt::NoButton);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i)
            send(QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    // The entries of the menu at a point, submenus as "title>entry".
    QStringList menuAt(QPointF p, QMenu& menu)
    {
        auto& lanes = track<OverlayLanesTrack>();
        TrackContext c = view->canvas()->context(lanes);
        const QPointF local = p - QPointF(trackMargin, trackTop<OverlayLanesTrack>());
        QStringList entries;
        if (!lanes.fillMenu(c, local, menu))
            return entries;
        for (QAction* a : menu.actions()) {
            if (a->isSeparator())
                entries << QStringLiteral("-");
            else if (a->menu())
                for (QAction* sub : a->menu()->actions())
                    entries << a->text() + QStringLiteral(">") + sub->text();
            else
                entries << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)"));
        }
        return entries;
    }
    QAction* entry(QMenu& menu, const QString& text)
    {
        for (QAction* a : menu.actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
};

TEST_F(OverlayGestures, ClicksSelectAndCtrlClicksExtendTheSelection)
{
    ZoomRegion zoom;
    zoom.startTime = 40;
    zoom.endTime = 42;
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom});
    state->selectZoomRegion(0);
    ASSERT_EQ(state->selectedZoomIndex(), 0);
    click(onItem(*text, 8));
    EXPECT_EQ(state->selectedItemID(), text->id());
    EXPECT_EQ(state->selectedItemIDs(), QSet<QUuid>{text->id()});
    EXPECT_EQ(state->selectedZoomIndex(), std::nullopt);
    EXPECT_EQ(state->activePanel(), EditorPanel::text);

    click(onItem(*image, 32), Qt::ControlModifier);
    EXPECT_EQ(state->selectedItemID(), image->id());
    EXPECT_EQ(state->selectedItemIDs(), (QSet<QUuid>{text->id(), image->id()}));
    EXPECT_EQ(state->activePanel(), EditorPanel::effects);

    click(onItem(*image, 32), Qt::ControlModifier);
    EXPECT_EQ(state->selectedItemID(), text->id());
    click(onItem(*sound, 14));
    EXPECT_EQ(state->selectedItemIDs(), QSet<QUuid>{sound->id()});
    EXPECT_EQ(state->activePanel(), EditorPanel::audio);
    EXPECT_TRUE(state->undoStack().empty());
}

// Two selected items each dragged to another lane: every drag one undo step, the selection kept.
TEST_F(OverlayGestures, DragsMoveItemsInTimeAndAcrossLanes)
{
    click(onItem(*text, 8));
    click(onItem(*image, 32), Qt::ControlModifier);
    const double perSecond = W() / 60;

    drag(onItem(*text, 8), onItem(*text, 8) + QPointF(6 * perSecond, 2 * overlayLanePitch));
    EXPECT_NEAR(text->startTime(), 12, 0.05);
    EXPECT_EQ(text->trackIndex(), 2);
    drag(onItem(*image, 32), onItem(*image, 32) + QPointF(-40 * perSecond, -20));
    EXPECT_DOUBLE_EQ(image->startTime(), 0);
    EXPECT_EQ(image->trackIndex(), 0);
    EXPECT_EQ(state->selectedItemIDs(), (QSet<QUuid>{text->id(), image->id()}));
    EXPECT_EQ(state->undoStack().size(), 2u);

    // Below the last lane stays on the last lane; 15 points keep the lane.
    drag(onItem(*sound, 14), onItem(*sound, 14) + QPointF(0, 300));
    EXPECT_EQ(sound->trackIndex(), 2);
    drag(onItem(*sound, 14), onItem(*sound, 14) + QPointF(0, -15));
    EXPECT_EQ(sound->trackIndex(), 2);
    // Less than 4 points of travel is a click, not a move.
    const std::size_t steps = state->undoStack().size();
    drag(onItem(*sound, 14), onItem(*sound, 14) + QPointF(3, 0));
    EXPECT_EQ(state->undoStack().size(), steps);
    EXPECT_DOUBLE_EQ(sound->startTime(), 12);

    state->undo();
    state->undo();
    state->undo();
    EXPECT_DOUBLE_EQ(image->startTime(), 30);
    EXPECT_EQ(image->trackIndex(), 1);
    state->undo();
    EXPECT_DOUBLE_EQ(text->startTime(), 6);
    EXPECT_EQ(text->trackIndex(), 0);
}

// The left edge of an audio item trims its file; the right edge stops at the end of the file.
TEST_F(OverlayGestures, EdgeDragsResizeAndTheAudioTrimFollows)
{
    const double perSecond = W() / 60;
    const QPointF left = onLane(1, xOf(12) + 2);
    drag(left, left - QPointF(3 * perSecond, 0));
    EXPECT_NEAR(sound->startTime(), 11, 1e-6); // the file starts 1 s earlier
    EXPECT_NEAR(sound->duration(), 7, 1e-6);
    EXPECT_NEAR(sound->audioClip()->trimStart, 0, 1e-6);
    EXPECT_EQ(state->selectedItemID(), sound->id());
    EXPECT_EQ(state->undoStack().size(), 1u);

    const QPointF right = onLane(1, xOf(18) - 2);
    drag(right, right + QPointF(30 * perSecond, 0));
    EXPECT_NEAR(sound->duration(), 20, 0.02);
    EXPECT_EQ(state->undoStack().size(), 2u);

    const QPointF textLeft = onLane(0, xOf(6) + 2);
    drag(textLeft, textLeft + QPointF(2 * perSecond, 0));
    EXPECT_NEAR(text->startTime(), 8, 0.05);
    EXPECT_NEAR(text->duration(), 4, 0.05);

    state->undo();
    state->undo();
    state->undo();
    EXPECT_DOUBLE_EQ(sound->startTime(), 12);
    EXPECT_DOUBLE_EQ(sound->duration(), 6);
    EXPECT_DOUBLE_EQ(sound->audioClip()->trimStart, 1);
}

TEST_F(OverlayGestures, TheDeleteButtonRemovesTheItemUndoably)
{
    const OverlayBar bar = overlayBarGeometry(6, 6, state->editedDuration(), W());
    const QPointF button = overlayDeleteButtonCentre(bar);
    // The pointer over the bar shows the button.
    click(onLane(0, button.x(), button.y()));
    ASSERT_EQ(state->timelineItems().size(), 2u);
    EXPECT_EQ(state->selectedItemID(), std::nullopt);
    state->undo();
    EXPECT_EQ(state->timelineItems().size(), 3u);
}

TEST_F(OverlayGestures, MenusOfOneItemAndOfTheSelection)
{
    PlaybackRuntime::set(state->currentTime, 14);
    {
        QMenu menu;
        EXPECT_EQ(menuAt(onItem(*sound, 15), menu),
                  (QStringList{"Music (off)", "-", "Split at Playhead", "Duplicate", "Visible", "-", "Move to Track>Track 1",
                               "Move to Track>Track 3", "-", "Delete"}));
        entry(menu, QStringLiteral("Visible"))->trigger();
        EXPECT_FALSE(sound->isVisible());
        menu.actions()[6]->menu()->actions()[1]->trigger();
        EXPECT_EQ(sound->trackIndex(), 2);
        EXPECT_EQ(state->undoStack().size(), 2u);
    }
    {
        PlaybackRuntime::set(state->currentTime, 12.05);
        QMenu menu;
        menuAt(onItem(*sound, 15), menu);
        EXPECT_FALSE(entry(menu, QStringLiteral("Split at Playhead"))->isEnabled());
    }
    {
        DocumentRestore::set(state->overlayTrackCount, 1);
        QMenu menu;
        EXPECT_EQ(menuAt(onItem(*text, 8), menu), (QStringList{"Title (off)", "-", "Duplicate", "Visible", "-", "Delete"}));
        DocumentRestore::set(state->overlayTrackCount, 3);
    }

    // Three selected: the menu acts on all of them, in one undo step.
    state->selectItem(text->id());
    state->toggleItemInSelection(image->id());
    state->toggleItemInSelection(sound->id());
    const std::size_t steps = state->undoStack().size();
    {
        QMenu menu;
        EXPECT_EQ(menuAt(onItem(*text, 8), menu), (QStringList{"Title (off)", "-", "Duplicate (3)", "Delete (3)"}));
        entry(menu, QStringLiteral("Duplicate (3)"))->trigger();
        EXPECT_EQ(state->timelineItems().size(), 6u);
        // The three copies are what is selected now.
        QSet<QUuid> copies;
        for (std::size_t i = 3; i < state->timelineItems().size(); ++i)
            copies.insert(state->timelineItems()[i]->id());
        EXPECT_EQ(state->selectedItemIDs(), copies);
    }
    {
        // The copies lie 0.5 s later in front of their sources.
        QMenu menu;
        menuAt(onItem(*text, 11), menu);
        entry(menu, QStringLiteral("Delete (3)"))->trigger();
        EXPECT_EQ(state->timelineItems().size(), 3u);
        EXPECT_TRUE(state->selectedItemIDs().isEmpty());
        const auto& left = state->timelineItems();
        EXPECT_TRUE(std::all_of(left.begin(), left.end(), [&](const auto& i) { return i == text || i == image || i == sound; }))
            << "the sources went instead of the copies";
    }
    EXPECT_EQ(state->undoStack().size(), steps + 2);
    state->undo();
    EXPECT_EQ(state->timelineItems().size(), 6u);
}

TEST_F(OverlayGestures, TrackButtonsAddAndRemoveLanes)
{
    DocumentRestore::set(state->overlayTrackCount, 1);
    view->refreshNow();
    EXPECT_TRUE(OverlayLanesTrack::buttonRect(1, OverlayLanesTrack::Button::removeTrack).isEmpty());
    const QRectF add = OverlayLanesTrack::buttonRect(1, OverlayLanesTrack::Button::addTrack);
    click(QPointF(trackMargin, trackTop<OverlayLanesTrack>()) + add.center());
    EXPECT_EQ(state->overlayTrackCount(), 2);
    view->refreshNow();
    const QRectF remove = OverlayLanesTrack::buttonRect(2, OverlayLanesTrack::Button::removeTrack);
    ASSERT_FALSE(remove.isEmpty());
    click(QPointF(trackMargin, trackTop<OverlayLanesTrack>()) + remove.center());
    EXPECT_EQ(state->overlayTrackCount(), 1);
    EXPECT_EQ(image->trackIndex(), 0); // the removed lane's items moved up
    state->undo();
    EXPECT_EQ(state->overlayTrackCount(), 2);
}

// Files dropped on the lanes become items at the drop point on the lane under the pointer.
TEST_F(OverlayGestures, DroppedFilesLandOnTheLaneUnderThePointer)
{
    test::ScopedTempHome home;
    const QString picture = home.path(QStringLiteral("badge.PNG"));
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(picture, "PNG"));
    const QString notes = writeFile(home.path(QStringLiteral("notes.txt")), "hello");

    // y = 66 in the section's frame: on the second lane.
    const QPointF at(trackMargin + W() / 2, trackTop<OverlayLanesTrack>() + 66);
    QSignalSpy finished(view.get(), &TimelineView::dropFinished);
    const std::size_t steps = state->undoStack().size();
    EXPECT_TRUE(dropFiles(at, {QUrl::fromLocalFile(notes), QUrl::fromLocalFile(picture)}));
    // The files are read on a worker; the items come when that is done.
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.front().front().toInt(), 1);
    ASSERT_EQ(state->timelineItems().size(), 4u);
    const auto& placed = state->timelineItems().back();
    EXPECT_EQ(placed->type(), TimelineItemType::imageOverlay);
    EXPECT_EQ(placed->trackIndex(), 1);
    EXPECT_NEAR(placed->startTime(), 30, 0.01);
    EXPECT_EQ(state->selectedItemID(), placed->id());
    EXPECT_EQ(state->mediaLibrary().size(), 1u);
    // One drop, one undo step: the library entry and the item go back together.
    EXPECT_EQ(state->undoStack().size(), steps + 1);
    state->undo();
    EXPECT_EQ(state->timelineItems().size(), 3u);
    EXPECT_TRUE(state->mediaLibrary().empty());
    test::waitForBackgroundWork();
}

// A file is what its content is, not what its name says: words named like a picture, dropped on
// a lane, are refused with a message naming the file, and nothing is placed.
TEST_F(OverlayGestures, ADroppedFileIsCheckedByItsContent)
{
    test::ScopedTempHome home;
    const QString notes = writeFile(home.path(QStringLiteral("notes.png")), "just some words\n");

    QSignalSpy finished(view.get(), &TimelineView::dropFinished);
    QSignalSpy refused(view.get(), &TimelineView::dropRefused);
    dropFiles(QPointF(trackMargin + W() / 2, trackTop<OverlayLanesTrack>() + 20), {QUrl::fromLocalFile(notes)});
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.front().front().toInt(), 0);
    EXPECT_EQ(state->timelineItems().size(), 3u);
    EXPECT_TRUE(state->mediaLibrary().empty());
    ASSERT_EQ(refused.size(), 1);
    const QString message = refused.front().front().toString();
    EXPECT_TRUE(message.contains(QStringLiteral("\"notes.png\" was not added"))) << message.toStdString();
    // The user is told, above the window they see.
    QMessageBox* shown = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->objectName() == QLatin1String("fileRefusals"))
            shown = box;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), message);
    EXPECT_EQ(shown->parentWidget(), view->window());
    shown->close();
}

// The track lanes and bars follow every model change, undo included.
TEST_F(OverlayGestures, TheLanesFollowTheModel)
{
    auto& lanes = track<OverlayLanesTrack>();
    TrackContext c = view->canvas()->context(lanes);
    const double before = lanes.height(c);
    DocumentRestore::set(state->overlayTrackCount, 4);
    view->refreshNow();
    EXPECT_EQ(lanes.height(c), before + overlayLanePitch);
    EXPECT_GE(canvas()->height(), trackTop<OverlayLanesTrack>() + lanes.height(c));
    TimelineItemWrite::set(text->startTime, 40);
    const QPointF local = onItem(*text, 42) - QPointF(trackMargin, trackTop<OverlayLanesTrack>());
    EXPECT_EQ(lanes.hitTest(view->canvas()->context(lanes), local).item, text->id());
}

// ---- Webcam full-screen track ----------------------------------------------------------------------

class WebcamGestures : public OverlayGestures {
protected:
    void SetUp() override
    {
        OverlayGestures::SetUp();
        DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].url = QUrl::fromLocalFile(QStringLiteral("/recordings/camera.mp4")); });
        state->setCameraLook(0, &CameraTrack::enabled, true);
        DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = {moment(10, 14), moment(30, 33)}; });
        view->refreshNow();
    }
    static WebcamFullscreenRegion moment(double start, double end)
    {
        WebcamFullscreenRegion m;
        m.id = QUuid::createUuid();
        m.startTime = start;
        m.expandTime = start + 0.5;
        m.collapseTime = end - 0.5;
        m.endTime = end;
        return m;
    }
    QPointF onWebcam(double x) const
    {
        return QPointF(trackMargin + x, test::trackTopOf(*view, test::cameraRegionTrackOf(*view, webcamFullscreenRegions)) + regionTrackHeight / 2);
    }
    const WebcamFullscreenRegion& at(int i) const { return state->webcamFullscreenRegions()[std::size_t(i)]; }
};

TEST_F(WebcamGestures, ClicksSelectAndDragsMoveInOneUndoStep)
{
    ASSERT_GT(test::trackTopOf(*view, test::cameraRegionTrackOf(*view, webcamFullscreenRegions)), 0);
    state->selectItem(text->id());
    click(onWebcam(xOf(12)));
    EXPECT_EQ(state->selectedWebcamFullscreenIndex(), 0);
    EXPECT_EQ(state->selectedItemID(), std::nullopt);
    EXPECT_EQ(seeks, QStringList{QStringLiteral("10.00")});

    const double perSecond = W() / 60;
    drag(onWebcam(xOf(12)), onWebcam(xOf(12) + 6 * perSecond));
    EXPECT_NEAR(at(0).startTime, 16, 0.05);
    EXPECT_NEAR(at(0).expandTime, 16.5, 0.05);
    EXPECT_NEAR(at(0).endTime, 20, 0.05);
    drag(onWebcam(xOf(33) - 2), onWebcam(xOf(33) - 2 + 3 * perSecond));
    EXPECT_NEAR(at(1).endTime, 36, 0.05);
    EXPECT_NEAR(at(1).startTime, 30, 1e-9);
    EXPECT_EQ(state->undoStack().size(), 2u);
    state->undo();
    state->undo();
    EXPECT_DOUBLE_EQ(at(0).startTime, 10);
    EXPECT_DOUBLE_EQ(at(1).endTime, 33);

    click(onWebcam(xOf(50)));
    EXPECT_EQ(state->selectedWebcamFullscreenIndex(), std::nullopt);
}

TEST_F(WebcamGestures, MenusAddDeleteAndAStaleSelectionReadsNothing)
{
    auto& webcam = test::cameraRegionTrackOf(*view, webcamFullscreenRegions);
    TrackContext c = view->canvas()->context(webcam);
    {
        QMenu menu;
        webcam.fillMenu(c, QPointF(xOf(50), 18), menu);
        QStringList texts;
        for (QAction* a : menu.actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        EXPECT_EQ(texts, (QStringList{"Webcam Fullscreen", "-", "Add at Playhead (3s)", "Add at Playhead (5s)", "-",
                                      "Delete All Regions"}));
        PlaybackRuntime::set(state->currentTime, 20);
        entry(menu, QStringLiteral("Add at Playhead (3s)"))->trigger();
        ASSERT_EQ(state->webcamFullscreenRegions().size(), 3u);
        EXPECT_DOUBLE_EQ(at(1).startTime, 20);
    }
    {
        QMenu menu;
        webcam.fillMenu(c, QPointF(xOf(12), 18), menu);
        EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("Webcam Fullscreen (4.0s)"));
        entry(menu, QStringLiteral("Delete This Region"))->trigger();
        EXPECT_EQ(state->webcamFullscreenRegions().size(), 2u);
    }

    // A stored selection past the end of the list: painting, clicking and deleting read nothing
    // out of range.
    state->selectWebcamFullscreenRegion(0, 7);
    view->refreshNow();
    EXPECT_FALSE(canvas()->grab().isNull());
    click(onWebcam(xOf(21)));
    EXPECT_EQ(state->selectedWebcamFullscreenIndex(), 0);
    state->selectWebcamFullscreenRegion(0, 7);
    state->removeWebcamFullscreenRegion(0, at(0).id);
    EXPECT_EQ(state->selectedWebcamFullscreenIndex(), std::nullopt);

    {
        QMenu menu;
        webcam.fillMenu(c, QPointF(xOf(50), 18), menu);
        entry(menu, QStringLiteral("Delete All Regions"))->trigger();
        EXPECT_TRUE(state->webcamFullscreenRegions().empty());
    }
    state->undo();
    EXPECT_EQ(state->webcamFullscreenRegions().size(), 1u);

    // Without camera slots the track is hidden and the timeline still paints.
    DocumentRestore::set(state->cameras, std::vector<CameraTrack>{});
    view->refreshNow();
    EXPECT_EQ(test::trackTopOf(*view, test::cameraRegionTrackOf(*view, webcamFullscreenRegions)), -1);
    EXPECT_FALSE(canvas()->grab().isNull());
}

} // namespace
} // namespace kelvara::timeline

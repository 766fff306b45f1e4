// The zoom-region track: its pure geometry, colours, level cycle and texts, then the track driven
// by the pointer and its menus on the offscreen platform.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "support/EventLoop.h"
#include "TimelineFixtures.h"
#include "model/CameraPreset.h"
#include "ui/timeline/CameraRegionTrack.h"
#include "ui/timeline/TimelineView.h"
#include "ui/timeline/ZoomTrack.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTranslator>

#include <gtest/gtest.h>

namespace kelvara::timeline {
namespace {

TEST(ZoomTrackLayout, BarGeometryOnA1000PointTrackOf60Seconds)
{
    const struct {
        double s, e, x, w, bw, centre;
        bool deletable;
        double label;
    } cases[] = {
        {10, 13, 166.667, 50, 50, 191.667, true, 8},
        {10, 10.3, 166.667, 5, 8, 169.167, false, 6}, // widened evenly about its centre
        {0, 1.2, 0, 20, 20, 10, false, 6},           // the delete button needs more than 20
        {0, 1.79, 0, 29.833, 29.833, 14.917, true, 6}, // the label grows only above 30
        {0, 1.86, 0, 31, 31, 15.5, true, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << " to " << c.e);
        const RegionBar bar = regionBarGeometry(c.s, c.e, 60, 1000);
        EXPECT_NEAR(bar.x, c.x, 1e-3);
        EXPECT_NEAR(bar.w, c.w, 1e-3);
        EXPECT_NEAR(bar.bw, c.bw, 1e-3);
        EXPECT_NEAR(bar.centreX, c.centre, 1e-3);
        EXPECT_EQ(regionBarShowsDelete(bar), c.deletable);
        EXPECT_EQ(regionLabelPointSize(bar, 30), c.label);
    }
    // No usable axis: nothing that is not a number.
    const RegionBar empty = regionBarGeometry(1, 2, 0, 1000);
    EXPECT_EQ(empty.w, 0);
    EXPECT_EQ(empty.bw, regionBarMinimumWidth);
}

TEST(ZoomTrackLayout, PartsUnderThePointerFrontLayerFirst)
{
    const RegionBar wide = regionBarGeometry(10, 13, 60, 1000);   // 166.67 … 216.67
    const RegionBar narrow = regionBarGeometry(10, 10.3, 60, 1000); // 165.17 … 173.17, handles overlap
    const struct {
        const RegionBar* bar;
        double x, y;
        bool deletable;
        RegionBarPart part;
    } cases[] = {
        {&wide, 190, 18, true, RegionBarPart::body},
        {&wide, 168, 18, true, RegionBarPart::leftHandle},
        {&wide, 215, 18, true, RegionBarPart::rightHandle},
        {&wide, 207.67, 10, true, RegionBarPart::deleteButton},
        {&wide, 207.67, 10, false, RegionBarPart::body},
        {&wide, 214, 10, true, RegionBarPart::rightHandle}, // the handle lies over the button
        {&wide, 190, 2, true, RegionBarPart::none},         // above the 30-point bar
        {&wide, 220, 18, true, RegionBarPart::none},
        {&narrow, 169.5, 18, false, RegionBarPart::rightHandle},
        {&narrow, 166, 18, false, RegionBarPart::leftHandle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(regionBarPartAt(*c.bar, QPointF(c.x, c.y), regionTrackHeight, c.deletable), c.part);
    }
}

TEST(ZoomTrackLayout, ColoursFollowTheLevel)
{
    const struct {
        double level, k, glowOpacity, glowRadius;
        double h1, s1, h2, s2;
    } cases[] = {
        {1.5, 0.1, 0.205, 3.4, 0.097, 0.58, 0.067, 0.725},
        {6, 1, 0.7, 7, 0.07, 0.85, 0.04, 0.95},
        {9, 1, 0.7, 7, 0.07, 0.85, 0.04, 0.95},
        {0.5, 0, 0.15, 3, 0.1, 0.55, 0.07, 0.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(zoomIntensity(c.level), c.k, 1e-9);
        EXPECT_NEAR(zoomGlowOpacity(c.level), c.glowOpacity, 1e-9);
        EXPECT_NEAR(zoomGlowRadius(c.level), c.glowRadius, 1e-9);
        EXPECT_NEAR(zoomTopColour(c.level).hsvHueF(), c.h1, 1e-3);
        EXPECT_NEAR(zoomTopColour(c.level).hsvSaturationF(), c.s1, 1e-3);
        EXPECT_NEAR(zoomBottomColour(c.level).hsvHueF(), c.h2, 1e-3);
        EXPECT_NEAR(zoomBottomColour(c.level).hsvSaturationF(), c.s2, 1e-3);
    }
}

TEST(ZoomTrackLayout, LevelCycleAndTexts)
{
    const std::pair<double, double> steps[] = {{1.5, 2}, {2, 2.5}, {2.5, 3}, {3, 4}, {4, 5}, {5, 6},
                                               {6, 1.5}, {3.5, 1.5}, {1.0, 1.5}, {2.2, 1.5}, {2.03, 2.5}};
    for (const auto& [from, to] : steps)
        EXPECT_EQ(nextZoomLevel(from), to) << from;

    EXPECT_EQ(zoomLevelText(2), QStringLiteral("2.0x"));
    EXPECT_EQ(zoomLevelText(3.5), QStringLiteral("3.5x"));
    EXPECT_EQ(trackMenuLevelText(2.5), QStringLiteral("2.5x Zoom"));
    EXPECT_EQ(zoomRegionMenuTitle(2.84), QStringLiteral("Zoom Region (2.8s)"));
    EXPECT_TRUE(zoomLevelChecked(3.5, 3.5));
    EXPECT_FALSE(zoomLevelChecked(1.0, 1.5));
    EXPECT_TRUE(zoomRampChecked(0.3, 0.3));
    EXPECT_FALSE(zoomRampChecked(0.225, 0.3)); // a resized region of 1.5 s checks no speed
    EXPECT_FALSE(zoomRampChecked(0.225, 0.15));
}

TEST(CameraTrackLayout, LabelsInWholeDegrees)
{
    const double degree = M_PI / 180;
    const struct {
        double x, y;
        const char* label;
    } cases[] = {
        {0, 0, "Cam"},
        {0.9 * degree, -0.5 * degree, "Cam"},
        {-8 * degree, 10 * degree, "P-8\u00B0 Y10\u00B0"},
        {-18.7 * degree, 0, "P-18\u00B0 Y0\u00B0"},
        {std::numeric_limits<double>::quiet_NaN(), 0, "Cam"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cameraRegionLabel(c.x, c.y), QString::fromUtf8(c.label)) << c.label;
    EXPECT_EQ(cameraRegionMenuTitle(12.34), QStringLiteral("Camera (12.3s)"));
}

// ---- The track in the timeline ---------------------------------------------------------------------

class RegionTrackGestures : public ::testing::Test {
protected:
    std::shared_ptr<EditorState> state = test::sixtySecondEdit();
    QStringList seeks;
    std::unique_ptr<TimelineView> view;

    void SetUp() override
    {
        std::vector<ZoomRegion> regions;
        for (double start : {10.0, 20.0, 30.0}) {
            ZoomRegion r;
            r.startTime = start;
            r.zoomInTime = start + 0.6;
            r.zoomOutTime = start + 3.4;
            r.endTime = start + 4;
            r.zoomLevel = 1.5;
            regions.push_back(r);
        }
        DocumentRestore::set(state->zoomRegions, regions);
        TimelinePlayback p;
        p.seek = [this](double t) { seeks << QString::number(t, 'f', 2); };
        view = std::make_unique<TimelineView>(state, p);
        view->setFixedSize(1024, 240);
        view->show();
        test::drainEvents();
        view->refreshNow();
        test::drainEvents();
        view->refreshNow();
    }

    template <class Track = ZoomTrack>
    Track& track() const
    {
        return test::trackOf<Track>(*view);
    }
    QWidget* canvas() const { return view->canvas(); }
    double W() const { return canvas()->width() - 2 * trackMargin; }
    template <class Track = ZoomTrack>
    double trackTop() const
    {
        return test::trackTopOf<Track>(*view);
    }
    // A point on a track: x along its axis, y from its top.
    template <class Track = ZoomTrack>
    QPointF at(double x, double y = regionTrackHeight / 2) const
    {
        return QPointF(trackMargin + x, trackTop<Track>() + y);
    }
    CameraRegionTrack& cameraTrack() const { return test::cameraRegionTrackOf(*view, cameraMoveRegions); }
    double cameraTop() const { return test::trackTopOf(*view, cameraTrack()); }
    QPointF onCamera(double x) const { return QPointF(trackMargin + x, cameraTop() + regionTrackHeight / 2); }
    double xOf(double t) const { return timeToX(t, state->editedDuration(), W()); }

    void send(QEvent::Type type, QPointF p, Qt::MouseButtons buttons)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, p, canvas()->mapToGlobal(p), button, buttons, {});
        QApplication::sendEvent(canvas(), &event);
        view->refreshNow();
    }
    void click(QPointF p)
    {
        send(QEvent::MouseMove, p, Qt::NoButton);
        send(QEvent::MouseButtonPress, p, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, p, Qt::NoButton);
    }
    void drag(QPointF from, QPointF to, int steps = 5)
    {
        send(QEvent::MouseMove, from, Qt::NoButton);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i)
            send(QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    const ZoomRegion& region(int i) const { return state->zoomRegions()[std::size_t(i)]; }
};

TEST_F(RegionTrackGestures, ClicksSelectSeekAndClear)
{
    ASSERT_GT(trackTop(), clipTrackHeight);
    state->selectItem(QUuid::createUuid());
    click(at(xOf(21.5)));
    EXPECT_EQ(state->selectedZoomIndex(), 1);
    EXPECT_EQ(state->selectedItemID(), std::nullopt);
    EXPECT_EQ(seeks, QStringList{QStringLiteral("20.00")});
    EXPECT_TRUE(state->undoStack().empty());

    click(at(xOf(50)));
    EXPECT_EQ(state->selectedZoomIndex(), std::nullopt);
}

// Each drag is clamped, carries its ramps or gives them back their default length, and is one
// undo step however many events it had.
TEST_F(RegionTrackGestures, DragsMoveAndResizeInOneUndoStep)
{
    const double perSecond = W() / 60;
    const struct {
        const char* name;
        double from;   // seconds, where the press lands
        double travel; // seconds of pointer travel
        double start, in, out, end;
    } cases[] = {
        {"move", 12, 6, 16, 16.6, 19.4, 20},
        {"move past the start", 12, -20, 0, 0.6, 3.4, 4},
        {"move past the end", 12, 50, 56, 56.6, 59.4, 60},
        {"right edge", 14 - 0.05, 2, 10, 10.3, 15.7, 16},
        // The last event would leave 0.3 s and is refused: the event before it stays.
        {"left edge, refused below 0.4 s", 10 + 0.05, 3.7, 13.2375, 13.351875, 13.885625, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        drag(at(xOf(c.from)), at(xOf(c.from) + c.travel * perSecond), 8);
        EXPECT_NEAR(region(0).startTime, c.start, 0.05);
        EXPECT_NEAR(region(0).zoomInTime, c.in, 0.05);
        EXPECT_NEAR(region(0).zoomOutTime, c.out, 0.05);
        EXPECT_NEAR(region(0).endTime, c.end, 0.05);
        EXPECT_EQ(state->selectedZoomIndex(), 0);
        EXPECT_EQ(state->undoStack().size(), 1u);
        state->undo();
        EXPECT_DOUBLE_EQ(region(0).startTime, 10);
        EXPECT_DOUBLE_EQ(region(0).endTime, 14);
    }
}

TEST_F(RegionTrackGestures, DoubleClickCyclesTheLevelUndoably)
{
    const QPointF p = at(xOf(12));
    for (double expected : {2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 1.5}) {
        send(QEvent::MouseButtonPress, p, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, p, Qt::NoButton);
        send(QEvent::MouseButtonDblClick, p, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, p, Qt::NoButton);
        EXPECT_DOUBLE_EQ(region(0).zoomLevel, expected);
    }
    EXPECT_EQ(state->undoStack().size(), 7u);
    state->undo();
    EXPECT_DOUBLE_EQ(region(0).zoomLevel, 6);
}

// The delete button of the hovered bar removes it; the selection stays on the region it named.
TEST_F(RegionTrackGestures, DeleteButtonKeepsTheSelectionOnItsRegion)
{
    state->selectZoomRegion(2);
    const QUuid selected = region(2).id;
    const RegionBar bar = regionBarGeometry(10, 14, state->editedDuration(), W());
    const QPointF button = regionDeleteButtonCentre(bar, regionTrackHeight);
    click(at(button.x(), button.y()));
    ASSERT_EQ(state->zoomRegions().size(), 2u);
    EXPECT_DOUBLE_EQ(region(0).startTime, 20);
    ASSERT_EQ(state->selectedZoomIndex(), 1);
    EXPECT_EQ(region(1).id, selected);
    state->undo();
    EXPECT_EQ(state->zoomRegions().size(), 3u);
    EXPECT_EQ(state->selectedZoomIndex(), 2);
}

QAction* findAction(const QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions()) {
        if (a->text() == text)
            return a;
        if (a->menu())
            if (QAction* inner = findAction(*a->menu(), text))
                return inner;
    }
    return nullptr;
}

TEST_F(RegionTrackGestures, TrackMenuAddsAtThePlayheadAndDeletesAll)
{
    TrackContext context = view->canvas()->context(track());
    auto texts = [&](QMenu& menu) {
        QStringList list;
        for (QAction* a : menu.actions())
            list << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return list;
    };
    const QStringList head{QStringLiteral("Add Zoom at Playhead"), QStringLiteral("-"), QStringLiteral("1.5x Zoom"),
                           QStringLiteral("2.0x Zoom"), QStringLiteral("2.5x Zoom"), QStringLiteral("3.0x Zoom"),
                           QStringLiteral("4.0x Zoom"), QStringLiteral("-")};
    {
        QMenu menu;
        ASSERT_TRUE(track().fillMenu(context, QPointF(xOf(50), 18), menu));
        EXPECT_EQ(texts(menu), head + QStringList{QStringLiteral("Delete All Zoom Regions")});
        state->selectZoomRegion(2);
        PlaybackRuntime::set(state->currentTime, 5); // before every region: the selection follows its region
        findAction(menu, QStringLiteral("2.0x Zoom"))->trigger();
        ASSERT_EQ(state->zoomRegions().size(), 4u);
        EXPECT_NEAR(region(0).startTime, 4.7, 1e-9);
        EXPECT_DOUBLE_EQ(region(0).zoomLevel, 2);
        EXPECT_EQ(state->selectedZoomIndex(), 3);
        EXPECT_EQ(state->undoStack().size(), 1u);
    }
    {
        QMenu menu;
        ASSERT_TRUE(track().fillMenu(context, QPointF(xOf(50), 18), menu));
        findAction(menu, QStringLiteral("Delete All Zoom Regions"))->trigger();
        EXPECT_TRUE(state->zoomRegions().empty());
        EXPECT_EQ(state->selectedZoomIndex(), std::nullopt);
    }
    QMenu empty;
    ASSERT_TRUE(track().fillMenu(context, QPointF(xOf(50), 18), empty));
    EXPECT_EQ(texts(empty), head);
    state->undo();
    EXPECT_EQ(state->zoomRegions().size(), 4u);
}

TEST_F(RegionTrackGestures, RegionMenuChecksAndActs)
{
    DocumentRestore::modify(state->zoomRegions, [](std::vector<ZoomRegion>& regions) {
        regions[1].zoomLevel = 3.5;
        regions[1].endTime = 22.84;
    });
    state->selectZoomRegion(2);
    TrackContext context = view->canvas()->context(track());
    QMenu menu;
    ASSERT_TRUE(track().fillMenu(context, QPointF(xOf(21), 18), menu));
    EXPECT_EQ(menu.actions().first()->text(), QStringLiteral("Zoom Region (2.8s)"));
    EXPECT_FALSE(menu.actions().first()->isEnabled());
    EXPECT_TRUE(findAction(menu, QStringLiteral("3.5x"))->isChecked());
    EXPECT_FALSE(findAction(menu, QStringLiteral("1.5x"))->isChecked());
    EXPECT_TRUE(findAction(menu, QStringLiteral("Smooth (0.60s)"))->isChecked());

    findAction(menu, QStringLiteral("Cinematic (1.0s)"))->trigger();
    EXPECT_DOUBLE_EQ(region(1).zoomInTime, 21);
    EXPECT_DOUBLE_EQ(region(1).zoomOutTime, 21.84);
    EXPECT_EQ(state->undoStack().size(), 1u);

    findAction(menu, QStringLiteral("Delete This Region"))->trigger();
    ASSERT_EQ(state->zoomRegions().size(), 2u);
    EXPECT_EQ(state->selectedZoomIndex(), 1);
    EXPECT_DOUBLE_EQ(region(1).startTime, 30);
}

// The transition speeds of the region menu are found by a translation of the track's texts.
TEST_F(RegionTrackGestures, TheRegionMenusSpeedsAreTranslated)
{
    class Pirate : public QTranslator {
    public:
        bool isEmpty() const override { return false; }
        QString translate(const char* context, const char* source, const char*, int) const override
        {
            if (QLatin1String(context) == QLatin1String("ZoomTrack") && QLatin1String(source) == QLatin1String("Fast (0.15s)"))
                return QStringLiteral("Brisk (0.15s)");
            return {};
        }
    } pirate;
    QCoreApplication::installTranslator(&pirate);
    TrackContext context = view->canvas()->context(track());
    QMenu menu;
    ASSERT_TRUE(track().fillMenu(context, QPointF(xOf(21), 18), menu));
    QCoreApplication::removeTranslator(&pirate);
    EXPECT_NE(findAction(menu, QStringLiteral("Brisk (0.15s)")), nullptr);
    EXPECT_NE(findAction(menu, QStringLiteral("Snap (none)")), nullptr);
}

// A click on an index that a menu or delete has already removed changes nothing.
TEST_F(RegionTrackGestures, StaleIndexesChangeNothing)
{
    TrackContext context = view->canvas()->context(track());
    QMenu menu;
    ASSERT_TRUE(track().fillMenu(context, QPointF(xOf(31), 18), menu));
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
    for (const char* text : {"2.0x", "Fast (0.15s)", "Delete This Region"})
        findAction(menu, QString::fromUtf8(text))->trigger();
    EXPECT_TRUE(state->zoomRegions().empty());
    EXPECT_TRUE(state->undoStack().empty());
}

// The camera track shows only while regions exist, follows regions by id, and its menus add from
// presets, delete all in one undo step and set easing and the global camera.
TEST_F(RegionTrackGestures, CameraTrackMenusAndGestures)
{
    EXPECT_LT(cameraTop(), 0); // hidden without regions
    PlaybackRuntime::set(state->currentTime, 10);
    PlaybackRuntime::set(state->currentSourceTime, 10);
    TrackContext context = view->canvas()->context(cameraTrack());
    {
        QMenu menu;
        ASSERT_TRUE(cameraTrack().fillMenu(context, QPointF(xOf(50), 18), menu));
        QStringList texts;
        for (QAction* a : menu.actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Camera Regions"), QStringLiteral("-"), QStringLiteral("Add Straight"),
                                      QStringLiteral("Add Cinematic"), QStringLiteral("Add Isometric"),
                                      QStringLiteral("Add Dutch"), QStringLiteral("Add Showcase")}));
        findAction(menu, QStringLiteral("Add Cinematic"))->trigger();
    }
    view->refreshNow();
    ASSERT_EQ(state->cameraRegions().size(), 1u);
    const CameraRegion added = state->cameraRegions()[0];
    EXPECT_DOUBLE_EQ(added.startTime, 8.5);
    EXPECT_DOUBLE_EQ(added.endTime, 11.5);
    EXPECT_EQ(state->selectedCameraRegionID(), added.id);
    ASSERT_GT(cameraTop(), trackTop<ZoomTrack>());

    // A click elsewhere clears, a click on the bar selects and seeks, a drag moves in one step.
    click(onCamera(xOf(40)));
    EXPECT_EQ(state->selectedCameraRegionID(), std::nullopt);
    seeks.clear();
    click(onCamera(xOf(10)));
    EXPECT_EQ(state->selectedCameraRegionID(), added.id);
    EXPECT_EQ(seeks, QStringList{QStringLiteral("8.50")});
    const auto steps = state->undoStack().size();
    drag(onCamera(xOf(10)), onCamera(xOf(14)), 6);
    EXPECT_NEAR(state->cameraRegions()[0].startTime, 12.5, 0.01);
    EXPECT_NEAR(state->cameraRegions()[0].endTime, 15.5, 0.01);
    EXPECT_EQ(state->undoStack().size(), steps + 1);


    {
        QMenu menu;
        ASSERT_TRUE(cameraTrack().fillMenu(context, QPointF(xOf(14), 18), menu));
        EXPECT_EQ(menu.actions().first()->text(), QStringLiteral("Camera (3.0s)"));
        EXPECT_TRUE(findAction(menu, QStringLiteral("easeInOut"))->isChecked());
        findAction(menu, QStringLiteral("linear"))->trigger();
        CameraTransform global;
        global.rotationZ = 0.1;
        global.scale = 0.8;
        DocumentRestore::set(state->cameraTransform, global);
        findAction(menu, QStringLiteral("Copy from Global Camera"))->trigger();
    }
    EXPECT_EQ(state->cameraRegions()[0].easing, CameraEasing::linear);
    EXPECT_DOUBLE_EQ(state->cameraRegions()[0].transform.rotationZ, 0.1);
    EXPECT_DOUBLE_EQ(state->cameraRegions()[0].transform.scale, 0.8);

    {
        QMenu menu;
        ASSERT_TRUE(cameraTrack().fillMenu(context, QPointF(xOf(40), 18), menu));
        findAction(menu, QStringLiteral("Delete All Regions"))->trigger();
    }
    EXPECT_TRUE(state->cameraRegions().empty());
    EXPECT_EQ(state->selectedCameraRegionID(), std::nullopt);
    state->undo();
    EXPECT_EQ(state->cameraRegions().size(), 1u);
}

} // namespace
} // namespace kelvara::timeline

// The editor window's one selection, driven by real clicks and keys: what the timeline draws
// selected is the editor's selection, and Delete removes exactly that (or, with nothing drawn
// selected, the dragged or marked range).

#include "editor/EditorState.h"
#include "platform/media/MovieAsset.h"
#include "playback/PreviewPlayback.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/RandomSeed.h"
#include "support/TempHome.h"
#include "ui/editor/EditorWindow.h"
#include "ui/preview/PreviewView.h"
#include "ui/timeline/CameraRegionTrack.h"
#include "ui/timeline/ClipTrack.h"
#include "ui/timeline/OverlayLaneLayout.h"
#include "ui/timeline/OverlayLanesTrack.h"
#include "ui/timeline/RegionBarTrack.h"
#include "ui/timeline/TimelineView.h"
#include "ui/timeline/ZoomTrack.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <tuple>

namespace kelvara {
namespace {

using namespace timeline;

using Thing = std::tuple<int, QString>; // kind and id, comparable

std::set<Thing> asSet(const EditorSelection& selection)
{
    std::set<Thing> things;
    for (const SelectedThing& t : selection)
        things.insert({int(t.kind), t.id.toString()});
    return things;
}

// Everything of the edit that a Delete could remove.
std::set<Thing> everything(const EditorState& s)
{
    std::set<Thing> things;
    for (const auto& item : s.timelineItems())
        things.insert({int(SelectedKind::item), item->id().toString()});
    for (const auto& r : s.zoomRegions())
        things.insert({int(SelectedKind::zoomRegion), r.id.toString()});
    for (const auto& r : s.cameraRegions())
        things.insert({int(SelectedKind::cameraRegion), r.id.toString()});
    for (const auto& r : s.webcamFullscreenRegions())
        things.insert({int(SelectedKind::webcamFullscreenRegion), r.id.toString()});
    for (const auto& c : s.videoClips())
        things.insert({int(SelectedKind::clip), c.id.toString()});
    return things;
}

// A 20 s recording open in a real editor window, split into two clips at 10 s by the S key.
class SelectionWindow : public ::testing::Test {
protected:
    test::ScopedTempHome home;
    std::shared_ptr<EditorState> state;
    std::shared_ptr<PreviewPlayback> preview;
    std::unique_ptr<EditorWindow> window;

    void SetUp() override
    {
        test::FixtureMovieSpec spec;
        spec.duration = 20;
        spec.width = 160;
        spec.height = 120;
        spec.fps = 10;
        const QString path = test::fixtureMovie(spec);
        state = EditorState::create();
        preview = PreviewPlayback::attach(state);
        window = std::make_unique<EditorWindow>(EditorPlayback{state, preview, nullptr});
        window->resize(1280, 800);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));
        window->setFocus();
        state->applyRecordingInfo(QUrl::fromLocalFile(path), MovieAsset::probe(path));
        ASSERT_TRUE(test::waitUntil([&] { return preview->isReady() && state->timeObserver() && !state->statusObserver(); },
                                    std::chrono::seconds(30)));
        seek(10);
        key(Qt::Key_S);
        ASSERT_EQ(state->videoClips().size(), 2u);
        settle();
    }

    TimelineView& timeline() const { return *window->timelineView(); }
    TimelineCanvas* canvas() const { return timeline().canvas(); }

    void settle()
    {
        timeline().refreshNow();
        test::drainEvents();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(window.get(), k, modifiers);
        settle();
    }
    // The playhead, as a click on the ruler puts it.
    void seek(double editedTime)
    {
        preview->seek(editedTime);
        ASSERT_TRUE(test::waitUntil([&] { return std::abs(state->currentTime() - std::min(editedTime, state->editedDuration())) < 0.05; },
                                    std::chrono::seconds(20)));
    }
    void click(QPointF at, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(canvas(), Qt::LeftButton, modifiers, at.toPoint());
        settle();
    }

    template <typename Track>
    std::optional<std::pair<Track*, double>> track() const
    {
        for (const auto& [t, top] : canvas()->layout())
            if (auto* found = dynamic_cast<Track*>(t))
                return std::pair{found, top};
        return std::nullopt;
    }
    // The middle of the run of points along a track's axis at height y where `hits` holds, in the
    // canvas; none when there is none.
    std::optional<QPointF> pointAlong(const TimelineTrack& t, double top, double y, const std::function<bool(QPointF)>& hits) const
    {
        const double W = canvas()->axisWidth(t);
        std::optional<double> first, last;
        for (double x = 0; x < W; x += 1) {
            if (hits(QPointF(x, y))) {
                if (!first)
                    first = x;
                last = x;
            } else if (first) {
                break;
            }
        }
        if (!first)
            return std::nullopt;
        return QPointF(canvas()->axisLeft(t) + (*first + *last) / 2, top + y);
    }
    // Where a click on a thing's bar or block lands on its body.
    std::optional<QPointF> pointOn(const SelectedThing& thing) const
    {
        switch (thing.kind) {
        case SelectedKind::item: {
            const auto lanes = track<OverlayLanesTrack>();
            const auto& items = state->timelineItems();
            const auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i->id() == thing.id; });
            if (!lanes || it == items.end())
                return std::nullopt;
            const TrackContext c = canvas()->context(*lanes->first);
            return pointAlong(*lanes->first, lanes->second, overlayLaneTop(int((*it)->trackIndex())) + overlayLaneHeight / 2, [&](QPointF p) {
                const auto hit = lanes->first->hitTest(c, p);
                return hit.item == thing.id && hit.part == OverlayBarPart::body;
            });
        }
        case SelectedKind::zoomRegion:
        case SelectedKind::cameraRegion: {
            std::optional<std::pair<RegionBarTrack*, double>> regions;
            int index = -1;
            if (thing.kind == SelectedKind::zoomRegion) {
                if (auto z = track<ZoomTrack>())
                    regions = std::pair<RegionBarTrack*, double>{z->first, z->second};
                const auto& list = state->zoomRegions();
                index = int(std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.id == thing.id; }) - list.begin());
            } else {
                if (auto r = track<timeline::CameraRegionTrack>(); r && &r->first->kind() == &timeline::cameraMoveRegions)
                    regions = std::pair<RegionBarTrack*, double>{r->first, r->second};
                const auto& list = state->cameraRegions();
                index = int(std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.id == thing.id; }) - list.begin());
            }
            if (!regions)
                return std::nullopt;
            const TrackContext c = canvas()->context(*regions->first);
            return pointAlong(*regions->first, regions->second, regionTrackHeight / 2, [&](QPointF p) {
                const auto hit = regions->first->hitTest(c, p);
                return hit.index == index && hit.part == RegionBarPart::body;
            });
        }
        case SelectedKind::clip: {
            const auto clips = track<ClipTrack>();
            const auto& list = state->videoClips();
            const int index = int(std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.id == thing.id; }) - list.begin());
            if (!clips)
                return std::nullopt;
            const TrackContext c = canvas()->context(*clips->first);
            return pointAlong(*clips->first, clips->second, clipTrackHeight / 2, [&](QPointF p) {
                const auto hit = ClipTrack::hitTest(c, p);
                return hit.kind == ClipTrack::HitKind::block && hit.clip == index;
            });
        }
        case SelectedKind::webcamFullscreenRegion:
            return std::nullopt;
        }
        return std::nullopt;
    }
    void clickOn(const SelectedThing& thing, Qt::KeyboardModifiers modifiers = {})
    {
        const auto at = pointOn(thing);
        ASSERT_TRUE(at) << "no bar to click";
        click(*at, modifiers);
    }
    // A click on the clip track at an edited time, which seeks there and selects the clip.
    void clickOnClipAt(double editedTime)
    {
        const auto clips = track<ClipTrack>();
        ASSERT_TRUE(clips);
        const TimelineTrack& t = *clips->first;
        click(QPointF(canvas()->axisLeft(t) + editedTime / state->editedDuration() * canvas()->axisWidth(t),
                      clips->second + clipTrackHeight / 2));
        ASSERT_TRUE(test::waitUntil([&] { return std::abs(state->currentTime() - editedTime) < 0.15; }, std::chrono::seconds(20)))
            << "the click did not seek: " << state->currentTime();
    }
    SelectedThing lastItem() const { return {SelectedKind::item, state->timelineItems().back()->id()}; }

    // What is drawn selected is the editor's selection, and never beside a dragged range.
    void expectDrawnIsSelected()
    {
        EXPECT_EQ(asSet(timeline().drawnSelection()), asSet(state->selection()));
        if (!state->selection().empty()) {
            EXPECT_FALSE(timeline().hasDraggedRange()) << "a range drawn beside a selection";
        }
    }
};

// T at 4 s, Escape, a click on that text; T at 20 s: Delete removes the text just added, which is
// the one drawn selected.
TEST_F(SelectionWindow, DeleteRemovesTheItemJustAddedNotOneSelectedBefore)
{
    seek(4);
    key(Qt::Key_T);
    const SelectedThing first = lastItem();
    key(Qt::Key_Escape);
    clickOn(first);
    seek(15);
    key(Qt::Key_T);
    const SelectedThing second = lastItem();
    EXPECT_EQ(asSet(timeline().drawnSelection()), asSet(EditorSelection{second})) << "both texts drawn selected";
    expectDrawnIsSelected();
    key(Qt::Key_Delete);
    EXPECT_EQ(everything(*state).count({int(SelectedKind::item), first.id.toString()}), 1u) << "the earlier text went";
    EXPECT_EQ(everything(*state).count({int(SelectedKind::item), second.id.toString()}), 0u) << "the new text stayed";
}

// A click on a text, then on a zoom region: Delete removes the zoom region, not the text.
TEST_F(SelectionWindow, AClickOnAZoomRegionAfterATextMakesTheZoomWhatDeleteRemoves)
{
    seek(3);
    key(Qt::Key_T);
    const SelectedThing text = lastItem();
    seek(12);
    key(Qt::Key_K, Qt::ControlModifier);
    ASSERT_EQ(state->zoomRegions().size(), 1u);
    const SelectedThing zoom{SelectedKind::zoomRegion, state->zoomRegions().front().id};
    clickOn(text);
    clickOn(zoom);
    EXPECT_EQ(asSet(timeline().drawnSelection()), asSet(EditorSelection{zoom}));
    expectDrawnIsSelected();
    key(Qt::Key_Delete);
    EXPECT_TRUE(state->zoomRegions().empty()) << "the zoom region drawn selected stayed";
    EXPECT_EQ(state->timelineItems().size(), 1u) << "the text no longer drawn selected went";
}

// A zoom region selected, then In and Out marked: Delete removes the zoom region and cuts nothing.
TEST_F(SelectionWindow, ASelectedZoomRegionGoesBeforeTheMarkedRange)
{
    seek(6);
    key(Qt::Key_K, Qt::ControlModifier);
    ASSERT_EQ(state->zoomRegions().size(), 1u);
    clickOn({SelectedKind::zoomRegion, state->zoomRegions().front().id});
    seek(10);
    key(Qt::Key_I);
    seek(12);
    key(Qt::Key_O);
    ASSERT_TRUE(state->markedRange());
    key(Qt::Key_Delete);
    EXPECT_TRUE(state->zoomRegions().empty()) << "the selected zoom region stayed";
    EXPECT_TRUE(state->cutRegions().empty()) << "the marked range was cut while a zoom region was selected";
    EXPECT_NEAR(state->editedDuration(), 20, 0.05);
    // Nothing selected now: the marked range is what goes.
    key(Qt::Key_Delete);
    EXPECT_NEAR(state->editedDuration(), 18, 0.1);
}

// A click on a clip selects it, drawn so; Escape clears it, and Delete then cuts the marked range
// over the other clip instead of removing the whole clip.
TEST_F(SelectionWindow, EscapeClearsASelectedClipBeforeDeleteCutsTheMarkedRange)
{
    const SelectedThing firstClip{SelectedKind::clip, state->videoClips()[0].id};
    clickOn(firstClip);
    EXPECT_EQ(asSet(timeline().drawnSelection()), asSet(EditorSelection{firstClip}));
    key(Qt::Key_Escape);
    EXPECT_TRUE(timeline().drawnSelection().empty()) << "Escape left the clip drawn selected";
    expectDrawnIsSelected();
    seek(12);
    key(Qt::Key_I);
    seek(15);
    key(Qt::Key_O);
    key(Qt::Key_Delete);
    EXPECT_EQ(state->videoClips().size(), 2u) << "a whole clip went";
    EXPECT_NEAR(state->editedDuration(), 17, 0.1);
}

// With one clip, a click on it at 10 s, I, a click at 14 s, O: the clip is drawn selected, and
// Delete keeps the last clip and cuts the marked range instead, one undo step.
TEST_F(SelectionWindow, WithOneClipSelectedDeleteCutsTheMarkedRange)
{
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(state->videoClips().size(), 1u);
    const SelectedThing clip{SelectedKind::clip, state->videoClips()[0].id};
    clickOnClipAt(10);
    key(Qt::Key_I);
    clickOnClipAt(14);
    key(Qt::Key_O);
    ASSERT_TRUE(state->markedRange());
    EXPECT_EQ(asSet(timeline().drawnSelection()), asSet(EditorSelection{clip}));
    key(Qt::Key_Delete);
    EXPECT_EQ(state->videoClips().size(), 1u) << "the last clip went";
    EXPECT_NEAR(state->editedDuration(), 16, 0.1) << "the marked range was not cut";
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NEAR(state->editedDuration(), 20, 0.05) << "one undo did not bring the range back";
}

// Random clicks and keys on the window: after each, what is drawn selected is the editor's
// selection; after each Delete what went is exactly what was drawn selected, or with nothing
// drawn selected, the dragged or marked range.
TEST_F(SelectionWindow, RandomClicksAndKeysDeleteWhatIsDrawnSelected)
{
    const std::uint32_t seed = test::randomSeed(20261215);
    std::cout << "seed " << seed << std::endl;
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    state->addCameraRegion(CameraTransform{});
    settle();
    PreviewView* canvasView = window->findChild<PreviewView*>();
    ASSERT_NE(canvasView, nullptr);

    int deletes = 0;
    for (int step = 0; step < 70; ++step) {
        std::string action;
        switch (pick(12)) {
        case 0: {
            const double to = std::uniform_real_distribution<double>(0, state->editedDuration())(rng);
            action = "seek " + std::to_string(to);
            seek(to);
            break;
        }
        case 1: {
            const Qt::Key keys[] = {Qt::Key_T, Qt::Key_B, Qt::Key_F};
            action = "add an item";
            key(keys[pick(3)]);
            break;
        }
        case 2:
            action = "add a zoom region";
            key(Qt::Key_K, Qt::ControlModifier);
            break;
        case 3:
        case 4: {
            std::vector<SelectedThing> things;
            for (const auto& i : state->timelineItems())
                things.push_back({SelectedKind::item, i->id()});
            for (const auto& r : state->zoomRegions())
                things.push_back({SelectedKind::zoomRegion, r.id});
            for (const auto& r : state->cameraRegions())
                things.push_back({SelectedKind::cameraRegion, r.id});
            for (const auto& c : state->videoClips())
                things.push_back({SelectedKind::clip, c.id});
            const SelectedThing thing = things[std::size_t(pick(int(things.size())))];
            const bool ctrl = thing.kind == SelectedKind::item && pick(3) == 0;
            const auto at = pointOn(thing);
            action = std::string(ctrl ? "Ctrl-click" : "click") + " on a thing of kind " + std::to_string(int(thing.kind));
            if (at)
                click(*at, ctrl ? Qt::ControlModifier : Qt::NoModifier);
            break;
        }
        case 5: {
            action = "drag a range on the clip track";
            const auto clips = track<ClipTrack>();
            ASSERT_TRUE(clips);
            const double W = canvas()->axisWidth(*clips->first);
            const double y = clips->second + 2; // above the blocks
            const double x1 = canvas()->axisLeft(*clips->first) + std::uniform_real_distribution<double>(0, W)(rng);
            const double x2 = canvas()->axisLeft(*clips->first) + std::uniform_real_distribution<double>(0, W)(rng);
            QTest::mousePress(canvas(), Qt::LeftButton, {}, QPoint(int(x1), int(y)));
            for (int i = 1; i <= 4; ++i) {
                QMouseEvent move(QEvent::MouseMove, QPointF(x1 + (x2 - x1) * i / 4, y), canvas()->mapToGlobal(QPointF(x1 + (x2 - x1) * i / 4, y)),
                                 Qt::NoButton, Qt::LeftButton, {});
                QApplication::sendEvent(canvas(), &move);
            }
            QTest::mouseRelease(canvas(), Qt::LeftButton, {}, QPoint(int(x2), int(y)));
            settle();
            break;
        }
        case 6: {
            // The preview's canvas: a click on an item's box selects it, elsewhere clears.
            const auto boxes = canvasView->itemBoxes();
            const QRectF canvasRect = canvasView->canvasRect();
            if (!boxes.empty() && pick(2) == 0) {
                action = "click on an item's box";
                QTest::mouseClick(canvasView, Qt::LeftButton, {}, boxes[std::size_t(pick(int(boxes.size())))].box.center().toPoint());
            } else {
                action = "click on the canvas";
                QTest::mouseClick(canvasView, Qt::LeftButton, {}, (canvasRect.topLeft() + QPointF(2, 2)).toPoint());
            }
            settle();
            break;
        }
        case 7:
            action = "Escape";
            key(Qt::Key_Escape);
            break;
        case 8:
            action = pick(2) ? "In" : "Out";
            key(action == "In" ? Qt::Key_I : Qt::Key_O);
            break;
        case 9:
            action = "undo";
            key(Qt::Key_Z, Qt::ControlModifier);
            break;
        default: {
            action = "Delete";
            ++deletes;
            const std::set<Thing> drawn = asSet(timeline().drawnSelection());
            const bool dragged = timeline().hasDraggedRange();
            const bool marked = state->markedRange().has_value();
            const std::set<Thing> before = everything(*state);
            const double length = state->editedDuration();
            const std::size_t clips = state->videoClips().size();
            key(pick(2) ? Qt::Key_Delete : Qt::Key_Backspace);
            const std::set<Thing> after = everything(*state);
            std::set<Thing> removed;
            std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(removed, removed.end()));
            SCOPED_TRACE("step " + std::to_string(step) + ", Delete");
            if (!drawn.empty()) {
                const bool clip = std::get<0>(*drawn.begin()) == int(SelectedKind::clip);
                if (clip && clips < 2) {
                    // The last clip stays, and the key goes on to the range.
                    EXPECT_TRUE(removed.empty()) << "the last clip went";
                    if (marked) {
                        EXPECT_LT(state->editedDuration(), length - 0.01) << "the marked range was not cut";
                    } else {
                        EXPECT_NEAR(state->editedDuration(), length, 1e-6);
                    }
                } else if (clip) {
                    // The regions lying on a removed clip go with it; nothing else does.
                    EXPECT_TRUE(removed.count(*drawn.begin()));
                    for (const Thing& t : removed)
                        EXPECT_TRUE(t == *drawn.begin() || std::get<0>(t) == int(SelectedKind::zoomRegion) ||
                                    std::get<0>(t) == int(SelectedKind::cameraRegion))
                            << "removed with a clip: kind " << std::get<0>(t);
                } else {
                    EXPECT_EQ(removed, drawn) << "what went is not what was drawn selected";
                    EXPECT_NEAR(state->editedDuration(), length, 1e-6) << "a range was cut beside the selection";
                }
            } else if (dragged || marked) {
                EXPECT_TRUE(removed.empty()) << "a range cut removed things";
                EXPECT_LT(state->editedDuration(), length - 0.01) << "no range was cut";
            } else {
                EXPECT_TRUE(removed.empty());
                EXPECT_NEAR(state->editedDuration(), length, 1e-6);
            }
            break;
        }
        }
        SCOPED_TRACE("step " + std::to_string(step) + ": " + action);
        expectDrawnIsSelected();
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ", stopped at step " << step << " (" << action << ")";
            return;
        }
    }
    EXPECT_GT(deletes, 5);
}

} // namespace
} // namespace kelvara

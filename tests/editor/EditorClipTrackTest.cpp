#include "EditorTestSupport.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "support/RandomSeed.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace kelvara {
namespace {

using EditorClipTrackTest = test::EditorFixture;

QStringList labels(const std::vector<VideoClip>& clips)
{
    QStringList out;
    for (const auto& c : clips)
        out << c.label;
    return out;
}

std::vector<std::pair<double, double>> zoomTimes(const EditorState& state)
{
    std::vector<std::pair<double, double>> out;
    for (const auto& r : state.zoomRegions())
        out.emplace_back(r.startTime, r.endTime);
    return out;
}

TEST_F(EditorClipTrackTest, PositionsOnTheClipTrack)
{
    EXPECT_EQ(state->clipSourceTime(7), 7);
    EXPECT_EQ(state->videoClipStartTime(0), 0);
    EXPECT_FALSE(state->splitVideoClipAtPlayhead());

    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 10, 4), clip("B", 0, 6)});
    EXPECT_EQ(state->videoClipStartTime(1), 4);
    EXPECT_EQ(state->videoClipStartTime(2), 0);
    EXPECT_EQ(state->videoClipStartTime(-1), 0);
    EXPECT_EQ(state->clipSourceTime(3), 13);
    EXPECT_EQ(state->clipSourceTime(4), 0);
    EXPECT_EQ(state->clipSourceTime(5), 1);
    EXPECT_EQ(state->clipSourceTime(20), 6);
    EXPECT_EQ(state->clipSourceTime(-1), 10);
}

TEST_F(EditorClipTrackTest, SplitAtThePlayhead)
{
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 10, 4), clip("B", 0, 6)});
    const QUuid b = state->videoClips()[1].id;
    PlaybackRuntime::set(state->currentTime, 4.04);
    EXPECT_FALSE(state->splitVideoClipAtPlayhead());
    EXPECT_TRUE(state->undoStack().empty());

    PlaybackRuntime::set(state->currentTime, 5);
    EXPECT_TRUE(state->splitVideoClipAtPlayhead());
    const auto& clips = state->videoClips();
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[1].id, b);
    EXPECT_EQ(clips[1].sourceDuration, 1);
    EXPECT_NE(clips[2].id, b);
    EXPECT_EQ(clips[2].sourceStartTime, 1);
    EXPECT_EQ(clips[2].sourceDuration, 5);
    EXPECT_EQ(clips[2].label, QStringLiteral("B"));
    EXPECT_EQ(clips[2].sourceTotalDuration, 100);
    EXPECT_EQ(state->undoStack().size(), 1u);
    EXPECT_EQ(services->calls, QStringList{"rebuild 1"});
}

TEST_F(EditorClipTrackTest, OfflineFlagTravelsWithSplitUndoAndRedo)
{
    VideoClip unplugged = clip("B", 0, 6);
    unplugged.isOffline = true;
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 10, 4), unplugged});
    auto flags = [&] {
        std::vector<bool> out;
        for (const auto& c : state->videoClips())
            out.push_back(c.isOffline);
        return out;
    };
    PlaybackRuntime::set(state->currentTime, 5);
    ASSERT_TRUE(state->splitVideoClipAtPlayhead());
    EXPECT_EQ(flags(), (std::vector<bool>{false, true, true}));
    state->undo();
    EXPECT_EQ(flags(), (std::vector<bool>{false, true}));
    state->redo();
    EXPECT_EQ(flags(), (std::vector<bool>{false, true, true}));
}

TEST_F(EditorClipTrackTest, TrimLimits)
{
    struct Case {
        double total, start, length, wantStart, wantLength;
    };
    const Case cases[] = {
        {10, 9.95, 1, 9.9, 0.1},
        {10, -2, 20, 0, 10},
        {10, 1, 0.02, 1, 0.1},
        {0, -1, 0.05, 0, 0.1},
        {0, 500, 9000, 500, 9000},
        // Only the dragged edge moves: a left trim pulled past the file's start keeps the out
        // point, a right trim pulled past its end keeps the in point.
        {20, 5.918 - 7.455, 0.612 + 7.455, 0, 6.530},
        {20, -3, 9, 0, 6},
        {0, -3, 10, 0, 7},
        {20, 5.918, 30, 5.918, 20 - 5.918},
        {20, 19.5, 3, 19.5, 0.5},
    };
    for (const auto& c : cases) {
        DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 5, c.total)});
        state->trimVideoClip(state->videoClips()[0].id, c.start, c.length);
        EXPECT_NEAR(state->videoClips()[0].sourceStartTime, c.wantStart, 1e-12);
        EXPECT_NEAR(state->videoClips()[0].sourceDuration, c.wantLength, 1e-12);
    }
    // Outside a gesture each trim is an undo step of its own.
    EXPECT_EQ(state->undoStack().size(), std::size(cases));
}

TEST_F(EditorClipTrackTest, MoveReordersOrDoesNothing)
{
    struct Case {
        int from, to;
        QStringList order;
        bool valid;
    };
    const Case cases[] = {
        {0, 2, {"B", "A", "C"}, true},  {0, 3, {"B", "C", "A"}, true},  {2, 0, {"C", "A", "B"}, true},
        {1, 1, {"A", "B", "C"}, false}, {0, 4, {"A", "B", "C"}, false}, {3, 0, {"A", "B", "C"}, false},
        {0, 1, {"A", "B", "C"}, true},
    };
    for (const auto& c : cases) {
        auto s = EditorState::create();
        auto fake = std::make_shared<test::FakePlaybackServices>();
        s->setPlaybackServices(fake);
        DocumentRestore::set(s->videoClips, std::vector<VideoClip>{clip("A", 0, 1), clip("B", 0, 2), clip("C", 0, 3)});
        s->moveVideoClip(c.from, c.to);
        EXPECT_EQ(labels(s->videoClips()), c.order) << c.from << "→" << c.to;
        EXPECT_EQ(s->undoStack().size(), c.valid ? 1u : 0u);
        EXPECT_EQ(fake->count("rebuild"), c.valid ? 1 : 0);
    }
}

TEST_F(EditorClipTrackTest, RemoveUnknownIdChangesNothing)
{
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 4)});
    int notes = 0;
    auto c = state->videoClips.observe([&] { ++notes; });
    state->removeVideoClip(QUuid::createUuid());
    EXPECT_EQ(notes, 0);
    EXPECT_EQ(state->videoClips().size(), 1u);
}

// Clips A (4 s) and B (6 s): A covers 0–4, B 4–10.
struct RippleTest : test::EditorFixture {
    void SetUp() override { DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 4), clip("B", 0, 6)}); }
    QUuid idOf(int i) const { return state->videoClips()[std::size_t(i)].id; }
    void insert(int index, double length)
    {
        state->rippleEditVideoClips([&] {
            DocumentRestore::modify(state->videoClips, [&](auto& list) { list.insert(list.begin() + index, clip("N", 0, length)); });
        });
    }
};

TEST_F(RippleTest, InsertingMovesWhatLiesOnLaterClips)
{
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(5, 7), zoom(2, 3), zoom(-0.5, 1)});
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{segment(12, 13, 2)});
    insert(1, 5);
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{-0.5, 1}, {2, 3}, {10, 12}}));
    EXPECT_EQ(state->speedSegments()[0].startTime, 17);
    EXPECT_EQ(state->speedSegments()[0].endTime, 18);
}

TEST_F(RippleTest, AppendingKeepsLateElementsOnTheLastClip)
{
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(11, 12)});
    insert(2, 3);
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{11, 12}}));
}

TEST_F(RippleTest, BoundariesAndStraddlers)
{
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(4, 5), zoom(3.999, 5), zoom(3, 6)});
    insert(1, 2); // between A and B: only what starts on B moves
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{3, 6}, {3.999, 5}, {6, 7}}));
    insert(0, 1); // before A: everything moves whole
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{4, 7}, {3.999 + 1, 6}, {7, 8}}));
}

TEST_F(RippleTest, MovingCarriesEveryRegionKindAndKeepsSelections)
{
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(1, 2), zoom(5, 7)});
    state->selectZoomRegion(1);
    DocumentRestore::set(state->cameraRegions, std::vector<CameraRegion>{cameraRegion(5, 7)});
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{1, 2}, {5, 6}});
    auto tracks = state->cameras();
    tracks[0].fullscreenRegions = {fullscreen(5, 7)};
    tracks[1].fullscreenRegions = {fullscreen(1, 2), fullscreen(6, 8)};
    tracks[1].selectedFullscreenIndex = 0;
    DocumentRestore::set(state->cameras, tracks);
    DocumentRestore::set(state->timelineMarkers, std::vector<TimelineMarker>{TimelineMarker{newUuid(), 5, "m", systemYellowColor()}});
    DocumentRestore::set(state->markIn, 5);

    state->moveVideoClip(1, 0); // B in front of A
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{1, 3}, {7, 8}}));
    EXPECT_EQ(state->selectedZoomIndex(), std::optional<int>(0)); // still the region that was 5–7
    EXPECT_EQ(state->cameraRegions()[0].startTime, 1);
    EXPECT_EQ(state->cutRegions(), (std::vector<CutPair>{{1, 2}, {7, 8}}));
    EXPECT_EQ(state->cameras()[0].fullscreenRegions[0].startTime, 1);
    EXPECT_EQ(state->cameras()[1].fullscreenRegions[0].startTime, 2);
    EXPECT_EQ(state->cameras()[1].fullscreenRegions[1].startTime, 7);
    EXPECT_EQ(state->cameras()[1].selectedFullscreenIndex, std::optional<int>(1));
    // Edited-time things stay where they were.
    EXPECT_EQ(state->timelineMarkers()[0].time, 5);
    EXPECT_EQ(state->markIn(), std::optional<double>(5));
}

TEST_F(RippleTest, RemovingAClipDropsWhatLayOnIt)
{
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(5, 7), zoom(1, 2)});
    state->selectZoomRegion(1);
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{segment(1, 3, 2), segment(6, 9, 0.5)});
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{0.5, 1.5}, {8, 9}});
    DocumentRestore::set(state->cameraRegions, std::vector<CameraRegion>{cameraRegion(2, 3)});
    const QUuid a = idOf(0);
    state->pushUndo();
    state->rippleEditVideoClips([&] { state->removeVideoClip(a); });
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{1, 3}}));
    EXPECT_FALSE(state->selectedZoomIndex().has_value());
    ASSERT_EQ(state->speedSegments().size(), 1u);
    EXPECT_EQ(state->speedSegments()[0].startTime, 2);
    EXPECT_EQ(state->cutRegions(), (std::vector<CutPair>{{4, 5}}));
    EXPECT_TRUE(state->cameraRegions().empty());

    state->undo();
    EXPECT_EQ(state->videoClips().size(), 2u);
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{5, 7}, {1, 2}}));
    EXPECT_EQ(state->cameraRegions().size(), 1u);
}

TEST_F(RippleTest, SelectedZoomFollowsItsRegionThroughRemovalAndReorder)
{
    // B's regions come first in the list; the selected one is 8–9.
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(8, 9), zoom(5, 7), zoom(1, 2), zoom(0.5, 3)});
    state->selectZoomRegion(0);
    const QUuid a = idOf(0);
    state->rippleEditVideoClips([&] { state->removeVideoClip(a); });
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{1, 3}, {4, 5}}));
    EXPECT_EQ(state->selectedZoomIndex(), std::optional<int>(1));

    // Sorting a list that got out of order in place keeps the selection too.
    DocumentRestore::modify(state->zoomRegions, [](auto& list) { std::swap(list[0], list[1]); });
    state->selectZoomRegion(0);
    state->sortZoomRegions();
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{1, 3}, {4, 5}}));
    EXPECT_EQ(state->selectedZoomIndex(), std::optional<int>(1)); // still the region that was 4–5
}

TEST_F(RippleTest, TrimmingKeepsRegionsOnTheirFootage)
{
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(2, 3), zoom(5, 6)});
    // Drop the first second of A: what showed A's footage at 2 s now sits at 1 s, and B starts at 3.
    state->trimVideoClip(idOf(0), 1, 3);
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{1, 2}, {4, 5}}));
}

// A trim that takes footage off a clip takes what started on it along; nothing lands on the
// footage of a neighbouring clip. Clips A 0–4, B 4–10 and C 10–15.
TEST_F(RippleTest, TrimmedOffFootageTakesItsRegionsAlong)
{
    const auto threeClips = [&] {
        DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 4), clip("B", 0, 6), clip("C", 0, 5)});
    };

    // B loses its first 2 s: B plays footage 2–6 at 4–8, C moves to 8–13.
    threeClips();
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(4.5, 5), zoom(7, 8), zoom(11, 12)});
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{4.5, 7}});
    state->trimVideoClip(idOf(1), 2, 4);
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{5, 6}, {9, 10}}));
    EXPECT_EQ(state->cutRegions(), (std::vector<CutPair>{{4, 5}})); // footage 2–3 stays cut

    // B loses its last 3 s: B plays footage 0–3 at 4–7, C moves to 7–12.
    threeClips();
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(8, 9), zoom(11, 12)});
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{6, 9}});
    state->trimVideoClip(idOf(1), 0, 3);
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{8, 9}}));
    EXPECT_EQ(state->cutRegions(), (std::vector<CutPair>{{6, 7}})); // footage 2–3 stays cut

    // The last clip loses its end and gets it back: what lay there returns with it.
    threeClips();
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(13, 14)});
    state->trimVideoClip(idOf(2), 0, 2);
    state->trimVideoClip(idOf(2), 0, 5);
    EXPECT_EQ(zoomTimes(*state), (std::vector<std::pair<double, double>>{{13, 14}}));
}

// A cut over a clip boundary is one cut on the track but removes footage of two clips: each part
// stays on its own footage when the clips move or are trimmed, and parts that end up side by side
// are one cut again. Clips A 0–4, B 4–10 and C 10–15.
TEST_F(RippleTest, EachPartOfACutFollowsItsOwnFootage)
{
    struct Case {
        const char* name;
        std::vector<CutPair> cuts;
        std::function<void()> edit;
        std::vector<CutPair> expected;
    };
    const Case cases[] = {
        {"B moves to the front", {{3, 5}}, [&] { state->moveVideoClip(1, 0); }, {{0, 1}, {9, 10}}},
        {"A moves to the end", {{3, 5}}, [&] { state->moveVideoClip(0, 3); }, {{0, 1}, {14, 15}}},
        {"A is trimmed to 3.5 s", {{3, 5}}, [&] { state->trimVideoClip(idOf(0), 0, 3.5); }, {{3, 4.5}}},
        {"B loses its first half second", {{3, 5}}, [&] { state->trimVideoClip(idOf(1), 0.5, 5.5); }, {{3, 4.5}}},
        {"B is removed from under a cut over three clips", {{3, 11}},
         [&] { state->rippleEditVideoClips([&] { state->removeVideoClip(idOf(1)); }); }, {{3, 5}}},
        {"nothing moves", {{3, 5}, {9.5, 12}}, [&] { state->rippleEditVideoClips([] {}); }, {{3, 5}, {9.5, 12}}},
        {"a sliver before the boundary stays with its cut", {{3.98, 6}}, [&] { state->rippleEditVideoClips([] {}); },
         {{3.98, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 4), clip("B", 0, 6), clip("C", 0, 5)});
        DocumentRestore::set(state->cutRegions, c.cuts);
        c.edit();
        ASSERT_EQ(state->cutRegions().size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(state->cutRegions()[i].first, c.expected[i].first, 1e-9) << i;
            EXPECT_NEAR(state->cutRegions()[i].second, c.expected[i].second, 1e-9) << i;
        }
    }
}

// The footage each clip's cuts remove, as (clip, source from, source to) pieces in track order.
std::map<QUuid, std::vector<std::pair<double, double>>> removedFootage(const EditorState& state)
{
    std::map<QUuid, std::vector<std::pair<double, double>>> removed;
    double at = 0;
    for (const auto& clip : state.videoClips()) {
        for (const auto& [start, end] : state.cutRegions()) {
            const double from = std::max(start, at);
            const double to = std::min(end, at + clip.sourceDuration);
            if (to > from)
                removed[clip.id].emplace_back(from - at + clip.sourceStartTime, to - at + clip.sourceStartTime);
        }
        at += clip.sourceDuration;
    }
    return removed;
}

// Cuts over many clips of many lengths, the clips moved about at random: every clip's cuts keep
// removing exactly the footage they removed, wherever the clip goes.
TEST_F(RippleTest, CutsOverManyClipsKeepTheirFootageThroughAnyMoves)
{
    const unsigned seed = test::randomSeed(20261216);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round);
        std::vector<VideoClip> clips;
        std::vector<double> boundaries{0};
        for (int i = 0; i < 40; ++i) {
            clips.push_back(clip(QString::number(i), unit(rng) * 50, 0.5 + unit(rng) * 4));
            boundaries.push_back(boundaries.back() + clips.back().sourceDuration);
        }
        DocumentRestore::set(state->videoClips, clips);
        // Ends kept clear of the clip edges, so no part of a cut is a sliver short enough to drop.
        const auto clearOfEdges = [&](double t) {
            for (const double b : boundaries)
                if (std::abs(t - b) < 0.1)
                    return false;
            return true;
        };
        std::vector<CutPair> cuts;
        while (cuts.size() < 15) {
            const double start = unit(rng) * boundaries.back();
            const double end = start + 0.2 + unit(rng) * 12;
            if (end < boundaries.back() && clearOfEdges(start) && clearOfEdges(end))
                cuts.emplace_back(start, end);
        }
        DocumentRestore::set(state->cutRegions, normalizeCutPairs(cuts, boundaries.back()));
        const auto before = removedFootage(*state);
        for (int move = 0; move < 10; ++move) {
            const int from = int(unit(rng) * 40);
            const int to = int(unit(rng) * 41);
            state->moveVideoClip(from, to);
            const auto after = removedFootage(*state);
            ASSERT_EQ(after.size(), before.size()) << "move " << move;
            for (const auto& [id, pieces] : before) {
                ASSERT_TRUE(after.count(id)) << "move " << move;
                const auto& now = after.at(id);
                ASSERT_EQ(now.size(), pieces.size()) << "move " << move;
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                    EXPECT_NEAR(now[i].first, pieces[i].first, 1e-9) << "move " << move;
                    EXPECT_NEAR(now[i].second, pieces[i].second, 1e-9) << "move " << move;
                }
            }
        }
    }
}

// The clip track runs in source time: with a cut or a speed change before the playhead, the split
// lands on the footage under the playhead, not at the playhead's edited time.
TEST_F(EditorClipTrackTest, SplitLandsUnderThePlayheadPastCutsAndSpeedChanges)
{
    struct Case {
        const char* name;
        std::vector<CutPair> cuts;
        std::vector<SpeedSegment> speeds;
        double sourcePlayhead;
    };
    const Case cases[] = {
        {"no edits", {}, {}, 6},
        {"cut before", {{2, 4}}, {}, 6},
        {"faster before", {}, {segment(0, 4, 2)}, 6},
        {"slower before", {}, {segment(1, 3, 0.5)}, 5},
        {"cut inside a faster range", {{1, 2}}, {segment(0, 5, 4)}, 7.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackRuntime::set(state->duration, 10);
        DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 10)});
        DocumentRestore::set(state->cutRegions, c.cuts);
        DocumentRestore::set(state->speedSegments, c.speeds);
        PlaybackRuntime::set(state->currentSourceTime, c.sourcePlayhead);
        PlaybackRuntime::set(state->currentTime, state->editedTimeFromSource(c.sourcePlayhead));
        ASSERT_TRUE(state->splitVideoClipAtPlayhead());
        const auto& clips = state->videoClips();
        ASSERT_EQ(clips.size(), 2u);
        EXPECT_NEAR(clips[0].sourceDuration, c.sourcePlayhead, 1e-9);
        EXPECT_NEAR(clips[1].sourceStartTime, c.sourcePlayhead, 1e-9);
        EXPECT_NEAR(clips[1].sourceDuration, 10 - c.sourcePlayhead, 1e-9);
    }
}

} // namespace
} // namespace kelvara

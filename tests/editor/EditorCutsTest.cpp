#include "EditorTestSupport.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using EditorCutsTest = test::EditorFixture;
using Cuts = std::vector<CutPair>;

TEST_F(EditorCutsTest, AddingNormalisesTheList)
{
    struct Case {
        Cuts before;
        double a, b;
        Cuts after;
        bool undoStep;
    };
    const Case cases[] = {
        {{}, 20, 10, {{10, 20}}, true},
        {{}, 5, 5.04, {}, false},
        {{}, 40, 40.05, {}, false},
        {{}, 30, 30.001, {}, false},
        {{}, -5, 1, {{0, 1}}, true},
        {{}, 58, 70, {{58, 60}}, true},
        {{}, 61, 70, {}, false},
        {{{10, 20}}, 20, 22, {{10, 22}}, true},
        {{{10, 22}}, 21.9, 23, {{10, 23}}, true},
        {{{10, 23}}, 25, 30, {{10, 23}, {25, 30}}, true},
        {{{10, 23}}, 12, 14, {{10, 23}}, true},
        // A restored list out of order is normalised as a whole by the next cut.
        {{{40, 45}, {10, 20}, {15, 30}}, 50, 55, {{10, 30}, {40, 45}, {50, 55}}, true},
    };
    for (const auto& c : cases) {
        auto state = EditorState::create();
        PlaybackRuntime::set(state->duration, 60);
        DocumentRestore::set(state->cutRegions, c.before);
        state->addCutRegion(c.a, c.b);
        EXPECT_EQ(state->cutRegions(), c.after) << c.a << " " << c.b;
        EXPECT_EQ(state->undoStack().size(), c.undoStep ? 1u : 0u) << c.a << " " << c.b;
    }
}

TEST_F(EditorCutsTest, CuttingUnderThePlayheadMovesItToTheCutsEnd)
{
    PlaybackRuntime::set(state->duration, 60);
    PlaybackRuntime::set(state->player, services->makePlayer("main"));
    PlaybackRuntime::set(state->currentSourceTime, 15);
    PlaybackRuntime::set(state->currentTime, 15);
    state->addCutRegion(10, 20);
    EXPECT_EQ(state->currentSourceTime(), 20);
    EXPECT_EQ(state->currentTime(), 10);
    EXPECT_EQ(services->calls, (QStringList{"seek main 20", "syncCameras 20 true true", "syncAudioClips 20 true true"}));

    // Outside a new cut the source time stays and the edited time drops by the cut's length.
    PlaybackRuntime::set(state->currentSourceTime, 40);
    PlaybackRuntime::set(state->currentTime, 30);
    state->addCutRegion(25, 30);
    EXPECT_EQ(state->currentSourceTime(), 40);
    EXPECT_EQ(state->currentTime(), 25);
    EXPECT_EQ(services->count("rebuild"), 0);

    state->clearAllCuts();
    EXPECT_TRUE(state->cutRegions().empty());
    EXPECT_EQ(state->currentSourceTime(), 40);
    EXPECT_EQ(state->currentTime(), 40);
    EXPECT_EQ(state->undoStack().size(), 3u);
    state->clearAllCuts();
    EXPECT_EQ(state->undoStack().size(), 3u);
}

TEST_F(EditorCutsTest, MarksAndTheMarkedRange)
{
    PlaybackRuntime::set(state->duration, 60);
    PlaybackRuntime::set(state->currentTime, 5);
    state->setMarkIn();
    PlaybackRuntime::set(state->currentTime, 8);
    state->setMarkOut();
    EXPECT_EQ(state->markedRange(), std::make_optional(std::make_pair(5.0, 8.0)));

    state->clearMarks();
    PlaybackRuntime::set(state->currentTime, 8);
    state->setMarkOut();
    PlaybackRuntime::set(state->currentTime, 9);
    state->setMarkIn();
    EXPECT_FALSE(state->markOut().has_value());
    EXPECT_EQ(state->markIn(), std::optional<double>(9));

    state->clearMarks();
    PlaybackRuntime::set(state->currentTime, 5);
    state->setMarkIn();
    PlaybackRuntime::set(state->currentTime, 5.03);
    state->setMarkOut();
    EXPECT_FALSE(state->markedRange().has_value());
}

// A dragged flag stops 0.05 s short of the other mark and inside the edit; the drag and the
// flags' single clears record no undo step.
TEST_F(EditorCutsTest, DraggedMarksKeepTheirDistanceAndTheEdit)
{
    struct Case {
        const char* name;
        bool in;
        std::optional<double> other;
        double t;
        double placed;
    } const cases[] = {
        {"In, free", true, std::nullopt, 12, 12},
        {"In, before the edit", true, std::nullopt, -3, 0},
        {"In, past the Out mark", true, 20.0, 25, 19.95},
        {"In, pinned at 0 by an Out mark at 0.02", true, 0.02, 1, 0},
        {"Out, free", false, std::nullopt, 30, 30},
        {"Out, past the end", false, std::nullopt, 75, 60},
        {"Out, before the In mark", false, 20.0, 10, 20.05},
        {"Out, held by the end", false, 59.99, 50, 60},
    };
    for (const auto& c : cases) {
        auto state = EditorState::create();
        PlaybackRuntime::set(state->duration, 60);
        DocumentRestore::set(c.in ? state->markOut : state->markIn, c.other);
        if (c.in)
            state->dragMarkIn(c.t);
        else
            state->dragMarkOut(c.t);
        const auto placed = c.in ? state->markIn() : state->markOut();
        ASSERT_TRUE(placed.has_value()) << c.name;
        EXPECT_NEAR(*placed, c.placed, 1e-9) << c.name;
        EXPECT_EQ(c.in ? state->markOut() : state->markIn(), c.other) << c.name;
        c.in ? state->clearMarkIn() : state->clearMarkOut();
        EXPECT_FALSE((c.in ? state->markIn() : state->markOut()).has_value()) << c.name;
        EXPECT_TRUE(state->undoStack().empty()) << c.name;
    }
}

TEST_F(EditorCutsTest, CuttingTheMarkedRangeIsOneUndoStep)
{
    PlaybackRuntime::set(state->duration, 60);
    DocumentRestore::set(state->markIn, 5);
    DocumentRestore::set(state->markOut, 8);
    state->cutMarkedRange();
    EXPECT_EQ(state->cutRegions(), (Cuts{{5, 8}}));
    EXPECT_FALSE(state->markIn().has_value());
    EXPECT_FALSE(state->markOut().has_value());
    state->undo();
    EXPECT_TRUE(state->cutRegions().empty());
    EXPECT_EQ(state->markIn(), std::optional<double>(5));
    EXPECT_EQ(state->markOut(), std::optional<double>(8));

    state->clearMarks();
    DocumentRestore::set(state->markIn, 5);
    state->cutMarkedRange();
    EXPECT_EQ(state->markIn(), std::optional<double>(5));
}

TEST_F(EditorCutsTest, ATinyMarkedRangeInSlowMotionCutsNothingButClearsTheMarks)
{
    PlaybackRuntime::set(state->duration, 60);
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{segment(10, 20, 0.5)});
    DocumentRestore::set(state->markIn, 12);
    DocumentRestore::set(state->markOut, 12.06);
    state->cutMarkedRange();
    EXPECT_TRUE(state->cutRegions().empty());
    EXPECT_FALSE(state->markIn().has_value());
    EXPECT_FALSE(state->markOut().has_value());
    // Clearing the marks is an edit of its own: undo brings them back.
    ASSERT_EQ(state->undoStack().size(), 1u);
    state->undo();
    EXPECT_EQ(state->markIn(), std::optional<double>(12));
    EXPECT_EQ(state->markOut(), std::optional<double>(12.06));
}

TEST_F(EditorCutsTest, MarksAreClampedWhenTheTimelineShrinks)
{
    PlaybackRuntime::set(state->duration, 60);
    DocumentRestore::set(state->markIn, 48);
    DocumentRestore::set(state->markOut, 55);
    state->addCutRegion(0, 10);
    EXPECT_EQ(state->markIn(), std::optional<double>(48));
    EXPECT_EQ(state->markOut(), std::optional<double>(50));

    DocumentRestore::set(state->markIn, 52);
    DocumentRestore::set(state->markOut, 55);
    state->addCutRegion(30, 31);
    EXPECT_EQ(state->markIn(), std::optional<double>(49));
    EXPECT_FALSE(state->markOut().has_value());
}

TEST_F(EditorCutsTest, TimeQueriesFollowTheModelsLists)
{
    PlaybackRuntime::set(state->duration, 100);
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{segment(10, 30, 2)});
    EXPECT_EQ(state->editedDuration(), 90);
    DocumentRestore::set(state->cutRegions, Cuts{{15, 20}});
    EXPECT_EQ(state->editedDuration(), 87.5);
    EXPECT_EQ(state->editedTimeFromSource(40), 27.5);
    DocumentRestore::modify(state->speedSegments, [](auto& list) { list[0].speed = 4; });
    EXPECT_EQ(state->editedDuration(), 100 - 5 - 15 * 0.75);
    PlaybackRuntime::set(state->duration, 50);
    EXPECT_EQ(state->editedDuration(), 50 - 5 - 15 * 0.75);
}

} // namespace
} // namespace kelvara

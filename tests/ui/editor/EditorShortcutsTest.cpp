#include "ui/editor/EditorShortcuts.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "ui/editor/EditorToolbar.h"

#include <gtest/gtest.h>

#include <set>

namespace kelvara {
namespace {

using C = EditorCommand;

TEST(EditorShortcuts, EachKeyRunsWhatItsTextSays)
{
    struct Case {
        QKeySequence key;
        std::optional<C> command;
    };
    const Case cases[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_K), C::addZoomAtPlayhead},
        {QKeySequence(Qt::Key_K), C::pause},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), C::undo},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), C::redo},
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), C::timelineZoomIn},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal), C::timelineZoomIn},
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), C::timelineZoomOut},
        {QKeySequence(Qt::CTRL | Qt::Key_0), C::timelineZoomReset},
        {QKeySequence(Qt::SHIFT | Qt::Key_Left), C::stepBackLong},
        {QKeySequence(Qt::Key_Right), C::stepForward},
        {QKeySequence(Qt::Key_Space), C::togglePlayback},
        {QKeySequence(Qt::Key_Backspace), C::deleteSelection},
        {QKeySequence(Qt::Key_Delete), C::deleteSelection},
        {QKeySequence(Qt::Key_T), C::addText},
        // Left to the application's menus and to other views.
        {QKeySequence(Qt::CTRL | Qt::Key_S), std::nullopt},
        {QKeySequence(Qt::CTRL | Qt::Key_T), std::nullopt},
        {QKeySequence(Qt::Key_Z), std::nullopt},
        {QKeySequence(Qt::Key_Up), std::nullopt},
        {QKeySequence(Qt::Key_Return), std::nullopt},
        {QKeySequence(Qt::Key_Tab), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandForKey(c.key), c.command) << c.key.toString().toStdString();

    std::set<QString> seen;
    for (const auto& shortcut : editorShortcuts()) {
        for (const auto& key : shortcut.keys)
            EXPECT_TRUE(seen.insert(key.toString()).second) << "bound twice: " << key.toString().toStdString();
    }
}

TEST(EditorShortcuts, ToolbarHelpTextsNameTheKeysThatDoIt)
{
    auto state = EditorState::create();
    EditorToolbar toolbar(state);
    EXPECT_EQ(toolbar.undoButton()->toolTip(), QStringLiteral("Undo (Ctrl+Z)"));
    EXPECT_EQ(toolbar.redoButton()->toolTip(), QStringLiteral("Redo (Ctrl+Shift+Z)"));
    EXPECT_EQ(toolbar.addZoomButton()->toolTip(), QStringLiteral("Add Zoom at Playhead (Ctrl+K)"));
    EXPECT_EQ(toolbar.folderButton()->toolTip(), QStringLiteral("Open Projects Folder"));
    EXPECT_EQ(commandForKey(QKeySequence(QStringLiteral("Ctrl+K"))), C::addZoomAtPlayhead);
}

// A transport that plays and seeks without a player.
struct FakeTransport {
    EditorState* state = nullptr;
    std::vector<double> seeks;
    int toggles = 0;
    EditorTransport transport()
    {
        EditorTransport made;
        made.seek = [this](double t) {
            seeks.push_back(t);
            PlaybackRuntime::set(state->currentTime, t);
        };
        made.togglePlayback = [this] {
            ++toggles;
            PlaybackRuntime::set(state->isPlaying, !state->isPlaying());
        };
        return made;
    }
};

struct CommandFixture : ::testing::Test {
    std::shared_ptr<EditorState> state = EditorState::create();
    FakeTransport fake;
    void SetUp() override
    {
        fake.state = state.get();
        PlaybackRuntime::set(state->duration, 10);
    }
    void run(C command) { runEditorCommand(*state, fake.transport(), command); }
};

TEST_F(CommandFixture, PlaybackSpeedAndPlayheadKeepTheirBounds)
{
    struct Case {
        const char* name;
        double speed;
        bool playing;
        double time;
        C command;
        double expectedSpeed;
        int expectedToggles;
        std::optional<double> expectedSeek;
    };
    const Case cases[] = {
        {"L at the top speed", 4.0, false, 0, C::faster, 4.0, 1, std::nullopt},
        {"L while playing", 1.0, true, 0, C::faster, 1.25, 0, std::nullopt},
        {"J at the lowest speed", 0.25, false, 0, C::slower, 0.25, 1, std::nullopt},
        {"K while paused", 1.0, false, 0, C::pause, 1.0, 0, std::nullopt},
        {"K while playing", 1.0, true, 0, C::pause, 1.0, 1, std::nullopt},
        {"left near the start", 1.0, false, 0.02, C::stepBack, 1.0, 0, 0.0},
        {"shift-left near the start", 1.0, false, 3, C::stepBackLong, 1.0, 0, 0.0},
        {"right near the end", 1.0, false, 9.99, C::stepForward, 1.0, 0, 10.0},
        {"a frame forward", 1.0, false, 1, C::stepForward, 1.0, 0, 1.0 + 1.0 / 30.0},
        {"end", 1.0, false, 1, C::goToEnd, 1.0, 0, 10.0},
    };
    for (const auto& c : cases) {
        DocumentRestore::set(state->speed, c.speed);
        PlaybackRuntime::set(state->isPlaying, c.playing);
        PlaybackRuntime::set(state->currentTime, c.time);
        fake.toggles = 0;
        fake.seeks.clear();
        run(c.command);
        EXPECT_EQ(state->speed(), c.expectedSpeed) << c.name;
        EXPECT_EQ(fake.toggles, c.expectedToggles) << c.name;
        if (c.expectedSeek) {
            ASSERT_EQ(fake.seeks.size(), 1u) << c.name;
            EXPECT_DOUBLE_EQ(fake.seeks.front(), *c.expectedSeek) << c.name;
        } else {
            EXPECT_TRUE(fake.seeks.empty()) << c.name;
        }
    }
}

TEST_F(CommandFixture, MarkerKeysSkipTheMarkerUnderThePlayhead)
{
    PlaybackRuntime::set(state->currentTime, 2.0);
    state->addMarker(QString());
    PlaybackRuntime::set(state->currentTime, 5.0);
    state->addMarker(QString());
    PlaybackRuntime::set(state->currentTime, 5.03);
    run(C::previousMarker);
    ASSERT_EQ(fake.seeks, (std::vector<double>{2.0}));
    fake.seeks.clear();
    PlaybackRuntime::set(state->currentTime, 4.96);
    run(C::nextMarker);
    EXPECT_TRUE(fake.seeks.empty());
}

TEST_F(CommandFixture, TimelineScaleStaysWithinItsBounds)
{
    state->setTimelineScale(4.0);
    run(C::timelineZoomIn);
    EXPECT_EQ(state->timelineScale(), 4.0);
    state->setTimelineScale(1.0);
    run(C::timelineZoomOut);
    EXPECT_EQ(state->timelineScale(), 1.0);
    state->setTimelineScale(3.0);
    run(C::timelineZoomReset);
    EXPECT_EQ(state->timelineScale(), 1.0);
}

TEST_F(CommandFixture, AddKeysShowTheirPanelAndUndoRedoStepThroughThem)
{
    run(C::addText);
    EXPECT_EQ(state->activePanel(), EditorPanel::text);
    EXPECT_EQ(state->timelineItems().size(), 1u);
    run(C::undo);
    EXPECT_TRUE(state->timelineItems().empty());
    run(C::redo);
    EXPECT_EQ(state->timelineItems().size(), 1u);
    run(C::addZoomAtPlayhead);
    EXPECT_EQ(state->zoomRegions().size(), 1u);
}

} // namespace
} // namespace kelvara

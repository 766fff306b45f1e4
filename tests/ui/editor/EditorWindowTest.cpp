#include "ui/editor/EditorWindow.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "platform/media/MovieAsset.h"
#include "playback/PreviewPlayback.h"
#include "project/ProjectFolder.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "ui/common/Palette.h"
#include "ui/editor/EditorToolbar.h"
#include "ui/inspector/SidebarView.h"
#include "ui/timeline/TimelineView.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara {
namespace {

EditorPlayback modelOnly()
{
    auto state = EditorState::create();
    PlaybackRuntime::set(state->duration, 10);
    return EditorPlayback{state, nullptr, nullptr};
}

void activate(QWidget* window)
{
    window->show();
    window->activateWindow();
    // Waits for the window system to activate it; a busy machine may take more than the default 5 s.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 30000));
}

TEST(EditorWindow, KeysActOnlyInTheFocusedWindowAndTextFieldsKeepTheirKeys)
{
    EditorWindow first(modelOnly());
    EditorWindow second(modelOnly());
    // A text field in the inspector's panel shown first.
    QWidget* panel = first.sidebar()->panel(EditorPanel::screen);
    auto* field = new QLineEdit(panel);
    ASSERT_NE(panel->layout(), nullptr);
    panel->layout()->addWidget(field);
    second.show();
    activate(&first);
    first.setFocus();

    QTest::keyClick(&first, Qt::Key_M);
    EXPECT_EQ(first.state()->timelineMarkers().size(), 1u);
    EXPECT_TRUE(second.state()->timelineMarkers().empty()) << "a key reached the window without focus";

    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    for (const auto key : {Qt::Key_M, Qt::Key_T, Qt::Key_Space, Qt::Key_Left, Qt::Key_Backspace, Qt::Key_Delete})
        QTest::keyClick(field, key);
    EXPECT_EQ(first.state()->timelineMarkers().size(), 1u) << "typing M in a text field added a marker";
    EXPECT_TRUE(first.state()->timelineItems().empty()) << "typing T in a text field added a text item";
    EXPECT_EQ(field->text(), QStringLiteral("m"));

    // Undo is no typing: it reaches the editor from anywhere in its window.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&first, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(first.state()->timelineMarkers().empty());
    QTest::keyClick(&first, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(first.state()->timelineMarkers().size(), 1u);
}

// Delete removes what this window's timeline has selected, and nothing in another window.
TEST(EditorWindow, QuickStepKeysMoveThePausedPlayheadByTheirCount)
{
    test::ScopedTempHome home;
    test::FixtureMovieSpec spec;
    spec.duration = 4.0;
    spec.width = 160;
    spec.height = 120;
    const QString path = test::fixtureMovie(spec);
    auto state = EditorState::create();
    auto preview = PreviewPlayback::attach(state);
    EditorWindow window(EditorPlayback{state, preview, nullptr});
    activate(&window);
    window.setFocus();
    state->applyRecordingInfo(QUrl::fromLocalFile(path), MovieAsset::probe(path));
    ASSERT_TRUE(test::waitUntil([&] { return preview->isReady() && state->timeObserver() && !state->statusObserver(); },
                                std::chrono::seconds(30)));
    ASSERT_FALSE(state->isPlaying());
    const Player& player = *state->player();

    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int count;
        double expected; // the playhead after the presses
    };
    // From 0: frame steps of 1/30 s, long steps of 5 s, each clamped at the ends of the 4 s edit.
    const Press presses[] = {
        {Qt::Key_Right, Qt::NoModifier, 9, 0.3},
        {Qt::Key_Left, Qt::NoModifier, 3, 0.2},
        {Qt::Key_Right, Qt::ShiftModifier, 2, 4.0},
        {Qt::Key_Left, Qt::NoModifier, 6, 3.8},
        {Qt::Key_Left, Qt::ShiftModifier, 2, 0.0},
        {Qt::Key_Left, Qt::NoModifier, 2, 0.0},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(QKeySequence(press.key | press.modifiers).toString().toStdString() + " x" + std::to_string(press.count));
        for (int i = 0; i < press.count; ++i) {
            // Back to back, each followed by a report of the player's time from before the press,
            // as one queued behind a seek that had not yet landed arrives.
            const double reported = player.currentTime();
            QTest::keyClick(&window, press.key, press.modifiers);
            preview->playbackTick(reported);
        }
        EXPECT_NEAR(state->currentTime(), press.expected, 1e-6);
    }
}

TEST(EditorWindow, DeleteActsOnThisWindowsTimelineOnly)
{
    auto twoClips = [] {
        EditorPlayback playback = modelOnly();
        std::vector<VideoClip> clips(2);
        for (std::size_t i = 0; i < clips.size(); ++i) {
            clips[i].sourceStartTime = 5.0 * double(i);
            clips[i].sourceDuration = 5;
        }
        DocumentRestore::set(playback.state->videoClips, clips);
        return playback;
    };
    EditorWindow first(twoClips());
    EditorWindow second(twoClips());
    for (EditorWindow* window : {&first, &second})
        window->state()->selectClip(window->state()->videoClips()[1].id);
    second.show();
    activate(&first);
    first.setFocus();
    QTest::keyClick(&first, Qt::Key_Delete);
    EXPECT_EQ(first.state()->videoClips().size(), 1u);
    EXPECT_EQ(second.state()->videoClips().size(), 2u) << "Delete reached another window's timeline";
    EXPECT_FALSE(first.state()->selectedClipID());
}

// What is selected is what Delete deletes: I, O, then T adds a selected text item, and Delete
// removes the item and leaves the marked range uncut. With nothing selected it cuts the range.
TEST(EditorWindow, DeleteRemovesTheSelectedItemBeforeCuttingTheMarkedRange)
{
    EditorWindow window(modelOnly());
    const auto state = window.state();
    activate(&window);
    window.setFocus();
    const auto press = [&](Qt::Key key) { QTest::keyClick(&window, key); };

    PlaybackRuntime::set(state->currentTime, 2);
    press(Qt::Key_I);
    PlaybackRuntime::set(state->currentTime, 4);
    press(Qt::Key_O);
    ASSERT_TRUE(state->markedRange());
    press(Qt::Key_T);
    ASSERT_EQ(state->timelineItems().size(), 1u);
    ASSERT_EQ(state->selectedItemID(), state->timelineItems().front()->id());

    press(Qt::Key_Delete);
    EXPECT_TRUE(state->timelineItems().empty()) << "the selected text stayed";
    EXPECT_TRUE(state->cutRegions().empty()) << "Delete cut the marked range while an item was selected";
    EXPECT_NEAR(state->editedDuration(), 10, 1e-9);
    EXPECT_FALSE(state->selectedItemID());

    // Two items selected together both go, each its own undo step, and the range stays.
    press(Qt::Key_T);
    press(Qt::Key_T);
    ASSERT_EQ(state->timelineItems().size(), 2u);
    state->selectItem(state->timelineItems().front()->id());
    state->toggleItemInSelection(state->timelineItems().back()->id());
    const auto undoBefore = state->undoStack().size();
    press(Qt::Key_Backspace);
    EXPECT_TRUE(state->timelineItems().empty());
    EXPECT_TRUE(state->selectedItemIDs().isEmpty());
    EXPECT_EQ(state->undoStack().size(), undoBefore + 2);
    EXPECT_TRUE(state->cutRegions().empty());

    // Nothing selected: the marked range is what goes.
    ASSERT_TRUE(state->markedRange());
    press(Qt::Key_Delete);
    ASSERT_EQ(state->cutRegions().size(), 1u);
    EXPECT_NEAR(state->cutRegions().front().first, 2, 1e-9);
    EXPECT_NEAR(state->cutRegions().front().second, 4, 1e-9);
    EXPECT_NEAR(state->editedDuration(), 8, 1e-9);
}

// The timeline area is as tall as the timeline's visible tracks ask, at most 300 for the tracks;
// turning the audio rows on or adding tracks grows it at once and the preview gives the room.
TEST(EditorWindow, TheTimelineAreaFollowsItsVisibleTracks)
{
    EditorPlayback playback = modelOnly();
    auto state = playback.state;
    EditorWindow window(std::move(playback));
    window.resize(1440, 900);
    window.show();
    auto settle = [&] {
        window.timelineView()->refreshNow();
        QApplication::sendPostedEvents();
        window.layout()->activate();
    };
    settle();
    const int header = window.timelineView()->header()->sizeHint().height();
    const double tracks = window.timelineView()->canvas()->contentHeight();
    EXPECT_EQ(window.timelineArea()->height(), header + 1 + int(std::ceil(tracks)));
    EXPECT_LT(window.timelineArea()->height(), 240) << "the ruler, clip and zoom tracks need less than the old fixed height";

    window.timelineView()->viewState().showAudioTrack = true;
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, 0);
    settle();
    EXPECT_GT(window.timelineView()->canvas()->contentHeight(), tracks);
    EXPECT_EQ(window.timelineArea()->height(), window.timelineView()->idealHeight());

    std::vector<AudioTrack> many(20);
    DocumentRestore::set(state->audioTracks, many);
    settle();
    EXPECT_GT(window.timelineView()->canvas()->contentHeight(), 300);
    EXPECT_EQ(window.timelineArea()->height(), header + 1 + 300);
    EXPECT_EQ(window.previewArea()->height(), 900 - metrics::toolbarHeight - window.timelineArea()->height() - 2);
}

TEST(EditorWindow, OnlyThePreviewGrowsWithTheWindow)
{
    EditorWindow window(modelOnly());
    window.show();
    for (const QSize size : {QSize(900, 600), QSize(1440, 900), QSize(1920, 1200)}) {
        window.resize(size);
        QApplication::sendPostedEvents();
        window.layout()->activate();
        ASSERT_EQ(window.size(), size);
        EXPECT_EQ(window.toolbar()->height(), metrics::toolbarHeight) << size.width();
        EXPECT_EQ(window.sidebar()->width(), metrics::sidebarWidth) << size.width();
        const int timeline = window.timelineView()->idealHeight();
        EXPECT_EQ(window.timelineArea()->height(), timeline) << size.width();
        EXPECT_EQ(window.previewArea()->width(), size.width() - metrics::sidebarWidth - 1) << size.width();
        EXPECT_EQ(window.previewArea()->height(), size.height() - metrics::toolbarHeight - timeline - 2)
            << size.width();
    }
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
    struct Case {
        QRect available;
        QSize expected;
    };
    for (const Case& c : {Case{{0, 0, 1600, 1000}, {1440, 900}}, Case{{0, 0, 1280, 800}, {1152, 720}}})
        EXPECT_EQ(editorWindowSize(c.available), c.expected);
}

TEST(EditorWindow, ARememberedFrameIsUsedOnlyWhenItFitsAScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize minimum(900, 600);
    struct Case {
        QString text;
        std::optional<QRect> expected;
    };
    const Case cases[] = {
        {editorFrameText(QRect(100, 80, 1200, 800)), QRect(100, 80, 1200, 800)},
        {QStringLiteral("100 80 800 500"), std::nullopt},      // below the minimum size
        {QStringLiteral("5000 5000 1200 800"), std::nullopt},  // off every screen
        {QStringLiteral("100 80 1200"), std::nullopt},
        {QStringLiteral("1e3 80 1200 800"), std::nullopt},
        {QStringLiteral("99999999999 0 1200 800"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(restoredEditorFrame(c.text, screen, minimum), c.expected) << c.text.toStdString();
}

TEST(EditorToolbar, HistoryButtonsFollowTheStacksAndTheNameFollowsTheModel)
{
    auto state = EditorState::create();
    EditorToolbar toolbar(state);
    EXPECT_FALSE(toolbar.undoButton()->isEnabled());
    EXPECT_EQ(toolbar.undoButton()->symbolColour(), palette::white(0.2));
    state->addMarker(QString());
    EXPECT_TRUE(toolbar.undoButton()->isEnabled());
    EXPECT_EQ(toolbar.undoButton()->symbolColour(), palette::white(0.55));
    EXPECT_FALSE(toolbar.redoButton()->isEnabled());
    QTest::mouseClick(toolbar.undoButton(), Qt::LeftButton);
    EXPECT_TRUE(state->timelineMarkers().empty());
    EXPECT_TRUE(toolbar.redoButton()->isEnabled());
    EXPECT_TRUE(toolbar.addZoomButton()->isEnabled());

    struct Case {
        std::optional<QUrl> folder;
        std::optional<QUrl> recording;
        const char* shown;
    };
    for (const Case& c : {Case{QUrl::fromLocalFile(QStringLiteral("/p/Demo.kelvara")), std::nullopt, "Demo"},
                          Case{std::nullopt, QUrl::fromLocalFile(QStringLiteral("/m/clip.mov")), "clip"},
                          Case{std::nullopt, std::nullopt, "Untitled"}}) {
        DocumentRestore::set(state->projectFolder, c.folder);
        DocumentRestore::set(state->recordingURL, c.recording);
        EXPECT_EQ(toolbar.nameCapsule()->name(), QString::fromLatin1(c.shown));
    }
}

TEST(EditorToolbar, TheFolderButtonOpensTheProjectsFolderMadeIfMissing)
{
    test::ScopedTempHome home;
    struct Case {
        QString setting;
        QString expected;
    };
    const QString fallback = QDir(home.home()).filePath(QStringLiteral("Kelvara Projects"));
    for (const Case& c : {Case{home.path(QStringLiteral("Mine/Projects")), home.path(QStringLiteral("Mine/Projects"))},
                          Case{QString(), fallback}, Case{QStringLiteral("relative/folder"), fallback}}) {
        std::vector<QUrl> opened;
        const QString folder = openProjectsFolder(c.setting, [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        EXPECT_EQ(folder, c.expected) << c.setting.toStdString();
        EXPECT_TRUE(QFileInfo(folder).isDir()) << c.setting.toStdString();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened.front(), QUrl::fromLocalFile(c.expected));
    }
}

} // namespace
} // namespace kelvara

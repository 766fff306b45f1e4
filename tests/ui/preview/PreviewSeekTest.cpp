#include "ui/preview/PreviewView.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/media/MovieAsset.h"
#include "platform/player/AudioMixer.h"
#include "platform/player/Player.h"
#include "playback/EditorPlayback.h"
#include "playback/PreviewPlayback.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "ui/editor/EditorExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kelvara {
namespace {

using test::waitUntil;

constexpr int kFps = 30;

int frameIndex(double seconds)
{
    return int(std::lround(seconds * kFps));
}

// A paused preview showing a movie whose seeks decode from a key frame up to 2 s before their
// time, as in a recording.
class PreviewSeek : public ::testing::Test {
protected:
    static constexpr int kKeyFrames = 2 * kFps;

    void SetUp() override
    {
        state = EditorState::create();
        playback = attachEditorPlayback(state, AudioMixer::create(std::make_unique<NullAudioOutput>()));
        ASSERT_NO_FATAL_FAILURE(loadMovie());
        ASSERT_TRUE(waitUntil([&] { return playback.preview->isReady(); }, std::chrono::seconds(30)));
        showView();
        playback.preview->seek(0);
        ASSERT_TRUE(waitUntil([&] { return settledAt(0); }));
    }

    void loadMovie()
    {
        test::FixtureMovieSpec spec;
        // Large enough that a seek's own frame takes a while to decode: the near picture has time
        // to be drawn.
        spec.width = 1280;
        spec.height = 720;
        spec.duration = 4;
        spec.keyFrameInterval = kKeyFrames;
        const QString movie = test::fixtureMovie(spec);
        ASSERT_FALSE(movie.isEmpty());
        DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(movie)));
        DocumentRestore::set(state->screenWidth, spec.width);
        DocumentRestore::set(state->screenHeight, spec.height);
        state->applyRecordingInfo(QUrl::fromLocalFile(movie), MovieAsset::probe(movie));
    }

    void showView()
    {
        view = std::make_unique<PreviewView>(state, [](const EditorState& s) -> std::optional<ExportInputs> {
            return makeEditorExportJob(s, AppSettings{}, std::nullopt);
        });
        view->resize(400, 260);
        view->show();
        QObject::connect(view.get(), &PreviewView::pictureShown, [this] {
            const auto time = view->shownScreenFrameTime();
            shown.push_back({time ? frameIndex(*time) : -1, view->isUpToDate()});
        });
    }

    void TearDown() override
    {
        if (view)
            view->hide();
        if (state)
            state->teardown();
    }

    // The player shows the frame, and the preview's picture, up to date, is made from it.
    bool settledAt(int frame) const
    {
        const auto current = state->player()->currentFrame();
        const auto time = view->shownScreenFrameTime();
        return current && frameIndex(current->time) == frame && view->isUpToDate() && time && frameIndex(*time) == frame;
    }

    // A frame that may stand in for `target` while its own is decoded: one kept near it, the key
    // frame its decoding starts from, or the stored picture of the key frame nearest it.
    static bool nearTo(int frame, int target)
    {
        return std::abs(frame - target) <= kFps || frame == target / kKeyFrames * kKeyFrames
               || (frame % kKeyFrames == 0 && std::abs(frame - target) <= kKeyFrames / 2);
    }

    void seekAndSettle(int target)
    {
        playback.preview->seek((target + 0.5) / kFps);
        ASSERT_TRUE(waitUntil([&] { return settledAt(target); }, std::chrono::seconds(30))) << "frame " << target;
    }

    struct Shown {
        int frame = -1;
        bool upToDate = false;   // as the picture went on show
    };

    test::ScopedTempHome home;
    std::shared_ptr<EditorState> state;
    EditorPlayback playback;
    std::unique_ptr<PreviewView> view;
    std::vector<Shown> shown;
};

// A seek draws at once a picture near its time (from a frame kept near it, or the key frame its
// decoding starts from), then the picture of its exact frame, which stays; none from the frame of
// the time before (the worker would still be drawing that one when the new frame comes), and none
// but the exact one counts as up to date.
TEST_F(PreviewSeek, aSeekShowsANearPictureAndThenItsExactFrameAndNothingFromBefore)
{
    // Back and forth, far from the key frames (each seek decodes dozens of frames).
    int nearPictures = 0;
    for (const int target : {55, 28, 118, 59, 1}) {
        shown.clear();
        seekAndSettle(target);
        ASSERT_FALSE(shown.empty()) << "frame " << target;
        bool exact = false;
        for (const Shown& picture : shown) {
            exact = exact || picture.frame == target;
            if (exact) {
                EXPECT_EQ(picture.frame, target) << "a near picture after the exact one of frame " << target;
                continue;
            }
            ++nearPictures;
            EXPECT_TRUE(nearTo(picture.frame, target)) << "a picture of frame " << picture.frame << " after seeking to frame " << target;
            EXPECT_FALSE(picture.upToDate) << "the picture of frame " << picture.frame << " counted as up to date for " << target;
        }
        EXPECT_EQ(shown.back().frame, target);
    }
    EXPECT_GT(nearPictures, 0) << "no seek drew a near picture while its own frame was decoded";
}

// With the pictures of the key frames made, a seek far from every frame decoded draws first the
// picture of the stored key frame nearest its time (the one after it, nearer than the frame on show,
// or the one before), then its exact frame.
TEST_F(PreviewSeek, aSeekFarFromAnythingDecodedDrawsTheNearestStoredKeyFrameFirst)
{
    ASSERT_TRUE(waitUntil([&] { return state->player()->frameStatistics().keyFramePicturesDone; }, std::chrono::seconds(60)));
    struct Case {
        int target;
        int standIn;
    };
    int nearPictures = 0;
    for (const Case c : {Case{55, 60}, Case{100, 60}}) {
        const std::int64_t stored = state->player()->frameStatistics().storedNearby;
        shown.clear();
        seekAndSettle(c.target);
        EXPECT_EQ(state->player()->frameStatistics().storedNearby, stored + 1) << "frame " << c.target;
        ASSERT_FALSE(shown.empty()) << "frame " << c.target;
        for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
            ++nearPictures;
            EXPECT_EQ(shown[i].frame, c.standIn) << "picture " << i << " of " << shown.size() << " after seeking to frame " << c.target;
            EXPECT_FALSE(shown[i].upToDate) << "picture " << i << " after seeking to frame " << c.target;
        }
        EXPECT_EQ(shown.back().frame, c.target);
    }
    EXPECT_GT(nearPictures, 0) << "no seek drew the stored key frame while its own frame was decoded";
}

// Two seeks in quick succession: once a picture of the second's is on show, none of the first's
// comes; the second's exact picture stays.
TEST_F(PreviewSeek, aSecondSeekNeverShowsTheFirstOnesPictureAfterItsOwn)
{
    struct Case {
        int first, second;
    };
    for (const Case c : {Case{100, 20}, Case{30, 110}, Case{50, 100}}) {
        seekAndSettle(c.second < kKeyFrames ? 2 * kKeyFrames - 1 : 0);
        shown.clear();
        playback.preview->seek((c.first + 0.5) / kFps);
        seekAndSettle(c.second);
        bool seconds = false;
        for (const Shown& picture : shown) {
            seconds = seconds || nearTo(picture.frame, c.second);
            if (seconds) {
                EXPECT_TRUE(nearTo(picture.frame, c.second)) << c.first << " then " << c.second << ": a picture of frame " << picture.frame;
            }
        }
        EXPECT_EQ(shown.back().frame, c.second) << c.first << " then " << c.second;
    }
}

// While a player loads (the editor's first, or the one an edit of the clips makes anew), the picture
// waits for its first frame: none of the edit without its recording is drawn meanwhile, which would
// flash on screen and keep the worker busy when the frame comes.
TEST_F(PreviewSeek, whileAPlayerLoadsNoPictureWithoutTheRecordingIsDrawn)
{
    const auto noneWithoutTheRecording = [this](const char* what) {
        ASSERT_FALSE(shown.empty()) << what;
        for (const Shown& picture : shown)
            EXPECT_NE(picture.frame, -1) << what << ": a picture without the recording's frame";
    };
    const auto readyAndSettled = [this](const Player* replaced) {
        const auto& player = state->player();
        return player && player.get() != replaced && player->status() == PlayerStatus::readyToPlay && !player->isSeeking()
               && view->isUpToDate() && view->shownScreenFrameTime();
    };

    // An edit of the clips: the player is made anew for the new clips.
    seekAndSettle(45);
    shown.clear();
    // Held, so that the new player cannot take its place in memory.
    const std::shared_ptr<Player> before = state->player();
    ASSERT_TRUE(state->splitVideoClipAtPlayhead());
    ASSERT_TRUE(waitUntil([&] { return readyAndSettled(before.get()); }, std::chrono::seconds(30)));
    noneWithoutTheRecording("a clip split");

    // The first player of an editor, shown while it loads the recording (as the editor's window
    // is built while its player loads).
    view.reset();
    state->teardown();
    state = EditorState::create();
    playback = attachEditorPlayback(state, AudioMixer::create(std::make_unique<NullAudioOutput>()));
    ASSERT_NO_FATAL_FAILURE(loadMovie());
    ASSERT_TRUE(waitUntil([&] { return state->player() != nullptr; }, std::chrono::seconds(30)));
    shown.clear();
    showView();
    ASSERT_TRUE(waitUntil([&] { return readyAndSettled(nullptr); }, std::chrono::seconds(30)));
    noneWithoutTheRecording("an opening");
}

} // namespace
} // namespace kelvara

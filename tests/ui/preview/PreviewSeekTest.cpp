#include "ui/preview/PreviewView.h"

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
#include <vector>

namespace kelvara {
namespace {

using test::waitUntil;

constexpr int kFps = 30;

int frameIndex(double seconds)
{
    return int(std::lround(seconds * kFps));
}

// A paused preview that seeks: every picture it shows after the seek is made from the frame at
// the new time, none from the frame of the time before (the worker would still be drawing that
// one when the new frame comes).
TEST(PreviewSeek, aPictureWaitsForTheFrameOfTheSeek)
{
    test::ScopedTempHome home;
    test::FixtureMovieSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.duration = 4;
    // Seeks decode from a key frame up to 2 s before their time, as in a recording.
    spec.keyFrameInterval = 2 * kFps;
    const QString movie = test::fixtureMovie(spec);
    ASSERT_FALSE(movie.isEmpty());

    auto state = EditorState::create();
    EditorPlayback playback = attachEditorPlayback(state, AudioMixer::create(std::make_unique<NullAudioOutput>()));
    state->recordingURL = std::optional<QUrl>(QUrl::fromLocalFile(movie));
    state->screenWidth = spec.width;
    state->screenHeight = spec.height;
    state->applyRecordingInfo(QUrl::fromLocalFile(movie), MovieAsset::probe(movie));
    ASSERT_TRUE(waitUntil([&] { return playback.preview->isReady(); }, std::chrono::seconds(30)));
    PreviewView view(state, [](const EditorState& s) -> std::optional<ExportInputs> {
        return makeEditorExportJob(s, AppSettings{}, std::nullopt);
    });
    view.resize(400, 260);
    view.show();

    std::vector<std::optional<double>> shown;
    QObject::connect(&view, &PreviewView::pictureShown, [&] { shown.push_back(view.shownScreenFrameTime()); });
    const auto settledAt = [&](int frame) {
        const auto current = state->player()->currentFrame();
        const auto time = view.shownScreenFrameTime();
        return current && frameIndex(current->time) == frame && view.isUpToDate() && time && frameIndex(*time) == frame;
    };
    playback.preview->seek(0);
    ASSERT_TRUE(waitUntil([&] { return settledAt(0); }));

    // Back and forth, far from the key frames (each seek decodes dozens of frames).
    for (const int target : {55, 28, 118, 59, 1}) {
        shown.clear();
        playback.preview->seek((target + 0.5) / kFps);
        ASSERT_TRUE(waitUntil([&] { return settledAt(target); }, std::chrono::seconds(30))) << "frame " << target;
        ASSERT_FALSE(shown.empty()) << "frame " << target;
        for (const auto& time : shown) {
            ASSERT_TRUE(time.has_value()) << "frame " << target;
            EXPECT_EQ(frameIndex(*time), target) << "a picture of another frame after seeking to frame " << target;
        }
    }
    view.hide();
    state->teardown();
}

} // namespace
} // namespace kelvara

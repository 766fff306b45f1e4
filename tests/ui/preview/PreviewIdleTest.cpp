// A paused editor left alone draws no new preview picture and keeps no timer of the preview
// running, while a seek and playing still draw.

#include "ui/preview/PreviewView.h"

#include "core/MainThread.h"
#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/media/MovieAsset.h"
#include "playback/PreviewPlayback.h"
#include "project/Project.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "ui/editor/EditorOpening.h"
#include "ui/editor/EditorWindow.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara {
namespace {

using test::waitUntil;

// The preview looks for frames at this rate when it looks at all.
constexpr int kTickMilliseconds = 16;

// Runs the event loop for `count` ticks of a timer at the preview's own rate.
void runTicks(int count)
{
    QTimer tick;
    tick.setInterval(kTickMilliseconds);
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start();
    ASSERT_TRUE(waitUntil([&] { return ticks >= count; }, std::chrono::seconds(60)));
}

TEST(PreviewIdle, aPausedEditorLeftAloneDrawsNothingUntilSomethingChanges)
{
    test::ScopedTempHome home;
    // A project folder as the recorder leaves it: the recording with its two sound tracks, and the
    // webcam's movie.
    test::FixtureMovieSpec spec;
    spec.duration = 4;
    spec.container = QStringLiteral("mov");
    spec.audioTracks = {test::FixtureTone{}, test::FixtureTone{.frequency = 660, .microphone = true}};
    const QString folder = QDir(home.home()).filePath(QStringLiteral("Idle.kelvara"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString movie = QDir(folder).filePath(QString::fromLatin1(kRecordingFileName));
    ASSERT_TRUE(QFile::copy(test::fixtureMovie(spec), movie));
    test::FixtureMovieSpec camera;
    camera.duration = 4;
    camera.width = 160;
    camera.height = 120;
    camera.container = QStringLiteral("mov");
    ASSERT_TRUE(QFile::copy(test::fixtureMovie(camera), QDir(folder).filePath(QString::fromLatin1(kWebcamFileName))));
    const auto info = MovieAsset::probe(movie);
    ASSERT_TRUE(info);

    EditorInputs inputs;
    inputs.project = Project::forFolder(folder);
    inputs.recording = QUrl::fromLocalFile(movie);
    inputs.roles = audioRolesFor(info->audioTracks());
    inputs.displaySize = displaySizeFor(*info);
    EditorPlayback playback = assembleEditorFromMedia(inputs, AppSettings{});
    const auto state = playback.state;
    const auto preview = playback.preview;
    EditorWindow window(std::move(playback));
    window.resize(1200, 800);
    window.show();
    auto* view = window.findChild<PreviewView*>();
    ASSERT_NE(view, nullptr);

    // The opening's work settles: the player ready, the frame clock at rest, the background work
    // handed over and the picture up to date.
    const auto settled = [&] {
        return preview->isReady() && !state->previewDisplayLinkRunning() && backgroundTasksInFlight() == 0
               && view->requestedSerial() > 0 && view->isUpToDate();
    };
    ASSERT_TRUE(waitUntil(settled, std::chrono::seconds(60)));
    ASSERT_FALSE(state->isPlaying());

    // Paused and left alone over a few seconds of the preview's ticks: no picture is asked for and
    // no timer of the preview wakes.
    const std::uint64_t requested = view->requestedSerial();
    runTicks(200);
    EXPECT_EQ(view->requestedSerial(), requested) << "the idle preview asked for new pictures";
    EXPECT_FALSE(view->isPolling());
    EXPECT_FALSE(state->previewDisplayLinkRunning());

    // A seek still draws its frame.
    preview->seek(2.0);
    ASSERT_TRUE(waitUntil([&] {
        const auto shown = view->shownScreenFrameTime();
        return view->isUpToDate() && shown && std::abs(*shown - 2.0) < 0.05 && !state->previewDisplayLinkRunning();
    }, std::chrono::seconds(30)));
    EXPECT_GT(view->requestedSerial(), requested);

    // Playing looks for frames; paused again, it rests once the last frame is drawn.
    preview->togglePlayback();
    ASSERT_TRUE(state->isPlaying());
    EXPECT_TRUE(view->isPolling());
    preview->togglePlayback();
    ASSERT_FALSE(state->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return view->isUpToDate() && !view->isPolling() && !state->previewDisplayLinkRunning(); },
                          std::chrono::seconds(30)));
    const std::uint64_t afterPlaying = view->requestedSerial();
    runTicks(100);
    EXPECT_EQ(view->requestedSerial(), afterPlaying);

    window.hide();
    state->teardown();
}

} // namespace
} // namespace kelvara

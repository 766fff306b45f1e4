#include "EditorTestSupport.h"

#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "platform/system/TemporaryFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvara {
namespace {

using EditorLoadingTest = test::EditorFixture;

QUrl fixtureUrl(double seconds = 1.0, bool darkStart = false)
{
    test::FixtureMovieSpec spec;
    spec.duration = seconds;
    spec.width = 320;
    spec.height = 240;
    if (darkStart)
        spec.darkUntil = 0.2;
    return QUrl::fromLocalFile(test::fixtureMovie(spec));
}

std::vector<CursorEvent> pointerPath()
{
    std::vector<CursorEvent> events;
    for (int i = 0; i <= 20; ++i) {
        CursorEvent e;
        e.timestamp = i * 0.05;
        e.x = 100 + i * 10;
        e.y = 500;
        events.push_back(e);
    }
    return events;
}

TEST_F(EditorLoadingTest, LoadingAFixtureMovieFillsTheModel)
{
    const QUrl url = fixtureUrl(1.0);
    DocumentRestore::set(state->cursorEvents, pointerPath());
    state->loadRecordingInfo(url);
    ASSERT_TRUE(test::waitUntil([&] { return !state->videoClips().empty(); }));

    EXPECT_NEAR(state->duration(), 1.0, 0.05);
    const auto& clip = state->videoClips()[0];
    EXPECT_EQ(clip.sourceURL, url);
    EXPECT_EQ(clip.sourceStartTime, 0);
    EXPECT_EQ(clip.sourceDuration, state->duration());
    EXPECT_EQ(clip.sourceTotalDuration, state->duration());
    EXPECT_EQ(clip.label, QFileInfo(url.toLocalFile()).completeBaseName());
    EXPECT_EQ(state->videoPixelSize(), QSizeF(320, 240));
    EXPECT_EQ(services->count("rebuild"), 1);
    EXPECT_EQ(state->bakeGeneration(), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return state->bakedCursorMotion().has_value(); }));
    EXPECT_FALSE(state->mediaLoadError().has_value());
}

TEST_F(EditorLoadingTest, AReopenedProjectKeepsItsClips)
{
    PlaybackRuntime::set(state->duration, 42);
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 42, 42)});
    state->applyRecordingInfo(fixtureUrl(), MovieAsset::probe(fixtureUrl().toLocalFile()));
    EXPECT_EQ(state->duration(), 42);
    EXPECT_EQ(state->videoClips()[0].label, QStringLiteral("A"));
    EXPECT_EQ(state->videoPixelSize(), QSizeF(320, 240));
    EXPECT_EQ(services->count("rebuild"), 0);
}

TEST_F(EditorLoadingTest, UnusableDurationsNeverEnterTheModel)
{
    const std::optional<double> bad[] = {std::nullopt, 0.0, -3.0, std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity()};
    for (const auto& seconds : bad) {
        auto s = EditorState::create();
        MovieInfo info;
        info.duration = seconds;
        TrackInfo video;
        video.kind = TrackKind::video;
        video.naturalSize = QSize(640, 360);
        info.tracks.push_back(video);
        s->applyRecordingInfo(QUrl::fromLocalFile("/movies/broken.mov"), info);
        EXPECT_TRUE(s->videoClips().empty());
        EXPECT_EQ(s->duration(), 0);
        EXPECT_TRUE(s->mediaLoadError().has_value());
        EXPECT_EQ(s->videoPixelSize(), QSizeF(640, 360));

        DocumentRestore::set(s->videoClips, std::vector<VideoClip>{clip("A", 0, 4)});
        s->appendProbedVideoClip(QUrl::fromLocalFile("/movies/broken.mov"), info, std::nullopt);
        EXPECT_EQ(s->videoClips().size(), 1u);
        EXPECT_TRUE(s->undoStack().empty());
    }
}

TEST_F(EditorLoadingTest, AppendingAMovieInsertsAtTheIndexGiven)
{
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 4), clip("B", 0, 6)});
    const QUrl url = fixtureUrl(1.0);
    state->appendVideoClip(url, 1);
    ASSERT_TRUE(test::waitUntil([&] { return state->videoClips().size() == 3; }));
    EXPECT_EQ(state->videoClips()[1].sourceURL, url);
    EXPECT_EQ(state->undoStack().size(), 1u);
    EXPECT_EQ(services->count("rebuild"), 1);

    for (std::optional<int> index : {std::optional<int>(5), std::optional<int>(-1), std::optional<int>()}) {
        state->appendProbedVideoClip(url, MovieAsset::probe(url.toLocalFile()), index);
        EXPECT_EQ(state->videoClips().back().sourceURL, url);
    }
    EXPECT_EQ(state->videoClips().size(), 6u);
}

TEST_F(EditorLoadingTest, OnlyTheLatestBakeLands)
{
    DocumentRestore::set(state->cursorEvents, pointerPath());
    PlaybackRuntime::set(state->duration, 10);
    state->rebakeCursorMotion();
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{pointerPath().front()});
    state->rebakeCursorMotion();
    EXPECT_EQ(state->bakeGeneration(), 2u);
    ASSERT_TRUE(test::waitForBackgroundWork());
    ASSERT_TRUE(state->bakedCursorMotion().has_value());
    // The second bake saw one sample: its path is flat at that sample's place.
    const auto sample = state->bakedCursorMotion()->sample(0.5);
    ASSERT_TRUE(sample.has_value());
    EXPECT_NEAR(sample->x, 100.0 / 1512.0, 1e-3);

    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{});
    state->rebakeCursorMotion();
    EXPECT_FALSE(state->bakedCursorMotion().has_value());
    EXPECT_EQ(state->bakeGeneration(), 2u);
}

// The bake covers the recording (and the half second past its last sample), whatever stray
// samples a damaged project holds: one at 5 million seconds must not size it.
TEST_F(EditorLoadingTest, TheBakeIsSizedFromTheRecording)
{
    const auto samplesFor = [](double bakeDuration) { return std::size_t(std::lround(240 * bakeDuration)) + 1; };
    struct Case {
        const char* name;
        double strayTime;
        std::size_t samples;
    };
    const Case cases[] = {
        {"a sample far past the end", 5e6, samplesFor(10)},
        {"a sample before the start", -5e6, samplesFor(10)},
        {"a sample the trackers took just after the end", 12.3, samplesFor(12.8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto events = pointerPath();
        CursorEvent stray = events.back();
        stray.timestamp = c.strayTime;
        if (c.strayTime < 0)
            events.insert(events.begin(), stray);
        else
            events.push_back(stray);
        DocumentRestore::set(state->cursorEvents, events);
        PlaybackRuntime::set(state->duration, 10);
        PlaybackRuntime::set(state->bakedCursorMotion, std::nullopt);
        state->rebakeCursorMotion();
        ASSERT_TRUE(test::waitForBackgroundWork());
        ASSERT_TRUE(state->bakedCursorMotion().has_value());
        EXPECT_EQ(state->bakedCursorMotion()->t0, 0);
        EXPECT_EQ(state->bakedCursorMotion()->x.size(), c.samples);
    }
}

TEST_F(EditorLoadingTest, CameraSlots)
{
    state->loadWebcamVideo(0, std::nullopt, 2.0);
    EXPECT_FALSE(state->cameras()[0].url.has_value());
    EXPECT_FALSE(state->cameras()[0].enabled);
    EXPECT_EQ(state->cameras()[0].startOffset, 2.0);

    auto tracks = state->cameras();
    tracks[1].enabled = true;
    DocumentRestore::set(state->cameras, tracks);
    state->loadWebcamVideo(1, std::nullopt, 0);
    EXPECT_TRUE(state->cameras()[1].enabled);
    EXPECT_FALSE(state->cameras()[1].player);

    const QUrl movie = fixtureUrl(1.0, true);
    services->calls.clear();
    state->loadWebcamVideo(1, movie, -0.4);
    EXPECT_EQ(state->cameras()[1].startOffset, 0);
    EXPECT_TRUE(state->cameras()[1].enabled);
    EXPECT_TRUE(state->cameras()[1].player);
    EXPECT_EQ(services->calls, (QStringList{"makeCameraPlayer " + movie.fileName(), "syncCameras 0 true false"}));
    ASSERT_TRUE(test::waitUntil([&] { return state->cameras()[1].thumbnail.has_value(); }));
}

TEST_F(EditorLoadingTest, AThumbnailForAReplacedMovieIsDropped)
{
    const QUrl first = fixtureUrl(1.0, true);
    state->loadWebcamVideo(0, first, 0);
    state->loadWebcamVideo(0, std::nullopt, 0); // the slot is emptied before the picture arrives
    ASSERT_TRUE(test::waitForBackgroundWork());
    EXPECT_FALSE(state->cameras()[0].thumbnail.has_value());
}

TEST_F(EditorLoadingTest, TeardownStopsEverythingAndDropsLateResults)
{
    int saves = 0;
    state->setLastSettingsSaver([&](EditorState&) { ++saves; });
    auto loop = std::make_shared<test::FakeObserver>();
    auto time = std::make_shared<test::FakeObserver>();
    auto status = std::make_shared<test::FakeObserver>();
    auto link = std::make_shared<test::FakeDisplayLink>();
    auto clickSound = std::make_shared<test::FakeSoundClip>();
    state->setLoopObserverForTesting(loop);
    state->setTimeObserver(time);
    state->setStatusObserver(status);
    state->setPreviewDisplayLink(link, false);
    state->startPreviewDisplayLink();
    PlaybackRuntime::set(state->player, services->makePlayer("main"));
    auto tracks = state->cameras();
    tracks[0].player = services->makePlayer("cam1");
    DocumentRestore::set(state->cameras, tracks);
    state->audioClipPlayers()[newUuid()] = std::make_shared<AudioClipPreviewPlayer>(
        AudioClipPreviewPlayer{QUrl::fromLocalFile("/a.m4a"), services->makePlayer("clip")});
    state->clickSoundPlayer()->poolsByClass[KeyPressClass::normal] = {clickSound};
    auto autosave = std::make_shared<QTimer>();
    autosave->start(30000);
    state->setAutosaveTimer(autosave);
    auto scan = std::make_shared<TaskHandle>();
    state->setSensitiveDetectTask(scan);

    const auto cached = createUniqueTemporaryFile(QStringLiteral("enhanced-"), QStringLiteral(".caf"));
    ASSERT_TRUE(cached.hasValue());
    const EnhanceCacheKey key{QUrl::fromLocalFile("/r.mov"), 1, {}};
    state->setEnhancedMicCache({{key, QUrl::fromLocalFile(*cached)}}, {key});

    // Work in flight: a bake, an added movie, a debounced enhancement and a composition rebuild.
    DocumentRestore::set(state->cursorEvents, pointerPath());
    PlaybackRuntime::set(state->duration, 5);
    state->rebakeCursorMotion();
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 5)});
    state->appendVideoClip(fixtureUrl(), std::nullopt);
    DocumentRestore::set(state->noiseReduction, true);
    state->scheduleCompositionRebuild();
    auto rebuild = services->rebuildTasks.back();
    services->calls.clear();

    state->teardown();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(loop->removals, 1);
    EXPECT_EQ(time->removals, 1);
    EXPECT_EQ(status->removals, 1);
    EXPECT_EQ(link->stops, 1);
    EXPECT_FALSE(state->previewDisplayLinkRunning());
    EXPECT_FALSE(autosave->isActive());
    EXPECT_FALSE(state->autosaveTimer());
    EXPECT_TRUE(rebuild->isCancelled());
    EXPECT_TRUE(scan->isCancelled());
    EXPECT_FALSE(state->audioEnhanceRebuildTimer());
    EXPECT_EQ(clickSound->stops, 1);
    EXPECT_TRUE(state->audioClipPlayers().empty());
    EXPECT_FALSE(state->player());
    EXPECT_FALSE(state->cameras()[0].player);
    EXPECT_FALSE(QFile::exists(*cached));
    EXPECT_TRUE(state->enhancedMicCache().empty());
    EXPECT_EQ(services->calls, (QStringList{"pause main", "pause cam1", "pause clip"}));

    ASSERT_TRUE(test::waitForBackgroundWork());
    EXPECT_FALSE(state->bakedCursorMotion().has_value());
    EXPECT_EQ(state->videoClips().size(), 1u);
    EXPECT_EQ(services->count("rebuild"), 0);
}

TEST_F(EditorLoadingTest, AutosaveActionHoldsTheModelWeakly)
{
    int saves = 0;
    state->setLastSettingsSaver([&](EditorState&) { ++saves; });
    auto action = state->scheduleLastSettingsSave();
    action();
    test::drainEvents();
    EXPECT_EQ(saves, 1);
    state.reset();
    action();
    test::drainEvents();
    EXPECT_EQ(saves, 1);
}

} // namespace
} // namespace kelvara

#include "editor/EditorState.h"

#include "FakePlaybackServices.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "platform/system/UserDefaults.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QTimer>

#include <thread>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::FakePlaybackServices;

struct Fixture : test::TempHomeTest {
    std::shared_ptr<FakePlaybackServices> services = std::make_shared<FakePlaybackServices>();
    std::shared_ptr<EditorState> state = [this] {
        auto s = EditorState::create();
        s->setPlaybackServices(services);
        return s;
    }();
};

using EditorStateTest = Fixture;

TEST_F(EditorStateTest, NewStateHasTheDocumentedStart)
{
    const auto& cameras = state->cameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_TRUE(cameras[0].enabled);
    EXPECT_EQ(cameras[0].position, WebcamPosition::bottomLeft);
    EXPECT_FALSE(cameras[1].enabled);
    EXPECT_EQ(cameras[1].position, WebcamPosition::bottomRight);
    EXPECT_EQ(state->sourceSystemAudioTrackIndex(), std::optional<int>(0));
    EXPECT_FALSE(state->sourceMicrophoneTrackIndex().has_value());
    EXPECT_EQ(state->backgroundStyle(), BackgroundStyle::darkGradient);
    EXPECT_EQ(state->lastClickTimestamp(), -1);
    EXPECT_EQ(state->previewSpring().lastSpringT, -1);
    EXPECT_EQ(state->clickSoundID(), QStringLiteral("softTap"));
    EXPECT_FALSE(state->sensitiveDetectPhones());
    EXPECT_TRUE(state->sensitiveDetectKeywords().isEmpty());
    EXPECT_EQ(state->clickSoundPlayer()->volume, 0.6f);
    EXPECT_EQ(state->clickSoundPlayer()->defaultClass, KeyPressClass::normal);
}

TEST_F(EditorStateTest, ScanChoicesComeFromAndGoToTheUserDefaults)
{
    auto& defaults = UserDefaults::standard();
    defaults.setString(QStringLiteral("sensitiveDetect.keywords"), QStringLiteral("invoice, payroll"));
    defaults.setBool(QStringLiteral("sensitiveDetect.phones"), true);
    auto seeded = EditorState::create();
    EXPECT_EQ(seeded->sensitiveDetectKeywords(), QStringLiteral("invoice, payroll"));
    EXPECT_TRUE(seeded->sensitiveDetectPhones());

    // An equal write notifies nobody but still stores the key again.
    int notified = 0;
    auto connection = seeded->sensitiveDetectPhones.observe([&] { ++notified; });
    defaults.remove(QStringLiteral("sensitiveDetect.phones"));
    DocumentRestore::set(seeded->sensitiveDetectPhones, true);
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(defaults.contains(QStringLiteral("sensitiveDetect.phones")));
}

TEST_F(EditorStateTest, EqualWritesAreSilentExceptForListsWithoutEquality)
{
    int zoomLevelNotes = 0, cameraRegionNotes = 0, zoomRegionNotes = 0, cameraNotes = 0;
    ConnectionBag bag;
    bag += state->zoomLevel.observe([&] { ++zoomLevelNotes; });
    bag += state->cameraRegions.observe([&] { ++cameraRegionNotes; });
    bag += state->zoomRegions.observe([&] { ++zoomRegionNotes; });
    bag += state->cameras.observe([&] { ++cameraNotes; });

    DocumentRestore::set(state->zoomLevel, 2);
    EXPECT_EQ(zoomLevelNotes, 0);
    DocumentRestore::set(state->zoomLevel, 2.5);
    EXPECT_EQ(zoomLevelNotes, 1);

    DocumentRestore::set(state->cameraRegions, std::vector<CameraRegion>{});
    EXPECT_EQ(cameraRegionNotes, 0);
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
    EXPECT_EQ(zoomRegionNotes, 1);

    state->setCameraLook(0, &CameraTrack::size, state->webcamSize());
    EXPECT_EQ(cameraNotes, 1);
}

TEST_F(EditorStateTest, AutomaticEnhancementTurnsTheSwitchesOnInOrder)
{
    QStringList order;
    ConnectionBag bag;
    bag += state->noiseReduction.observe([&] { order << "noiseReduction"; });
    bag += state->volumeNormalization.observe([&] { order << "volumeNormalization"; });
    bag += state->voiceClarity.observe([&] { order << "voiceClarity"; });
    bag += state->autoAudioEnhance.observe([&] { order << "autoAudioEnhance"; });
    // Every request replaces the debounce timer, so a new timer shows a new request.
    auto requested = [&, last = std::shared_ptr<QTimer>()]() mutable {
        const bool fresh = state->audioEnhanceRebuildTimer() && state->audioEnhanceRebuildTimer() != last;
        last = state->audioEnhanceRebuildTimer();
        return fresh;
    };

    DocumentRestore::set(state->autoAudioEnhance, true);
    EXPECT_EQ(order, (QStringList{"noiseReduction", "volumeNormalization", "voiceClarity", "autoAudioEnhance"}));
    EXPECT_TRUE(requested());
    EXPECT_EQ(state->audioEnhanceProgress(), std::optional<double>(0.01));

    DocumentRestore::set(state->autoAudioEnhance, true);
    EXPECT_FALSE(requested());
    DocumentRestore::set(state->autoAudioEnhance, false);
    EXPECT_TRUE(requested());
    EXPECT_TRUE(state->noiseReduction() && state->volumeNormalization() && state->voiceClarity());

    DocumentRestore::set(state->noiseReduction, true);
    EXPECT_FALSE(requested());
}

TEST_F(EditorStateTest, DebouncedEnhancementEndsInOneRebuild)
{
    DocumentRestore::set(state->noiseReduction, true);
    DocumentRestore::set(state->voiceClarity, true);
    DocumentRestore::set(state->volumeNormalization, true);
    EXPECT_EQ(services->count("rebuild"), 0);
    // Once the one pending timer has fired and its posted rebuild has run, nothing else can come.
    ASSERT_TRUE(test::waitUntil([&] { return !state->audioEnhanceRebuildTimer()->isActive(); }));
    test::drainEvents();
    EXPECT_EQ(services->count("rebuild"), 1);
}

TEST_F(EditorStateTest, SettingStepsCallThePlaybackLayer)
{
    // A volume drag's many writes reload the sound players once, on the next turn.
    for (double volume : {0.6, 0.61, 0.62, 0.62})
        DocumentRestore::set(state->clickSoundVolume, volume);
    DocumentRestore::set(state->zoomSoundID, QStringLiteral("zoomAir"));
    EXPECT_TRUE(services->calls.isEmpty());
    test::drainEvents();
    EXPECT_EQ(services->calls, QStringList{"reloadSounds"});
    services->calls.clear();
    DocumentRestore::set(state->clickSoundVolume, 0.62); // an equal write reloads too
    test::drainEvents();
    EXPECT_EQ(services->calls, QStringList{"reloadSounds"});

    services->calls.clear();
    DocumentRestore::set(state->speed, 1.5);
    EXPECT_TRUE(services->calls.isEmpty());
    PlaybackRuntime::set(state->player, services->makePlayer("main"));
    auto tracks = state->cameras();
    tracks[1].player = services->makePlayer("cam2");
    DocumentRestore::set(state->cameras, tracks);
    PlaybackRuntime::set(state->isPlaying, true);
    DocumentRestore::set(state->speed, 1.5);
    EXPECT_EQ(services->calls, (QStringList{"rate main 1.5", "rate cam2 1.5"}));

    services->calls.clear();
    PlaybackRuntime::set(state->player, nullptr);
    PlaybackRuntime::set(state->currentSourceTime, 3);
    DocumentRestore::set(state->previewVolume, 0.5);
    EXPECT_EQ(services->calls, QStringList{"syncAudioClips 3 false true"});

    services->calls.clear();
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    EXPECT_EQ(services->calls, QStringList{"rebuild 1"});
}

TEST_F(EditorStateTest, EnhanceCacheKeysCompareEveryField)
{
    const QUrl movie = QUrl::fromLocalFile("/tmp/a.mov");
    EditorState::EnhanceCacheKey a{movie, 1, {true, false, false}};
    EditorState::EnhanceCacheKey b{movie, 1, {true, true, false}};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (EditorState::EnhanceCacheKey{movie, 1, {true, false, false}}));
    EditorState::EnhanceCacheKeyHash hash;
    EXPECT_EQ(hash(a), hash(EditorState::EnhanceCacheKey{movie, 1, {true, false, false}}));
}

TEST_F(EditorStateTest, DisplayLinkStartsOnceAndStopsWhenCleared)
{
    auto link = std::make_shared<test::FakeDisplayLink>();
    state->startPreviewDisplayLink();
    EXPECT_FALSE(state->previewDisplayLinkRunning());
    state->setPreviewDisplayLink(link, false);
    state->startPreviewDisplayLink();
    state->startPreviewDisplayLink();
    EXPECT_EQ(link->starts, 1);
    state->stopPreviewDisplayLink();
    EXPECT_EQ(link->stops, 1);
    EXPECT_FALSE(state->previewDisplayLink());
    EXPECT_FALSE(state->previewDisplayLinkRunning());
}

TEST(FormatTimecode, Examples)
{
    const std::pair<double, const char*> cases[] = {
        {75.5, "1:15.15"}, {0, "0:00.00"}, {59.999, "0:59.29"}, {3600, "60:00.00"},
        {1.2, "0:01.06"}, {2.1, "0:02.03"}, {0.1, "0:00.03"},
    };
    for (const auto& [t, text] : cases)
        EXPECT_EQ(formatTimecode(t), QString::fromUtf8(text)) << t;
}

TEST_F(EditorStateTest, StateReleasedByAnObserverIsDeletedAfterTheNotification)
{
    EditorState* raw = state.get();
    ConnectionBag observations;
    observations += raw->screenWidth.observe([this] { state.reset(); });
    int later = 0;
    observations += raw->screenWidth.observe([&] { ++later; });
    Connection probe = raw->screenHeight.observe([] {});

    DocumentRestore::set(raw->screenWidth, 1000);
    EXPECT_EQ(later, 1);
    EXPECT_TRUE(probe.isConnected()) << "the state was deleted in the middle of its notification";
    EXPECT_EQ(raw->screenWidth(), 1000);
    EXPECT_TRUE(test::waitUntil([&] { return !probe.isConnected(); }));
}

TEST_F(EditorStateTest, StateReleasedOnAWorkerIsDeletedWhenTheApplicationQuitsBeforeItsTurn)
{
    Connection probe = state->screenHeight.observe([] {});
    // The last reference goes on a worker, and the event loop is told to stop in the same turn, so
    // the turn that would delete the state never comes.
    QTimer::singleShot(0, QCoreApplication::instance(), [this] {
        std::thread([released = std::move(state)]() mutable { released.reset(); }).join();
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    EXPECT_FALSE(probe.isConnected()) << "the state outlived the application's quit";
}

} // namespace
} // namespace kelvara

#include "capture/WebcamService.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "support/CaptureServices.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/Files.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QThread>
#include <QCoreApplication>

#include <atomic>
#include <mutex>

namespace kelvara {
namespace {

class WebcamServiceTest : public test::TempHomeTest {
protected:
    std::shared_ptr<SyntheticCameraBackend> cameras = std::make_shared<SyntheticCameraBackend>(std::vector<SyntheticCameraSpec>{
        {QStringLiteral("front@usb-1"), QStringLiteral("Front Camera"), {160, 120}, 30},
        {QStringLiteral("side@usb-2"), QStringLiteral("Side Camera"), {176, 144}, 25},
    });
    std::shared_ptr<CaptureTimeline> timeline = std::make_shared<CaptureTimeline>();
    QObject context;

    std::unique_ptr<WebcamService> service(CameraSlot slot)
    {
        auto webcam = std::make_unique<WebcamService>(slot, cameras, timeline, UserDefaults::standard());
        listed(*webcam);
        return webcam;
    }

    // Waits for the cameras listed since the service was made.
    void listed(WebcamService& webcam)
    {
        bool done = false;
        webcam.refreshCameras(&context, [&] { done = true; });
        EXPECT_TRUE(test::waitUntil([&] { return done; }));
    }

    Status start(WebcamService& webcam, bool includeAudio = false)
    {
        std::optional<Status> result;
        webcam.startRecording(includeAudio, &context, [&](Status status) { result = status; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(Error("no answer"));
    }

    std::optional<QString> stop(WebcamService& webcam)
    {
        std::optional<std::optional<QString>> result;
        webcam.stopRecording(&context, [&](std::optional<QString> movie) { result = movie; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
        return result.value_or(std::nullopt);
    }

    std::optional<QString> cancel(WebcamService& webcam)
    {
        std::optional<std::optional<QString>> result;
        webcam.cancelRecording(&context, [&](std::optional<QString> movie) { result = movie; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    }

    // Frame times of a movie's video track.
    static std::vector<double> frameTimes(const QString& path)
    {
        std::vector<double> times;
        auto reader = VideoFrameReader::open(path);
        EXPECT_TRUE(reader) << (reader ? "" : reader.error().message.toStdString());
        if (!reader)
            return times;
        while (auto frame = reader.value()->nextFrame())
            times.push_back(frame->time);
        return times;
    }
};

// Collects the capture times of a camera's frames beside a recording.
struct FrameWitness {
    std::mutex mutex;
    std::vector<double> times;
    CameraStream::Subscription subscription;

    explicit FrameWitness(const std::shared_ptr<CameraStream>& stream)
        : subscription(stream->subscribe(
              [this](const CameraFrame& frame) {
                  std::lock_guard lock(mutex);
                  times.push_back(frame.hostTime);
              },
              {}))
    {
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return times.size();
    }
    std::vector<double> all()
    {
        std::lock_guard lock(mutex);
        return times;
    }
};

TEST_F(WebcamServiceTest, EachSlotKeepsItsChoiceUnderItsOwnKey)
{
    for (const auto slot : {CameraSlot::primary, CameraSlot::secondary}) {
        const QString key = WebcamService::userDefaultsKey(slot);
        EXPECT_EQ(key, slot == CameraSlot::primary ? QStringLiteral("webcam.selectedCameraID") : QStringLiteral("webcam.selectedCameraID2"));
        auto webcam = service(slot);
        EXPECT_FALSE(webcam->selectedCameraID().has_value());
        EXPECT_EQ(webcam->selectedDevice()->uniqueID, QStringLiteral("front@usb-1")) << "no choice: the first camera";
        webcam->selectedCameraID = QStringLiteral("side@usb-2");
        EXPECT_EQ(UserDefaults::standard().string(key), QStringLiteral("side@usb-2"));
        EXPECT_EQ(webcam->selectedDevice()->localizedName, QStringLiteral("Side Camera"));

        // Writing the same choice again stores it again and tells nobody.
        UserDefaults::standard().remove(key);
        int told = 0;
        auto observation = webcam->selectedCameraID.observe([&] { ++told; });
        webcam->selectedCameraID = QStringLiteral("side@usb-2");
        EXPECT_EQ(told, 0);
        EXPECT_EQ(UserDefaults::standard().string(key), QStringLiteral("side@usb-2"));
    }

    // A chosen camera that is gone at launch: the first camera is not silently taken for it, and
    // the stored choice stays for when it returns.
    cameras->unplug(QStringLiteral("side@usb-2"));
    auto webcam = service(CameraSlot::secondary);
    EXPECT_FALSE(webcam->selectedCameraID().has_value());
    EXPECT_EQ(UserDefaults::standard().string(WebcamService::userDefaultsKey(CameraSlot::secondary)), QStringLiteral("side@usb-2"));
    EXPECT_EQ(webcam->availableCameras().size(), 1u);

    // Choosing the default camera is a choice of its own: nothing stays stored for a later run.
    webcam->useDefaultCamera();
    EXPECT_FALSE(UserDefaults::standard().contains(WebcamService::userDefaultsKey(CameraSlot::secondary)));
    EXPECT_FALSE(service(CameraSlot::secondary)->selectedCameraID().has_value());
}

// Counts the camera listings asked for on the main thread.
class WatchedCameras : public SyntheticCameraBackend {
public:
    using SyntheticCameraBackend::SyntheticCameraBackend;
    std::vector<CameraDeviceInfo> cameras() override
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++onMainThread;
        return SyntheticCameraBackend::cameras();
    }
    std::atomic<int> onMainThread{0};
};

TEST_F(WebcamServiceTest, CamerasAreListedAndOpenedAwayFromTheMainThread)
{
    auto watched = std::make_shared<WatchedCameras>(std::vector<SyntheticCameraSpec>{
        {QStringLiteral("front@usb-1"), QStringLiteral("Front Camera"), {160, 120}, 30}});
    WebcamService webcam(CameraSlot::primary, watched, timeline);
    listed(webcam);
    ASSERT_EQ(webcam.availableCameras().size(), 1u);
    std::optional<Status> previewed;
    webcam.startPreview(&context, [&](Status status) { previewed = status; });
    ASSERT_TRUE(test::waitUntil([&] { return previewed.has_value(); }));
    ASSERT_TRUE(*previewed);
    ASSERT_TRUE(start(webcam));
    ASSERT_TRUE(stop(webcam));
    EXPECT_EQ(watched->onMainThread.load(), 0);
}

TEST_F(WebcamServiceTest, AMovieAcrossAPauseHasStrictlyIncreasingFrameTimesWithThePauseTakenOut)
{
    auto webcam = service(CameraSlot::primary);
    ASSERT_TRUE(start(*webcam));
    EXPECT_TRUE(webcam->isRecording());
    ASSERT_TRUE(webcam->previewSession());
    FrameWitness witness(webcam->previewSession());

    ASSERT_TRUE(test::waitUntil([&] { return witness.count() >= 10; }));
    webcam->pauseRecording();
    const double pausedAt = hostSeconds();
    ASSERT_TRUE(test::waitUntil([&] { return witness.count() >= 25; }));
    webcam->resumeRecording();
    const double resumedAt = hostSeconds();
    ASSERT_TRUE(test::waitUntil([&] { return witness.count() >= 40; }));
    witness.subscription.reset();

    const auto movie = stop(*webcam);
    ASSERT_TRUE(movie.has_value());
    EXPECT_TRUE(QFileInfo(*movie).fileName().startsWith(QStringLiteral("Kelvara_webcam_")));
    ASSERT_TRUE(webcam->lastRecordingFirstFrameHostTime().has_value());
    const double first = *webcam->lastRecordingFirstFrameHostTime();

    const auto times = frameTimes(*movie);
    ASSERT_GE(times.size(), 20u);
    EXPECT_NEAR(times.front(), 0.0, 1e-6);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GT(times[i], times[i - 1]) << "frame " << i;

    // Every frame the camera delivered outside the pause is in the movie, at its capture time less
    // the pause; the first after the resume follows the last before it by one frame's spacing.
    const double firstContinuous = timeline->continuousTime(first);
    std::size_t checked = 0;
    std::optional<double> lastBefore;
    std::optional<double> firstAfter;
    for (double host : witness.all()) {
        if (host < first || timeline->isPausedAt(host))
            continue;
        const double expected = timeline->continuousTime(host) - firstContinuous;
        const bool found = std::any_of(times.begin(), times.end(), [&](double t) { return std::abs(t - expected) < 1e-4; });
        EXPECT_TRUE(found) << "the frame captured at " << host << " belongs at " << expected;
        ++checked;
        if (host < pausedAt)
            lastBefore = expected;
        else if (host >= resumedAt && !firstAfter)
            firstAfter = expected;
    }
    EXPECT_GE(checked, 20u);
    ASSERT_TRUE(lastBefore && firstAfter);
    EXPECT_NEAR(*firstAfter - *lastBefore, 1.0 / 30, 1.0 / 30 + 1e-6);
    EXPECT_LT(times.back(), witness.all().back() - first - (resumedAt - pausedAt) + 0.1) << "the pause is not in the movie";
}

TEST_F(WebcamServiceTest, ThePreviewGivesWayToTheRecordingWhichItNeverStops)
{
    auto webcam = service(CameraSlot::primary);
    EXPECT_EQ(webcam->previewSession(), nullptr);
    std::optional<Status> previewed;
    webcam->startPreview(&context, [&](Status status) { previewed = status; });
    ASSERT_TRUE(test::waitUntil([&] { return previewed.has_value(); }));
    ASSERT_TRUE(*previewed);
    EXPECT_TRUE(webcam->isPreviewing());
    ASSERT_NE(webcam->previewSession(), nullptr);
    EXPECT_EQ(webcam->previewSession()->deviceName(), QStringLiteral("Front Camera"));

    ASSERT_TRUE(start(*webcam));
    EXPECT_FALSE(webcam->isPreviewing()) << "recording stops the preview first";
    EXPECT_TRUE(webcam->isRecording());
    const auto recording = webcam->previewSession();
    ASSERT_NE(recording, nullptr) << "the bubble shows the recording";

    previewed.reset();
    webcam->startPreview(&context, [&](Status status) { previewed = status; });
    EXPECT_TRUE(previewed.has_value() && *previewed);
    EXPECT_FALSE(webcam->isPreviewing()) << "no preview while recording";
    webcam->stopPreview();
    EXPECT_EQ(webcam->previewSession(), recording);
    FrameWitness witness(recording);
    ASSERT_TRUE(test::waitUntil([&] { return witness.count() >= 3; })) << "the recording goes on";
    witness.subscription.reset();
    ASSERT_TRUE(stop(*webcam).has_value());
    EXPECT_EQ(webcam->previewSession(), nullptr);
}

TEST_F(WebcamServiceTest, TheCamerasOwnMicrophoneGivesItsMovieSoundOnlyWhenAskedFor)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    const auto microphone = test::ScopedSoundModule::microphone(test::testSinkMonitorID(), QStringLiteral("Front_Camera_Microphone"));
    ASSERT_TRUE(microphone->isLoaded());
    auto webcam = service(CameraSlot::secondary);
    for (const bool includeAudio : {true, false}) {
        ASSERT_TRUE(start(*webcam, includeAudio));
        FrameWitness witness(webcam->previewSession());
        ASSERT_TRUE(test::waitUntil([&] { return witness.count() >= 15; }));
        witness.subscription.reset();
        const auto movie = stop(*webcam);
        ASSERT_TRUE(movie.has_value());
        const auto info = MovieAsset::probe(*movie);
        ASSERT_TRUE(info);
        const auto audio = info.value().audioTracks();
        if (!includeAudio) {
            EXPECT_TRUE(audio.empty());
            continue;
        }
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(audio.front().codec, QStringLiteral("aac"));
        EXPECT_EQ(audio.front().sampleRate, 48000);
        EXPECT_EQ(audio.front().channelCount, 1);
    }
}

TEST_F(WebcamServiceTest, BothSlotsOnOneCameraRecordTheSamePicturesIntoTwoMovies)
{
    auto first = service(CameraSlot::primary);
    auto second = service(CameraSlot::secondary);
    ASSERT_TRUE(start(*first));
    ASSERT_TRUE(start(*second));
    EXPECT_EQ(first->previewSession(), second->previewSession()) << "one stream for one device";
    FrameWitness witness(first->previewSession());
    ASSERT_TRUE(test::waitUntil([&] { return witness.count() >= 10; }));
    witness.subscription.reset();
    const auto movie1 = stop(*first);
    const auto movie2 = stop(*second);
    ASSERT_TRUE(movie1 && movie2);
    EXPECT_NE(*movie1, *movie2);
    EXPECT_TRUE(QFileInfo(*movie2).fileName().startsWith(QStringLiteral("Kelvara_webcam2_")));
    EXPECT_GE(frameTimes(*movie1).size(), 5u);
    EXPECT_GE(frameTimes(*movie2).size(), 5u);
}

TEST_F(WebcamServiceTest, ACameraUnpluggedMidRecordingEndsItsMovieCleanlyAndLeavesTheOthersRunning)
{
    auto lost = service(CameraSlot::primary);
    auto other = service(CameraSlot::secondary);
    other->selectedCameraID = QStringLiteral("side@usb-2");
    ASSERT_TRUE(start(*lost));
    ASSERT_TRUE(start(*other));
    FrameWitness lostFrames(lost->previewSession());
    FrameWitness otherFrames(other->previewSession());
    ASSERT_TRUE(test::waitUntil([&] { return lostFrames.count() >= 10; }));

    cameras->unplug(QStringLiteral("front@usb-1"));
    ASSERT_TRUE(test::waitUntil([&] { return lost->recordingError().has_value(); }));
    EXPECT_EQ(lost->recordingError()->kind, ErrorKind::notFound);
    const std::size_t otherSoFar = otherFrames.count();
    ASSERT_TRUE(test::waitUntil([&] { return otherFrames.count() >= otherSoFar + 10; })) << "the other camera goes on";
    EXPECT_TRUE(other->isRecording());
    otherFrames.subscription.reset();
    lostFrames.subscription.reset();

    const auto lostMovie = stop(*lost);
    ASSERT_TRUE(lostMovie.has_value()) << "the movie up to the unplugging is kept";
    EXPECT_GE(frameTimes(*lostMovie).size(), 5u);
    const auto info = MovieAsset::probe(*lostMovie);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info.value().cutOff);
    ASSERT_TRUE(stop(*other).has_value());
}

TEST_F(WebcamServiceTest, AMovieThatCannotBeCompletedIsHandedOnWithTheReason)
{
    auto webcam = service(CameraSlot::primary);
    ASSERT_TRUE(start(*webcam));
    ASSERT_TRUE(webcam->outputURL());
    const QString path = *webcam->outputURL();
    // Its first fragment is on the disk; then the disk is full.
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(path).size() > 0; }, std::chrono::seconds(20)));
    std::optional<QString> movie;
    {
        test::ScopedFileSizeLimit full(rlim_t(QFileInfo(path).size()));
        ASSERT_TRUE(full.isInForce());
        FrameWitness witness(webcam->previewSession());
        ASSERT_TRUE(test::waitUntil([&] { return witness.count() >= 10; }));
        witness.subscription.reset();
        movie = stop(*webcam);
    }
    ASSERT_TRUE(webcam->recordingError()) << "the movie could not be completed";
    EXPECT_EQ(movie, path);
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(WebcamServiceTest, StopsAndCancelsWithoutARecordingHandBackWhatTheyShould)
{
    auto webcam = service(CameraSlot::primary);
    EXPECT_FALSE(stop(*webcam).has_value()) << "stop without a start";
    ASSERT_TRUE(start(*webcam));
    FrameWitness witness(webcam->previewSession());
    ASSERT_TRUE(test::waitUntil([&] { return witness.count() >= 3; }));
    witness.subscription.reset();
    const auto movie = stop(*webcam);
    ASSERT_TRUE(movie.has_value());
    EXPECT_FALSE(stop(*webcam).has_value()) << "a second stop";
    EXPECT_EQ(webcam->outputURL(), movie);
    EXPECT_EQ(cancel(*webcam), movie) << "cancel after stop hands back the finished movie";
    EXPECT_FALSE(webcam->outputURL().has_value());

    // A cancelled recording leaves no movie behind.
    ASSERT_TRUE(start(*webcam));
    const auto abandoned = cancel(*webcam);
    ASSERT_TRUE(abandoned.has_value());
    EXPECT_FALSE(QFileInfo::exists(*abandoned));

    cameras->unplug(QStringLiteral("front@usb-1"));
    cameras->unplug(QStringLiteral("side@usb-2"));
    webcam->refreshCameras();
    const Status none = start(*webcam);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, QStringLiteral("No webcam found"));
    EXPECT_EQ(none.error().kind, ErrorKind::notFound);
}

TEST_F(WebcamServiceTest, AKilledRecordingKeepsItsMovieThroughTheCleanUpOfStalePartialFiles)
{
    const QString notes = tempHome.path(QStringLiteral("camera.txt"));
    test::WaitingChild child([&] {
        WebcamService* webcam = service(CameraSlot::primary).release();  // never torn down: killed
        if (!start(*webcam) || !webcam->outputURL())
            return false;
        const QString movie = *webcam->outputURL();
        // The header is on the disk from the start; wait for a fragment with frames in it.
        if (!test::waitUntil([&] { return !frameTimes(movie).empty(); }, std::chrono::seconds(20)))
            return false;
        test::writeFile(notes, movie.toUtf8());
        return true;
    });
    ASSERT_TRUE(child.isReady());
    child.kill();
    const QString movie = QString::fromUtf8(test::readFile(notes));
    ASSERT_FALSE(movie.isEmpty());

    // The next movie written beside it clears stale partial files; the killed recording is none.
    MovieWriterSettings settings;
    settings.path = QFileInfo(movie).dir().filePath(QStringLiteral("next.mp4"));
    settings.width = 64;
    settings.height = 48;
    auto next = MovieWriter::create(settings);
    ASSERT_TRUE(next);
    (*next)->cancel();
    ASSERT_TRUE(QFileInfo::exists(movie));
    EXPECT_FALSE(frameTimes(movie).empty()) << "it plays up to its last fragment";
}

TEST_F(WebcamServiceTest, ARecordingStoppedWhilePausedLeavesTheNextOneWhole)
{
    // On its own, without a recording's timeline: the service keeps its own.
    WebcamService webcam(CameraSlot::primary, cameras);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(start(webcam));
        FrameWitness witness(webcam.previewSession());
        ASSERT_TRUE(test::waitUntil([&] { return witness.count() >= 10; }));
        witness.subscription.reset();
        webcam.pauseRecording();
        const auto movie = stop(webcam);
        ASSERT_TRUE(movie.has_value());
        EXPECT_GE(frameTimes(*movie).size(), 5u) << "round " << round;
    }
}

TEST(WebcamPairingTest, ACamerasMicrophoneIsFoundByName)
{
    auto mic = [](const char* name) { return AudioInputDevice{QString::fromUtf8(name) + QStringLiteral(".id"), QString::fromUtf8(name), false, 48000, 1}; };
    const std::vector<AudioInputDevice> microphones = {mic("Built-in Audio Analog Stereo"), mic("HD Pro Webcam C920 Analog Stereo"),
                                                       mic("Studio Mic")};
    struct Case {
        const char* camera;
        std::optional<QString> paired;
    };
    const std::vector<Case> cases = {
        {"Studio Mic", QStringLiteral("Studio Mic")},
        {"HD Pro Webcam C920", QStringLiteral("HD Pro Webcam C920 Analog Stereo")},
        {"Built-in Camera", std::nullopt},
        {"HD P", QStringLiteral("HD Pro Webcam C920 Analog Stereo")},
        {"HD", std::nullopt},
        {"Integrated Camera", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = WebcamService::pairedMicrophone(QString::fromUtf8(c.camera), microphones);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.paired) << c.camera;
    }
    EXPECT_EQ(WebcamService::movieFileName(CameraSlot::secondary, 1700000000), QStringLiteral("Kelvara_webcam2_1700000000.mov"));
    EXPECT_EQ(WebcamService::recordingSizes(CameraResolution::hd720), (std::vector<QSize>{{1280, 720}, {1920, 1080}}));
}

// A caller without a context is still answered, and the preview it started is shown.
TEST_F(WebcamServiceTest, CallsWithoutAContextAreAnsweredAndTakeEffect)
{
    WebcamService webcam(CameraSlot::primary, cameras, timeline, UserDefaults::standard());
    bool listedDone = false;
    webcam.refreshCameras(nullptr, [&] { listedDone = true; });
    ASSERT_TRUE(test::waitUntil([&] { return listedDone; }));
    EXPECT_EQ(webcam.availableCameras().size(), 2u);
    std::optional<Status> started;
    webcam.startPreview(nullptr, [&](Status status) { started = status; });
    ASSERT_TRUE(test::waitUntil([&] { return started.has_value(); }));
    EXPECT_TRUE(static_cast<bool>(*started));
    EXPECT_TRUE(webcam.isPreviewing());
    EXPECT_TRUE(webcam.captureSession());
    webcam.stopPreview();
}

} // namespace
} // namespace kelvara

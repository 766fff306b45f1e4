#include "recording/ScreenCaptureService.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingServices.h"

#include "CaptureCalls.h"
#include "RecordedMovieProbe.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/system/TemporaryFolder.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/RandomSeed.h"
#include "support/TempHome.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace kelvara {
namespace {

constexpr int kRate = 60;
// The animation fills the top of the recorded area; a marker strip below it changes colour once.
const QRect kArea(200, 150, 640, 400);
const QRect kAnimation(200, 150, 640, 360);
const QRect kMarker(200, 510, 640, 40);

struct RecordedPicture {
    double time = 0;
    int counter = -1;     // the animation's frame number
    bool markerLit = false;
};

// The animation draws its frame number as 16 bars along its bottom, green for 1 and blue for 0.
std::vector<RecordedPicture> recordedPictures(const QString& path)
{
    std::vector<RecordedPicture> pictures;
    auto reader = VideoFrameReader::open(path);
    EXPECT_TRUE(reader);
    if (!reader)
        return pictures;
    const int w = kAnimation.width();
    const int h = kAnimation.height();
    while (auto frame = reader.value()->nextFrame()) {
        RecordedPicture picture{frame->time, 0, false};
        for (int bit = 0; bit < 16; ++bit) {
            const QRgb pixel = frame->image.pixel(bit * (w / 16) + w / 32, h - h / 16);
            if (qGreen(pixel) > 128 && qBlue(pixel) < 128)
                picture.counter |= 1 << bit;
            else if (!(qBlue(pixel) > 128 && qGreen(pixel) < 128))
                picture.counter = -1000000;  // neither colour: not readable
        }
        const QRgb marker = frame->image.pixel(kMarker.center().x() - kArea.x(), kMarker.center().y() - kArea.y());
        picture.markerLit = qRed(marker) > 128 && qGreen(marker) > 128 && qBlue(marker) > 128;
        pictures.push_back(picture);
    }
    return pictures;
}

// Listens to a source beside the recording and notes the host time at which a sound begins.
class OnsetListener {
public:
    explicit OnsetListener(const QString& source)
    {
        AudioRecordSettings settings;
        settings.deviceID = source;
        settings.sampleRate = 48000;
        settings.channelCount = 1;
        auto opened = AudioRecordStream::open(settings, [this](const AudioBuffer& buffer) {
            ++m_buffers;
            for (std::int64_t i = 0; i < buffer.frameCount; ++i)
                if (std::abs(buffer.samples[i]) > 0.1f) {
                    std::lock_guard lock(m_mutex);
                    if (!m_onset)
                        m_onset = buffer.hostTime + double(i) / buffer.sampleRate;
                    return;
                }
        });
        if (opened)
            m_stream = std::move(opened).value();
    }
    bool isListening() const { return m_stream != nullptr; }
    std::int64_t buffers() const { return m_buffers; }
    std::optional<double> onset() const
    {
        std::lock_guard lock(m_mutex);
        return m_onset;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<double> m_onset;
    std::atomic<std::int64_t> m_buffers{0};
    std::unique_ptr<AudioRecordStream> m_stream;
};

class ScreenCaptureX11Test : public test::TempHomeTest {
protected:
    QObject context;

    // A tone playing into a sink of its own, heard on the sink's monitor, and the animation running.
    struct ToneAndAnimation {
        std::unique_ptr<test::ScopedSoundModule> output;
        std::optional<test::TonePlayer> tone;
        std::optional<OnsetListener> listener;
        std::optional<test::ScreenAnimation> animation;
    };
    std::optional<ToneAndAnimation> scene;

    void playToneAndAnimate()
    {
        scene.emplace();
        scene->output = test::ScopedSoundModule::nullSink();
        ASSERT_TRUE(scene->output && scene->output->isLoaded());
        scene->tone.emplace(scene->output->name(), 440, 0.5);
        scene->listener.emplace(scene->output->monitorID());
        ASSERT_TRUE(test::waitUntil([&] { return scene->listener->onset().has_value(); }, std::chrono::seconds(20)));
        scene->animation.emplace(kAnimation, kRate);
        ASSERT_TRUE(scene->animation->isReady());
        ASSERT_TRUE(test::waitUntil([&] { return scene->animation->framesPainted() > 5; }));
    }

    // Records the area with the system audio of `output`; the movie and its first frame's host time.
    std::optional<std::pair<QString, double>> startRecording(ScreenCaptureService& service)
    {
        CaptureStartRequest request;
        request.source = CaptureSource::ofArea(ScreenDisplay{0, QStringLiteral("screen"), {0, 0, 1920, 1080}, true}, kArea);
        request.framesPerSecond = kRate;
        request.captureAudio = true;
        const auto movie = test::startCapture(service, request, &context);
        EXPECT_TRUE(movie) << (movie ? "" : movie.error().message.toStdString());
        const auto origin = movie ? test::waitForFirstFrame(service) : std::nullopt;
        if (!origin)
            return std::nullopt;
        return std::pair(*movie, *origin);
    }

    CaptureStopResult stop(ScreenCaptureService& service) { return test::stopCapture(service, &context); }

    // Spins the event loop until the host clock reaches `hostTime`: the recording's own length.
    static void recordUntil(double hostTime)
    {
        ASSERT_TRUE(test::waitUntil([&] { return hostSeconds() >= hostTime; }, std::chrono::seconds(30)));
    }

    static ScreenCaptureBackend backendPlayingInto(const QString& monitor)
    {
        ScreenCaptureBackend backend = systemScreenCaptureBackend();
        backend.audioDevices = [monitor]() -> Result<AudioDeviceSnapshot> {
            auto devices = readAudioDevices();
            if (devices)
                devices->defaultOutputMonitorID = monitor;  // the output this test plays into
            return devices;
        };
        return backend;
    }
};

TEST_F(ScreenCaptureX11Test, FiveSecondsOfAnAnimatedAreaWithAToneKeepPictureAndSoundTogether)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    const auto output = test::ScopedSoundModule::nullSink();
    ASSERT_TRUE(output && output->isLoaded());
    OnsetListener listener(output->monitorID());
    ASSERT_TRUE(listener.isListening());
    // A new sink takes a while before its monitor delivers; the recording starts once it does.
    ASSERT_TRUE(test::waitUntil([&] { return listener.buffers() > 0; }, std::chrono::seconds(20)));

    test::ScreenAnimation animation(kAnimation, kRate);
    test::TestWindow marker(kMarker, test::red);
    ASSERT_TRUE(animation.isReady() && marker.isReady());
    ASSERT_TRUE(test::waitUntil([&] { return animation.framesPainted() > 5; }));

    ScreenCaptureService service(backendPlayingInto(output->monitorID()));
    const auto recording = startRecording(service);
    ASSERT_TRUE(recording);
    const auto& [movie, origin] = *recording;

    // Half way: the marker lights up and the tone begins, each noted on the host clock.
    recordUntil(origin + 2.5);
    const double lightingFrom = hostSeconds();
    marker.fill(test::white);
    const double lit = hostSeconds();
    std::optional<test::TonePlayer> tone;
    tone.emplace(output->name(), 440, 0.5);
    ASSERT_TRUE(test::waitUntil([&] { return listener.onset().has_value(); }));
    recordUntil(origin + 5.0);
    const double stopping = hostSeconds();
    const CaptureStopResult stopped = stop(service);
    const double stoppedAt = hostSeconds();
    ASSERT_EQ(stopped.movieURL, movie);
    EXPECT_FALSE(stopped.failure);
    const CaptureDropCounts drops = service.lastDropCounts();
    EXPECT_EQ(drops.droppedSystemAudio + drops.droppedMic + drops.micTimelineGaps, 0);
    EXPECT_EQ(service.lastRecordingSessionStartHostPTS(), origin);

    const auto info = MovieAsset::probe(movie);
    ASSERT_TRUE(info);
    const auto video = info->firstVideoTrack();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->naturalSize, kArea.size()) << "one pixel per point";

    const auto pictures = recordedPictures(movie);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(std::int64_t(pictures.size()), service.writerState()->framesAppended()) << "every frame grabbed is in the movie";
    // As long as the recording ran, by the host clock the recording itself reads.
    EXPECT_GE(pictures.back().time, stopping - origin - 0.25);
    EXPECT_LE(pictures.back().time, stoppedAt - origin);
    EXPECT_LE(double(pictures.size()), (stoppedAt - origin) * kRate + 2) << "one picture a tick at most";
    std::int64_t ticksMissed = 0;
    std::optional<double> markerTime;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (i > 0) {
            ASSERT_GT(pictures[i].time, pictures[i - 1].time) << "frame " << i;
            // A busy machine may make the grabber miss a tick now and then.
            ticksMissed += std::llround((pictures[i].time - pictures[i - 1].time) * kRate) - 1;
            if (pictures[i].counter >= 0 && pictures[i - 1].counter >= 0) {
                EXPECT_GE(pictures[i].counter, pictures[i - 1].counter) << "frame " << i;
            }
        }
        if (pictures[i].markerLit && !markerTime)
            markerTime = pictures[i].time;
    }
    // How many ticks a busy machine makes the grabber miss is the capture benchmark's to measure;
    // here every tick missed must be counted as dropped (below), never lost silently.
    RecordProperty("ticksMissed", std::to_string(ticksMissed));
    // Every tick missed is counted as a dropped frame: with the pictures, one for every tick up to the
    // last picture at least, and no more than ticks until the stop (ticks missed after the last
    // picture count too).
    // A take whose encoder fell behind went on at half the rate for a while: the ticks that left out
    // on purpose (the take says so) are accounted for too.
    const std::int64_t leftOut = test::emptyTicks(movie, kRate) - test::emptyTicks(movie, kRate, drops.reducedFrameRateSpans);
    const double accounted = double(pictures.size() + drops.droppedVideoFrames + leftOut);
    EXPECT_GE(accounted, std::floor(pictures.back().time * kRate) + 1 - 2.0);
    EXPECT_LE(accounted, std::floor((stoppedAt - origin) * kRate) + 1 + 2.0);
    EXPECT_NEAR(video->nominalFrameRate, kRate * double(pictures.size()) / accounted, 0.5);
    ASSERT_TRUE(markerTime);
    EXPECT_GE(*markerTime, lightingFrom - origin - 1.0 / kRate);
    EXPECT_LE(*markerTime, lit - origin + 1.0 / 30) << "the picture keeps to the host clock";

    const auto sound = test::soundSpan(movie, 0, 0.1f);
    ASSERT_TRUE(sound);
    EXPECT_NEAR(sound->start, *listener.onset() - origin, 1.0 / 30) << "the sound keeps to the host clock";
    EXPECT_NEAR(sound->end, pictures.back().time, 0.1);
    EXPECT_NEAR(test::recordedToneFrequency(movie, 0, sound->start + 0.2, sound->end - 0.2), 440, 30);
}

// A take started as the user starts one, from the recorder, over an animation whose number is its
// clock's tick and with a tone already playing: the movie's first picture shows the screen at the
// press, not once the movie and its encoders are made, and its sound runs from the first picture.
TEST_F(ScreenCaptureX11Test, ATakeFromTheRecorderStartsWithThePictureAndTheSoundOfThePress)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    ASSERT_NO_FATAL_FAILURE(playToneAndAnimate());
    const auto& output = scene->output;
    const auto& animation = *scene->animation;

    AppSettings settings(UserDefaults::standard());
    settings.projectDirectory = tempHome.path("Projects");
    settings.quickExportFrameRate = QuickExportFrameRate::fps60;
    RecordingServices services = makeRecordingServices(UserDefaults::standard(), settings);
    services.capture = std::make_unique<ScreenCaptureService>(backendPlayingInto(output->monitorID()), services.timeline);
    services.freeSpace = [](const QString&) { return std::int64_t{1} << 40; };
    auto manager = RecordingManager::create(std::move(services), settings);
    manager->captureAudio = true;
    manager->selectedSource = CaptureSource::ofArea(ScreenDisplay{0, QStringLiteral("screen"), {0, 0, 1920, 1080}, true}, kArea);

    const std::int64_t tickAtPress = animation.tickNow();
    bool started = false;
    manager->startRecording([&] { started = true; });
    ASSERT_TRUE(test::waitUntil([&] { return started; }, std::chrono::seconds(30)));
    ASSERT_EQ(manager->status(), RecordingStatus::recording) << manager->errorMessage().value_or(QString()).toStdString();
    recordUntil(hostSeconds() + 1.0);
    bool stopped = false;
    manager->stopRecording([&] { stopped = true; });
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }, std::chrono::seconds(30)));
    ASSERT_TRUE(manager->currentProject()) << manager->errorMessage().value_or(QString()).toStdString();
    const QString movie = manager->currentProject()->filePath("recording.mov");

    const auto pictures = recordedPictures(movie);
    ASSERT_FALSE(pictures.empty());
    ASSERT_GE(pictures.front().counter, 0) << "the first picture's number can be read";
    const double pressToPicture = double(pictures.front().counter - tickAtPress) / kRate;
    RecordProperty("pressToFirstPicture", std::to_string(pressToPicture));
    // The recorder's own steps before the grab (the sound server's sources, opening the sound and
    // its first fragment) and the grab's own latency, in a sanitizer build on a shared machine; the
    // movie and its encoders, the slow part, come after.
    EXPECT_LE(pressToPicture, 0.6) << "the first picture shows the screen at the press";
    EXPECT_GE(pressToPicture, -1.0 / kRate);
    const auto sound = test::soundSpan(movie, 0, 0.1f);
    ASSERT_TRUE(sound);
    // Within one frame of the sound's encoder (1,024 samples).
    EXPECT_LE(sound->start, 1.0 / kRate + 1024.0 / 48000) << "the sound runs from the first picture";
}

// A take from the record key over an animation whose number changes every tick: the movie follows
// the screen from its first picture to the stop, new pictures all the way, not one picture held.
TEST_F(ScreenCaptureX11Test, ATakeFromTheRecordKeyFollowsTheChangingScreenToTheStop)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    test::ScreenAnimation animation(kAnimation, kRate);
    ASSERT_TRUE(animation.isReady());
    ASSERT_TRUE(test::waitUntil([&] { return animation.framesPainted() > 5; }));

    AppSettings settings(UserDefaults::standard());
    settings.projectDirectory = tempHome.path("Projects");
    settings.quickExportFrameRate = QuickExportFrameRate::fps60;
    RecordingServices services = makeRecordingServices(UserDefaults::standard(), settings);
    services.capture = std::make_unique<ScreenCaptureService>(systemScreenCaptureBackend(), services.timeline);
    services.freeSpace = [](const QString&) { return std::int64_t{1} << 40; };
    auto manager = RecordingManager::create(std::move(services), settings);
    manager->selectedSource = CaptureSource::ofArea(ScreenDisplay{0, QStringLiteral("screen"), {0, 0, 1920, 1080}, true}, kArea);

    bool started = false;
    manager->toggleRecording([&] { started = true; });
    ASSERT_TRUE(test::waitUntil([&] { return started; }, std::chrono::seconds(30)));
    ASSERT_EQ(manager->status(), RecordingStatus::recording) << manager->errorMessage().value_or(QString()).toStdString();
    recordUntil(hostSeconds() + 2.0);
    const std::int64_t tickAtStop = animation.tickNow();
    bool stopped = false;
    manager->toggleRecording([&] { stopped = true; });
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }, std::chrono::seconds(30)));
    ASSERT_TRUE(manager->currentProject()) << manager->errorMessage().value_or(QString()).toStdString();

    const auto pictures = recordedPictures(manager->currentProject()->filePath("recording.mov"));
    ASSERT_GE(pictures.size(), 2u);
    std::set<int> shown;
    std::set<int> shownInFirstSecond;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_GE(pictures[i].counter, 0) << "frame " << i << " shows no readable number";
        if (i > 0) {
            EXPECT_GE(pictures[i].counter, pictures[i - 1].counter) << "frame " << i;
        }
        shown.insert(pictures[i].counter);
        if (pictures[i].time < pictures.front().time + 1.0)
            shownInFirstSecond.insert(pictures[i].counter);
    }
    RecordProperty("differentPictures", std::to_string(shown.size()) + " of " + std::to_string(pictures.size()));
    RecordProperty("stopToLastPicture", std::to_string(double(pictures.back().counter - tickAtStop) / kRate));
    // The number is the animation's clock: across the movie it runs on as the movie's time does,
    // less what a busy machine holds a paint or a grab back (a quarter of a second here).
    EXPECT_GE(pictures.back().counter - pictures.front().counter,
              std::llround((pictures.back().time - pictures.front().time) * kRate) - kRate / 4)
        << "the movie held its pictures while the screen went on";
    // A held picture shows a handful; a loaded machine still paints and grabs many more.
    EXPECT_GE(shownInFirstSecond.size(), std::size_t(kRate / 4)) << "different pictures in the movie's first second";
    EXPECT_GE(shown.size(), pictures.size() / 3) << "different pictures in the movie";
    // The last picture shows the screen at the stop, give or take a grab held back.
    EXPECT_GE(pictures.back().counter, tickAtStop - kRate / 2) << "the movie's last picture is from well before the stop";
}

TEST_F(ScreenCaptureX11Test, APauseIsCutFromThePictureAndTheSound)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    ASSERT_NO_FATAL_FAILURE(playToneAndAnimate());
    const auto& output = scene->output;

    ScreenCaptureService service(backendPlayingInto(output->monitorID()));
    const auto recording = startRecording(service);
    ASSERT_TRUE(recording);
    const auto& [movie, origin] = *recording;
    // Times are held against what the recording itself noted, so a busy machine that is late to
    // grab, pause, resume or stop does not move them: each step waits for a picture taken after
    // its time to reach the writer.
    const auto writer = service.writerState();
    const auto pictureAfter = [&](double hostTime) {
        return test::waitUntil([&] { return writer->lastPictureEnd().value_or(0) >= hostTime; }, std::chrono::seconds(60));
    };
    // The movie starts at the press, before the start has returned; the pause is counted from then.
    const double started = hostSeconds();
    recordUntil(started + 1.0);
    ASSERT_TRUE(pictureAfter(started + 1.0));
    const double writtenBeforePause = *writer->lastPictureEnd();
    service.pauseCapture();
    const std::optional<double> pausedAt = service.timeline()->pauseStartTime();
    ASSERT_TRUE(pausedAt);
    recordUntil(*pausedAt + 1.0);
    service.resumeCapture();
    const double resumed = hostSeconds();
    const double pauseSpan = resumed - service.timeline()->continuousTime(resumed);
    EXPECT_GT(pauseSpan, 0.9);
    recordUntil(resumed + 1.0);
    ASSERT_TRUE(pictureAfter(hostSeconds()));
    const double writtenBeforeStop = *writer->lastPictureEnd();
    const CaptureStopResult stopped = stop(service);
    const double stoppedAt = hostSeconds();
    ASSERT_EQ(stopped.movieURL, movie);

    const auto pictures = recordedPictures(movie);
    ASSERT_FALSE(pictures.empty());
    constexpr double frame = 1.0 / kRate;
    EXPECT_GE(pictures.back().time + frame, writtenBeforeStop - origin - pauseSpan - 0.002) << "the paused span is gone, nothing more";
    EXPECT_LE(pictures.back().time, stoppedAt - origin - pauseSpan);
    // The animation's number tells the time it was painted: the pause is the one step where the
    // animation ran on by the paused span more than the movie did. Ticks a busy machine made the
    // grabber miss move both alike.
    std::optional<size_t> jump;
    for (size_t i = 1; i < pictures.size(); ++i) {
        ASSERT_GT(pictures[i].time, pictures[i - 1].time);
        if (pictures[i].counter < 0 || pictures[i - 1].counter < 0)
            continue;
        const double ranOn = double(pictures[i].counter - pictures[i - 1].counter) / kRate - (pictures[i].time - pictures[i - 1].time);
        if (ranOn > pauseSpan / 2) {
            EXPECT_FALSE(jump) << "a second jump at " << i;
            jump = i;
            EXPECT_NEAR(ranOn, pauseSpan, 0.15) << "the paused span is gone, nothing more or less, at " << i;
        }
    }
    ASSERT_TRUE(jump) << "the animation moved on during the pause";
    // Kept, the pause would show as a gap that long; elsewhere a busy machine may space the
    // pictures unevenly (the ticks it missed are counted as dropped).
    EXPECT_LT(pictures[*jump].time - pictures[*jump - 1].time, pauseSpan / 2) << "the pause is gone";
    EXPECT_LE(pictures[*jump - 1].time, *pausedAt - origin) << "the last picture before the pause";
    EXPECT_GE(pictures[*jump - 1].time + frame, writtenBeforePause - origin - 0.002);
    const auto sound = test::soundSpan(movie, 0, 0.1f);
    ASSERT_TRUE(sound);
    EXPECT_LT(sound->start, 0.1);
    EXPECT_NEAR(sound->end, pictures.back().time + frame, 0.1);
}

TEST_F(ScreenCaptureX11Test, AKilledRecordingOfTheScreenPlaysToWithinASecondOfTheKill)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    const std::uint32_t seed = test::randomSeed(18'202);
    std::mt19937 random(seed);
    const double killTimes[] = {0.2, 0.6, 1.0, std::uniform_real_distribution<double>(2.0, 4.0)(random)};
    test::ScreenAnimation animation(kAnimation, kRate);
    ASSERT_TRUE(test::waitUntil([&] { return animation.framesPainted() > 5; }));
    CaptureStartRequest request;
    request.source = CaptureSource::ofArea(ScreenDisplay{0, QStringLiteral("screen"), {0, 0, 1920, 1080}, true}, kArea);
    request.framesPerSecond = kRate;
    for (const double killAfter : killTimes) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", killed after " << killAfter << " s");
        const auto killed = test::recordAndKill([] { return new ScreenCaptureService(systemScreenCaptureBackend()); }, request,
                                                killAfter, tempHome.path(QStringLiteral("recording.txt")));
        ASSERT_TRUE(killed);
        // What the recording had been given, not the clock: a busy machine grabs and encodes late.
        const auto pictures = recordedPictures(killed->movie);
        EXPECT_GE(std::int64_t(pictures.size()), killed->framesAppended - (kRate + 2)) << killed->framesAppended << " frames given";
        if (pictures.size() >= 2) {
            ASSERT_TRUE(pictures.front().counter >= 0 && pictures.back().counter >= 0);
            EXPECT_GE(pictures.back().counter - pictures.front().counter,
                      int((pictures.back().time - pictures.front().time) * kRate) - 2)
                << "the animation went on to the end of the movie";
        }
        removeWithoutFollowing(killed->movie);
    }
}

} // namespace
} // namespace kelvara

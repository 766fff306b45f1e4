#include "recording/ScreenCaptureService.h"

#include "CaptureCalls.h"
#include "RecordedMovieProbe.h"
#include "RecordingFakes.h"
#include "SyntheticScreen.h"
#include "model/AppSettings.h"
#include "platform/media/MediaModule.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/system/PartialFile.h"
#include "platform/system/TemporaryFolder.h"
#include "support/CaptureServices.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/Files.h"
#include "support/RandomSeed.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <atomic>
#include <mutex>
#include <condition_variable>
#include <functional>
#include <optional>
#include <random>
#include <thread>

namespace kelvara {
namespace {

struct DelegateRecord : ScreenCaptureServiceDelegate {
    std::vector<CaptureDropCounts> drops;
    std::vector<std::optional<Error>> failures;
    std::vector<QString> warnings;
    std::vector<QString> stops;
    std::vector<Error> sourceEnds;
    void captureServiceDidReportDrops(const CaptureDropCounts& counts) override { drops.push_back(counts); }
    void captureServiceWriterDidFail(const std::optional<Error>& error) override { failures.push_back(error); }
    void captureServiceDidWarnLowDisk(const QString& warning) override { warnings.push_back(warning); }
    void captureServiceMustStopForLowDisk(const QString& message) override { stops.push_back(message); }
    void captureServiceSourceDidEnd(const Error& error) override { sourceEnds.push_back(error); }
};

// Log lines of the current test.
std::vector<QString>& logLines()
{
    static std::vector<QString> lines;
    return lines;
}

class ScreenCaptureServiceTest : public test::TempHomeTest {
protected:
    std::shared_ptr<test::SyntheticScreenProbe> probe = std::make_shared<test::SyntheticScreenProbe>();
    DelegateRecord delegate;
    QObject context;

    // As the program has it by the time a take starts: loaded after the bar's first paint.
    void SetUp() override { ASSERT_TRUE(loadMediaModule()); }

    std::unique_ptr<ScreenCaptureService> makeService(ScreenCaptureBackend backend)
    {
        auto service = std::make_unique<ScreenCaptureService>(std::move(backend));
        service->setDelegate(&delegate);
        return service;
    }
    std::unique_ptr<ScreenCaptureService> makeService() { return makeService(test::syntheticBackend(probe)); }

    // The stand-in screen's pictures with the given output's sound, as the system audio.
    std::unique_ptr<ScreenCaptureService> makeServiceHearing(const test::ScopedSoundModule& output)
    {
        auto backend = test::syntheticBackend(probe);
        backend.audioDevices = [monitor = output.monitorID()]() -> Result<AudioDeviceSnapshot> {
            auto devices = readAudioDevices();
            if (devices)
                devices->defaultOutputMonitorID = monitor;
            return devices;
        };
        return makeService(backend);
    }

    static CaptureStartRequest displayRequestWithSound(int framesPerSecond)
    {
        CaptureStartRequest request;
        request.source = CaptureSource::ofDisplay(ScreenDisplay{1, QStringLiteral("screen"), {0, 0, 1920, 1080}, true});
        request.framesPerSecond = framesPerSecond;
        request.captureAudio = true;
        return request;
    }

    static CaptureStartRequest areaRequest(int framesPerSecond = 30)
    {
        CaptureStartRequest request;
        request.source = CaptureSource::ofArea(ScreenDisplay{1, QStringLiteral("screen"), {0, 0, 1920, 1080}, true}, {100, 200, 320, 240});
        request.framesPerSecond = framesPerSecond;
        return request;
    }

    Result<QString> start(ScreenCaptureService& service, const CaptureStartRequest& request)
    {
        return test::startCapture(service, request, &context);
    }
    CaptureStopResult stop(ScreenCaptureService& service) { return test::stopCapture(service, &context); }
    std::optional<QString> cancel(ScreenCaptureService& service) { return test::cancelCapture(service, &context); }

    // Waits until the movie has started and `frames` more pictures have been delivered.
    void recordFrames(ScreenCaptureService& service, std::int64_t frames)
    {
        ASSERT_TRUE(test::waitForFirstFrame(service));
        const std::int64_t from = probe->delivered;
        ASSERT_TRUE(test::waitUntil([&] { return probe->delivered >= from + frames; }));
    }
};

TEST_F(ScreenCaptureServiceTest, TheWindowListKeepsOnlyOnScreenWindowsLargerThanFiftyPixels)
{
    auto backend = test::syntheticBackend(probe);
    backend.fetchContent = [] {
        ScreenContent content;
        content.displays = {ScreenDisplay{7, QStringLiteral("HDMI-1"), {0, 0, 1920, 1080}, true}};
        const auto window = [](std::uint32_t id, int width, int height, bool onScreen) {
            return ScreenWindow{id, QStringLiteral("w"), QStringLiteral("app"), 1, {10, 10, width, height}, onScreen};
        };
        content.windows = {window(1, 51, 51, true), window(2, 50, 400, true), window(3, 400, 50, true), window(4, 800, 600, false),
                           window(5, 800, 600, true)};
        return Result<ScreenContent>(content);
    };
    auto service = makeService(backend);
    std::optional<Status> done;
    service->refreshContent(&context, [&](Status status) { done = status; });
    ASSERT_TRUE(test::waitUntil([&] { return done.has_value(); }));
    ASSERT_TRUE(*done);
    ASSERT_EQ(service->availableDisplays().size(), 1u);
    std::vector<std::uint32_t> ids;
    for (const auto& window : service->availableWindows())
        ids.push_back(window.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 5}));

    // A failed reading leaves both lists as they were.
    auto failing = makeService();
    done.reset();
    failing->refreshContent(&context, [&](Status status) { done = status; });
    ASSERT_TRUE(test::waitUntil([&] { return done.has_value(); }));
    EXPECT_FALSE(*done);
    EXPECT_TRUE(done->error().is(ErrorKind::notFound));
}

TEST_F(ScreenCaptureServiceTest, StopAndCancelHandBackTheMovieOnceAndNothingWithoutARecording)
{
    auto service = makeService();
    const CaptureStopResult idle = stop(*service);
    EXPECT_FALSE(idle.movieURL);
    EXPECT_FALSE(idle.failure);

    const auto first = start(*service, areaRequest());
    ASSERT_TRUE(first) << first.error().message.toStdString();
    EXPECT_TRUE(service->isRecording());
    const auto refused = start(*service, areaRequest());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::invalidArgument));
    recordFrames(*service, 3);

    EXPECT_EQ(cancel(*service), *first);
    EXPECT_FALSE(service->isRecording());
    EXPECT_FALSE(service->outputURL());
    EXPECT_TRUE(QFileInfo::exists(*first)) << "the abandoned movie is the caller's to delete";
    EXPECT_EQ(cancel(*service), std::nullopt);
    EXPECT_FALSE(stop(*service).movieURL);

    const auto second = start(*service, areaRequest());
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first) << "a start in the same second never takes the earlier movie's file";
    recordFrames(*service, 3);
    const CaptureStopResult stopped = stop(*service);
    EXPECT_EQ(stopped.movieURL, *second);
    EXPECT_FALSE(stopped.failure);
    EXPECT_TRUE(service->lastRecordingSessionStartHostPTS());
    EXPECT_EQ(service->outputURL(), *second);
    EXPECT_EQ(service->estimatedBytesPerSecond(), 0);
    EXPECT_FALSE(stop(*service).movieURL) << "a second stop has nothing to hand back";
    EXPECT_EQ(probe->running, 0);
}

// The service carries out what it is told, when it is told: a stop or cancel asked for during a
// start finds nothing running and leaves the start alone. Whoever started the take keeps the
// request and asks again once the start has completed.
TEST_F(ScreenCaptureServiceTest, AStopOrCancelWhileStartingIsLeftToWhoeverStartedTheTake)
{
    auto service = makeService();
    for (const bool cancelling : {false, true}) {
        SCOPED_TRACE(cancelling);
        std::optional<Result<QString>> started;
        std::optional<std::optional<QString>> ended;
        service->startCapture(areaRequest(), &context, [&](Result<QString> movie) { started = movie; });
        if (cancelling)
            service->cancelCapture(&context, [&](std::optional<QString> movie) { ended = movie; });
        else
            service->stopCapture(&context, [&](CaptureStopResult result) { ended = result.movieURL; });
        ASSERT_TRUE(ended.has_value()) << "answered at once";
        EXPECT_EQ(*ended, std::nullopt) << "nothing was running to hand back";
        ASSERT_TRUE(test::waitUntil([&] { return started.has_value(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(*started) << started->error().message.toStdString();
        EXPECT_TRUE(service->isRecording()) << "the start went on";
        recordFrames(*service, 3);
        if (cancelling) {
            EXPECT_EQ(cancel(*service), started->value());
        } else {
            const CaptureStopResult stopped = stop(*service);
            EXPECT_EQ(stopped.movieURL, started->value());
            EXPECT_FALSE(stopped.failure);
        }
        EXPECT_FALSE(service->isRecording());
        EXPECT_EQ(probe->running, 0);
    }
    EXPECT_TRUE(start(*service, areaRequest())) << "idle again";
}

// The start held up after the grab has begun, where a loaded machine is slow (making the movie and
// its encoders; here the reading of the machine's load made with them): the take's time zero is
// still the press, and the pictures grabbed meanwhile are in the movie.
TEST_F(ScreenCaptureServiceTest, AHeldUpStartStillStartsTheMovieAtThePress)
{
    constexpr int rate = 30;
    for (const int heldFor : {8, 45}) {
        SCOPED_TRACE(testing::Message() << heldFor << " pictures grabbed while the start is held");
        auto gate = std::make_shared<test::StartGate>();
        gate->hold();
        auto backend = test::syntheticBackend(probe);
        backend.systemLoad = nullptr;
        test::StartGate::place(gate, backend);
        auto service = makeService(backend);
        // A failed check still lets the service's queue go on.
        const std::unique_ptr<test::StartGate, void (*)(test::StartGate*)> releaseOnExit(gate.get(),
                                                                                        [](test::StartGate* g) { g->release(); });
        const CaptureStartRequest request = areaRequest(rate);
        const std::int64_t deliveredBefore = probe->delivered;
        const double pressed = hostSeconds();
        std::optional<Result<QString>> started;
        service->startCapture(request, &context, [&](Result<QString> movie) { started = movie; });
        ASSERT_TRUE(test::waitUntil([&] { return gate->held > 0 && probe->delivered >= deliveredBefore + heldFor; }));
        const double released = hostSeconds();
        gate->release();
        ASSERT_TRUE(test::waitUntil([&] { return started.has_value(); }));
        ASSERT_TRUE(*started) << started->error().message.toStdString();
        recordFrames(*service, 10);
        ASSERT_FALSE(stop(*service).failure);

        const std::optional<double> first = service->lastRecordingSessionStartHostPTS();
        ASSERT_TRUE(first);
        EXPECT_LT(*first - pressed, 0.3) << "press to first picture";
        const auto frames = test::recordedFrames(started->value());
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().number, 0) << "the first picture grabbed for the take";
        EXPECT_GE(frames.back().time, released - *first) << "the movie runs from the press to the stop";
        EXPECT_EQ(service->lastDropCounts().droppedVideoFrames, test::emptyTicks(started->value(), rate));
    }
}

TEST_F(ScreenCaptureServiceTest, AMovieTakesTheSourceSizeAndTheSettingsRateAndLosesThePause)
{
    AppSettings::shared().quickExportFrameRate = QuickExportFrameRate::fps30;
    auto service = makeService();
    const auto movie = start(*service, areaRequest(0));
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    {
        std::lock_guard lock(probe->mutex);
        EXPECT_EQ(probe->lastSettings.framesPerSecond, 30);
        EXPECT_EQ(probe->lastSettings.target.kind, ScreenGrabTarget::Kind::area);
        EXPECT_EQ(probe->lastSettings.target.rect, QRect(100, 200, 320, 240));
    }
    EXPECT_EQ(service->framesPerSecond(), 30);
    EXPECT_EQ(service->estimatedBytesPerSecond(), bytesPerSecondEstimate(320, 240, 30));
    EXPECT_FALSE(service->lastRecordingCapturedMicrophone());
    EXPECT_FALSE(service->lastMicrophoneError());

    recordFrames(*service, 15);
    service->pauseCapture();
    const std::int64_t pausedAt = probe->delivered;
    ASSERT_TRUE(test::waitUntil([&] { return probe->delivered >= pausedAt + 12; }));
    service->resumeCapture();
    const std::int64_t resumedAt = probe->delivered;
    ASSERT_TRUE(test::waitUntil([&] { return probe->delivered >= resumedAt + 15; }));
    const CaptureStopResult stopped = stop(*service);
    ASSERT_EQ(stopped.movieURL, *movie);
    // Nothing lost but what a busy machine leaves without a picture; the pause is no loss.
    CaptureDropCounts drops = service->lastDropCounts();
    EXPECT_LE(drops.droppedVideoFrames, test::emptyTicks(*movie, 30));
    drops.droppedVideoFrames = 0;
    drops.picturesEncoderLost = 0;
    // How busy the machine was is measured, not lost.
    drops.processorBusy.reset();
    drops.diskStalled.reset();
    EXPECT_EQ(drops, CaptureDropCounts{});

    const auto info = MovieAsset::probe(*movie);
    ASSERT_TRUE(info);
    const auto video = info->firstVideoTrack();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codec, QStringLiteral("h264"));
    EXPECT_EQ(video->naturalSize, QSize(320, 240));
    // The stop says how long the finished movie is, for what is fitted to it (automatic zooms).
    ASSERT_TRUE(info->duration);
    EXPECT_EQ(stopped.movieLength, info->duration);

    const auto frames = test::recordedFrames(*movie);
    ASSERT_GE(frames.size(), 30u);
    EXPECT_EQ(frames.front().time, 0.0);
    int jumps = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        ASSERT_GT(frames[i].time, frames[i - 1].time) << "frame " << i;
        ASSERT_TRUE(frames[i].number && frames[i - 1].number);
        if (*frames[i].number - *frames[i - 1].number > 1) {
            ++jumps;
            EXPECT_GE(*frames[i].number - *frames[i - 1].number, 10) << "the pictures of the pause are left out";
            // The pause lasted twelve pictures or more (0.4 s at least); kept, it would show as a gap
            // that long. Elsewhere a busy machine may space the pictures unevenly.
            EXPECT_LT(frames[i].time - frames[i - 1].time, 0.3) << "the pause stays in the movie at frame " << i;
        }
    }
    EXPECT_EQ(jumps, 1);
}

TEST_F(ScreenCaptureServiceTest, AFailedWriterEndsTheCaptureOnceKeepsTheMovieAndTheStopSaysWhy)
{
    probe->noise = true;
    auto service = makeService();
    Result<QString> movie = Error(QString());
    {
        test::ScopedFileSizeLimit limit(3 * 1024 * 1024);
        ASSERT_TRUE(limit.isInForce());
        movie = start(*service, areaRequest());
        ASSERT_TRUE(movie) << movie.error().message.toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return !delegate.failures.empty(); }, std::chrono::seconds(20)));
        // The capture stops at once; the recording stays until the owner stops it.
        EXPECT_TRUE(test::waitUntil([&] { return probe->running == 0; }));
        EXPECT_TRUE(service->isRecording());
    }
    const CaptureStopResult stopped = stop(*service);
    ASSERT_EQ(delegate.failures.size(), 1u);
    ASSERT_TRUE(delegate.failures[0]);
    EXPECT_TRUE(delegate.failures[0]->is(ErrorKind::ioFailed));
    EXPECT_EQ(stopped.movieURL, *movie);
    ASSERT_TRUE(stopped.failure) << "a broken movie is never handed on as a good one";
    EXPECT_TRUE(stopped.failure->is(ErrorKind::ioFailed));
    EXPECT_FALSE(service->isRecording());

    // What was written before the failure plays.
    ASSERT_TRUE(QFileInfo::exists(*movie));
    EXPECT_FALSE(test::recordedFrames(*movie).empty());

    // The service is idle again: the next recording starts and ends cleanly.
    probe->noise = false;
    const auto next = start(*service, areaRequest());
    ASSERT_TRUE(next);
    recordFrames(*service, 3);
    const CaptureStopResult clean = stop(*service);
    EXPECT_FALSE(clean.failure);
    EXPECT_EQ(delegate.failures.size(), 1u);
}

// The take's folder fills at once, as when another program writes a large file there: the
// pictures grabbed after that, until the take stops, cannot be written, while its sound may run
// on. The stop names the span the movie has pictures for, and the span grabbed after them that
// could not be written.
TEST_F(ScreenCaptureServiceTest, ADiskThatFillsAtOnceNamesTheSpanWithPicturesAndTheSpanLost)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    constexpr int rate = 60;
    const auto folder = privateTemporaryDirectory();
    ASSERT_TRUE(folder);
    const test::SmallDisk disk(*folder, std::int64_t(96) << 20);
    ASSERT_TRUE(disk.mounted()) << disk.error().toStdString();
    const auto output = test::ScopedSoundModule::nullSink();
    ASSERT_TRUE(output && output->isLoaded());
    test::TonePlayer music(output->name(), 440, 0.5);

    probe->noise = true;
    auto service = makeServiceHearing(*output);
    const auto movie = start(*service, displayRequestWithSound(rate));
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(service->lastRecordingCapturedSystemAudio());
    recordFrames(*service, 2 * rate);
    const double filledAt = hostSeconds();
    disk.fill();
    ASSERT_TRUE(test::waitUntil([&] { return !delegate.failures.empty(); }, std::chrono::seconds(20)));
    const CaptureStopResult stopped = stop(*service);
    ASSERT_TRUE(stopped.failure);
    ASSERT_EQ(stopped.movieURL, *movie);
    ASSERT_TRUE(stopped.movieLength);
    const auto origin = service->lastRecordingSessionStartHostPTS();
    ASSERT_TRUE(origin);

    const auto frames = test::recordedFrames(*movie);
    ASSERT_FALSE(frames.empty());
    const double pictures = frames.back().time + 1.0 / rate;
    EXPECT_NEAR(*stopped.movieLength, pictures, 1.0 / rate + 0.005) << "the kept length is the span with pictures";
    // Every picture grabbed until the disk filled is either in the movie or named as lost.
    const double lost = service->lastDropCounts().unwrittenSeconds;
    EXPECT_GE(*stopped.movieLength + lost, filledAt - *origin - 1.0 / rate)
        << *stopped.movieLength << " s kept, " << lost << " s lost, filled at " << filledAt - *origin << " s";
    EXPECT_GE(lost, 0.0);
    EXPECT_TRUE(music.isPlaying());
}

// The take's folder fills at once, with pictures and sound still in the encoder and in the
// fragment being made: room kept from the start takes them, so the movie's pictures run to the
// moment the disk filled, and what the writer kept for it is gone with the take.
TEST_F(ScreenCaptureServiceTest, ADiskThatFillsAtOnceStillWritesWhatWasGrabbedUntilThen)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    constexpr int rate = 60;
    const auto folder = privateTemporaryDirectory();
    ASSERT_TRUE(folder);
    const auto output = test::ScopedSoundModule::nullSink();
    ASSERT_TRUE(output && output->isLoaded());
    test::TonePlayer music(output->name(), 440, 0.5);
    // A screen as it mostly is, and one the encoder is slow with (more of the take in it at once).
    for (const bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "noise" : "plain");
        const test::SmallDisk disk(*folder, std::int64_t(96) << 20);
        ASSERT_TRUE(disk.mounted()) << disk.error().toStdString();
        delegate.failures.clear();
        probe->noise = noise;
        auto service = makeServiceHearing(*output);
        const auto movie = start(*service, displayRequestWithSound(rate));
        ASSERT_TRUE(movie) << movie.error().message.toStdString();
        recordFrames(*service, rate + rate / 2);
        const double filledAt = hostSeconds();
        disk.fill();
        ASSERT_TRUE(test::waitUntil([&] { return !delegate.failures.empty(); }, std::chrono::seconds(20)));
        const CaptureStopResult stopped = stop(*service);
        ASSERT_TRUE(stopped.failure);
        EXPECT_TRUE(stopped.failure->is(ErrorKind::ioFailed));
        EXPECT_TRUE(stopped.failure->message.contains(QStringLiteral("No space left"))) << stopped.failure->message.toStdString();
        ASSERT_EQ(stopped.movieURL, *movie);
        const auto origin = service->lastRecordingSessionStartHostPTS();
        ASSERT_TRUE(origin);

        const auto frames = test::recordedFrames(*movie);
        ASSERT_FALSE(frames.empty());
        const double filled = filledAt - *origin;
        // Within the step of a take written at half its rate, and the grab's own lateness.
        EXPECT_GE(frames.back().time + 1.0 / rate, filled - 3.0 / rate)
            << "the last picture is at " << frames.back().time << " s, the disk filled at " << filled << " s";
        ASSERT_TRUE(stopped.movieLength);
        EXPECT_GE(*stopped.movieLength, filled - 3.0 / rate);
        // Only the movie and the filler are left in the folder.
        EXPECT_EQ(QDir(*folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 2)
            << QDir(*folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).join(u' ').toStdString();
        QFile::remove(*movie);
    }
    EXPECT_TRUE(music.isPlaying());
}

TEST_F(ScreenCaptureServiceTest, LowDiskWarnsBelowTwoMinutesAndAsksToStopBelowTheFloor)
{
    const std::int64_t rate = bytesPerSecondEstimate(320, 240, 30);
    auto service = makeService();
    probe->freeSpace = 120 * rate;
    ASSERT_TRUE(start(*service, areaRequest()));
    ASSERT_EQ(service->estimatedBytesPerSecond(), rate);

    const auto readsFromNow = [&](int count) {
        const int from = probe->freeSpaceReads;
        return test::waitUntil([&] { return probe->freeSpaceReads >= from + count; });
    };
    struct Phase {
        std::int64_t freeBytes;
        bool warns;
    };
    // No reading, and exactly two minutes' worth, say nothing.
    for (const Phase phase : {Phase{0, false}, Phase{120 * rate, false}, Phase{120 * rate - 1, true}, Phase{15 * rate, true}}) {
        SCOPED_TRACE(phase.freeBytes);
        delegate.warnings.clear();
        probe->freeSpace = phase.freeBytes;
        ASSERT_TRUE(readsFromNow(8));
        test::drainEvents();
        if (phase.warns) {
            ASSERT_FALSE(delegate.warnings.empty());
            EXPECT_EQ(delegate.warnings.back(), ScreenCaptureService::lowDiskWarningText(phase.freeBytes));
        } else {
            EXPECT_TRUE(delegate.warnings.empty());
        }
        EXPECT_TRUE(delegate.stops.empty());
    }
    EXPECT_EQ(ScreenCaptureService::lowDiskWarningText(120 * rate - 1),
              QStringLiteral("Low disk space — only 7.9 MB free on the output volume. Recording continues; consider stopping soon."));

    probe->freeSpace = 15 * rate - 1;
    ASSERT_TRUE(test::waitUntil([&] { return !delegate.stops.empty(); }));
    EXPECT_EQ(delegate.stops.front(), ScreenCaptureService::lowDiskStopText(15 * rate - 1));
    // The monitor has done its part: it reads no more.
    const int reads = probe->freeSpaceReads;
    ASSERT_TRUE(test::waitForBackgroundWork());
    EXPECT_LE(probe->freeSpaceReads, reads + 1);
    EXPECT_EQ(delegate.stops.size(), 1u);
    const CaptureStopResult stopped = stop(*service);
    EXPECT_TRUE(stopped.movieURL);
    EXPECT_FALSE(stopped.failure);
}

void recordLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    logLines().push_back(message);
}

TEST_F(ScreenCaptureServiceTest, DropsAreSummedUpForTheDelegateAndInOneLogLineWithOrWithoutADelegate)
{
    for (const bool withDelegate : {true, false}) {
        SCOPED_TRACE(withDelegate);
        logLines().clear();
        delegate.drops.clear();
        probe->extraWidth = 0;
        auto service = makeService();
        if (!withDelegate)
            service->setDelegate(nullptr);
        ASSERT_TRUE(start(*service, areaRequest()));
        recordFrames(*service, 3);
        probe->extraWidth = 2;  // pictures that no longer fit the movie
        // One picture may have been made at the old width just before the change. A loaded
        // machine hands pictures over in bursts that share a tick, so wait for the ticks too.
        const std::int64_t from = probe->delivered;
        const double changedAt = hostSeconds();
        ASSERT_TRUE(test::waitUntil([&] { return probe->delivered >= from + 5 && hostSeconds() - changedAt >= 10.0 / 30; }));
        const QtMessageHandler previous = qInstallMessageHandler(recordLog);
        const CaptureStopResult stopped = stop(*service);
        qInstallMessageHandler(previous);
        EXPECT_FALSE(stopped.failure);
        const CaptureDropCounts counts = service->lastDropCounts();
        EXPECT_GE(counts.droppedVideoFrames, 4);
        EXPECT_EQ(delegate.drops, withDelegate ? std::vector<CaptureDropCounts>{counts} : std::vector<CaptureDropCounts>{});
        const QString line = QStringLiteral("[ScreenCapture] Drop summary — video: %1, sysAudio: 0, mic: 0").arg(counts.droppedVideoFrames);
        EXPECT_EQ(std::count(logLines().begin(), logLines().end(), line), 1);
    }
}

// Whatever leaves a tick of the take's rate without a picture, the take's dropped frames are the
// ticks its movie has no picture for: here a source that leaves every third tick empty without
// knowing it.
TEST_F(ScreenCaptureServiceTest, TheDroppedFramesAreTheTicksTheMovieHasNoPictureFor)
{
    constexpr int rate = 30;
    probe->skipEvery = 3;
    auto service = makeService();
    const auto movie = start(*service, areaRequest(rate));
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    recordFrames(*service, 20);
    ASSERT_FALSE(stop(*service).failure);
    const std::int64_t empty = test::emptyTicks(*movie, rate);
    EXPECT_GE(empty, 8) << "every third tick left empty";
    EXPECT_EQ(service->lastDropCounts().droppedVideoFrames, empty);
    ASSERT_EQ(delegate.drops.size(), 1u);
    EXPECT_EQ(delegate.drops.front().droppedVideoFrames, empty);
    const auto warnings = service->lastRecordingWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), ScreenCaptureService::missedFramesText(empty)), warnings.end());

    // The next recording counts its own.
    probe->skipEvery = 0;
    const auto next = start(*service, areaRequest(rate));
    ASSERT_TRUE(next);
    recordFrames(*service, 20);
    ASSERT_FALSE(stop(*service).failure);
    EXPECT_EQ(service->lastDropCounts().droppedVideoFrames, test::emptyTicks(*next, rate));
}

TEST_F(ScreenCaptureServiceTest, WhereTheRecordedWindowLayIsHandedOnInMovieTime)
{
    auto service = makeService();
    CaptureStartRequest request = areaRequest();
    request.source = CaptureSource::ofWindow(ScreenWindow{7, QStringLiteral("w"), QStringLiteral("app"), 1, {0, 0, 320, 240}, true});
    ASSERT_TRUE(start(*service, request));
    const auto origin = test::waitForFirstFrame(*service);
    ASSERT_TRUE(origin);
    {
        std::lock_guard lock(probe->mutex);
        probe->placements = {{*origin, QRect(0, 0, 320, 240)}, {*origin + 0.5, QRect(300, 200, 320, 240)}};
    }
    recordFrames(*service, 3);
    stop(*service);
    const auto placements = service->lastRecordingWindowPlacements();
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_NEAR(placements[0].time, 0.0, 1e-9);
    EXPECT_NEAR(placements[1].time, 0.5, 1e-9);
    EXPECT_EQ(placements[1].rect, QRect(300, 200, 320, 240));

    // The next recording starts without any.
    {
        std::lock_guard lock(probe->mutex);
        probe->placements.clear();
    }
    ASSERT_TRUE(start(*service, request));
    EXPECT_TRUE(service->lastRecordingWindowPlacements().empty());
    stop(*service);
}

TEST_F(ScreenCaptureServiceTest, SystemAudioWithNoOutputToRecordRecordsTheScreenAndSaysWhy)
{
    struct Case {
        const char* name;
        std::function<Result<AudioDeviceSnapshot>()> devices;
    };
    const std::vector<Case> cases = {
        {"no sound server", [] { return Result<AudioDeviceSnapshot>(Error(ErrorKind::notFound, QStringLiteral("No sound server."))); }},
        {"no default output", [] { return Result<AudioDeviceSnapshot>(AudioDeviceSnapshot{}); }},
        {"an output that cannot be tapped", [] {
             AudioDeviceSnapshot snapshot;
             snapshot.defaultOutputMonitorID = QStringLiteral("kelvara_no_such_monitor");
             return Result<AudioDeviceSnapshot>(snapshot);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenCaptureBackend backend = test::syntheticBackend(probe);
        backend.audioDevices = c.devices;
        auto service = makeService(std::move(backend));
        CaptureStartRequest request = areaRequest();
        request.captureAudio = true;
        const auto movie = start(*service, request);
        ASSERT_TRUE(movie) << movie.error().message.toStdString();
        EXPECT_FALSE(service->lastRecordingCapturedSystemAudio());
        const auto warnings = service->lastRecordingWarnings();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings.front().startsWith(ScreenCaptureService::systemAudioMissingText({}))) << warnings.front().toStdString();
        recordFrames(*service, 3);
        const CaptureStopResult stopped = stop(*service);
        const auto info = MovieAsset::probe(*stopped.movieURL);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->audioTracks().empty());
    }
}

TEST_F(ScreenCaptureServiceTest, ASourceThatEndsIsReportedOnceAndItsMovieKept)
{
    probe->endAfter = 20;
    auto service = makeService();
    const auto movie = start(*service, areaRequest());
    ASSERT_TRUE(movie);
    ASSERT_TRUE(test::waitUntil([&] { return !delegate.sourceEnds.empty(); }));
    EXPECT_TRUE(delegate.sourceEnds.front().is(ErrorKind::notFound));
    EXPECT_EQ(service->lastRecordingWarnings(), std::vector<QString>{delegate.sourceEnds.front().message});
    const CaptureStopResult stopped = stop(*service);
    EXPECT_EQ(stopped.movieURL, *movie);
    EXPECT_FALSE(stopped.failure) << "the movie itself is sound";
    EXPECT_EQ(delegate.sourceEnds.size(), 1u);
    EXPECT_FALSE(test::recordedFrames(*movie).empty());
}

TEST_F(ScreenCaptureServiceTest, AMissingMicrophoneLeavesTheRecordingWithoutOneAndSaysWhy)
{
    auto service = makeService();
    CaptureStartRequest request = areaRequest();
    ASSERT_TRUE(start(*service, request));
    EXPECT_FALSE(service->lastRecordingCapturedMicrophone());
    EXPECT_FALSE(service->lastMicrophoneError());
    EXPECT_FALSE(service->lastRecordingVoiceIsolation());
    stop(*service);

    // The sound server knows no microphone at all.
    request.captureMic = true;
    const auto movie = start(*service, request);
    ASSERT_TRUE(movie);
    EXPECT_FALSE(service->lastRecordingCapturedMicrophone());
    EXPECT_EQ(service->lastMicrophoneError(), QStringLiteral("no microphone was available."));
    recordFrames(*service, 3);
    const CaptureStopResult stopped = stop(*service);
    const auto info = MovieAsset::probe(*stopped.movieURL);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->audioTracks().empty());
}

TEST_F(ScreenCaptureServiceTest, AMicrophoneThatCannotBeOpenedLeavesTheRecordingWithoutOne)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    auto service = makeService();
    CaptureStartRequest request = areaRequest();
    request.captureMic = true;
    request.microphone = AudioInputDevice{QStringLiteral("kelvara_no_such_source"), QStringLiteral("Imaginary Mic"), false, 48000, 1};
    const auto movie = start(*service, request);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    EXPECT_FALSE(service->lastRecordingCapturedMicrophone());
    EXPECT_EQ(service->lastMicrophoneError(), QStringLiteral("Imaginary Mic couldn't be opened. It may be in use by another app."));
    EXPECT_TRUE(stop(*service).movieURL);
}

TEST_F(ScreenCaptureServiceTest, SystemAudioAndTheMicrophoneGetTracksOfTheirOwnThatLoseThePauseWithThePicture)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    const auto output = test::ScopedSoundModule::nullSink();
    const auto room = test::ScopedSoundModule::nullSink();
    ASSERT_TRUE(output && output->isLoaded() && room && room->isLoaded());
    const auto microphone = test::ScopedSoundModule::microphone(room->monitorID(), QStringLiteral("TestMic"));
    ASSERT_TRUE(microphone && microphone->isLoaded());
    test::TonePlayer music(output->name(), 440, 0.5);
    test::TonePlayer voice(room->name(), 880, 0.5);
    // A new source takes a while to deliver its first sound; the recording starts once both do.
    for (const QString& source : {output->monitorID(), microphone->name()}) {
        std::atomic<bool> heard{false};
        AudioRecordSettings settings;
        settings.deviceID = source;
        auto listening = AudioRecordStream::open(settings, [&](const AudioBuffer& buffer) {
            for (std::int64_t i = 0; i < buffer.frameCount * buffer.channelCount; ++i)
                if (std::abs(buffer.samples[i]) > 0.25f)
                    heard = true;
        });
        ASSERT_TRUE(listening);
        ASSERT_TRUE(test::waitUntil([&] { return heard.load(); }, std::chrono::seconds(20))) << source.toStdString();
    }

    auto service = makeServiceHearing(*output);  // the output this test plays into
    CaptureStartRequest request = areaRequest();
    request.captureAudio = true;
    request.captureMic = true;
    request.microphone = AudioInputDevice{microphone->name(), QStringLiteral("TestMic"), false, 0, 0};
    const auto movie = start(*service, request);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    EXPECT_TRUE(service->lastRecordingCapturedMicrophone());
    EXPECT_FALSE(service->lastMicrophoneError());

    recordFrames(*service, 30);
    service->pauseCapture();
    std::int64_t from = probe->delivered;
    ASSERT_TRUE(test::waitUntil([&] { return probe->delivered >= from + 30; }));
    service->resumeCapture();
    from = probe->delivered;
    ASSERT_TRUE(test::waitUntil([&] { return probe->delivered >= from + 30; }));
    const CaptureStopResult stopped = stop(*service);
    ASSERT_EQ(stopped.movieURL, *movie);
    EXPECT_FALSE(stopped.failure);
    EXPECT_EQ(service->lastDropCounts().droppedSystemAudio, 0);
    EXPECT_EQ(service->lastDropCounts().droppedMic, 0);
    ASSERT_TRUE(music.isPlaying() && voice.isPlaying());

    const auto info = MovieAsset::probe(*movie);
    ASSERT_TRUE(info);
    const auto audio = info->audioTracks();
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].codec, QStringLiteral("aac"));
    EXPECT_EQ(audio[0].sampleRate, 48000);
    EXPECT_EQ(audio[0].channelCount, 2);
    EXPECT_FALSE(audio[0].isMicrophone());
    EXPECT_EQ(audio[1].codec, QStringLiteral("pcm_f32le"));
    EXPECT_TRUE(audio[1].isMicrophone());

    const auto frames = test::recordedFrames(*movie);
    ASSERT_GE(frames.size(), 50u);
    const double end = frames.back().time;
    EXPECT_LT(end, 2.5) << "the pause stays in the picture";
    for (int track : {0, 1}) {
        SCOPED_TRACE(track);
        const auto sound = test::soundSpan(*movie, track);
        ASSERT_TRUE(sound);
        EXPECT_LT(sound->start, 0.1);
        EXPECT_NEAR(sound->end, end, 0.15) << "the pause stays in the sound";
        EXPECT_NEAR(test::recordedToneFrequency(*movie, track, 0.2, end - 0.2), track == 0 ? 440 : 880, 10);
    }
}

TEST_F(ScreenCaptureServiceTest, AKilledRecordingLeavesAMovieThatPlaysToWithinASecondOfTheKill)
{
    constexpr int rate = 60;
    const std::uint32_t seed = test::randomSeed(18'201);
    std::mt19937 random(seed);
    // Early kills (before the first fragment is complete) and one a few seconds in.
    const double killTimes[] = {0.2, 0.6, 1.0, std::uniform_real_distribution<double>(2.0, 4.0)(random)};
    for (const double killAfter : killTimes) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", killed after " << killAfter << " s");
        const auto killed = test::recordAndKill([&] { return new ScreenCaptureService(test::syntheticBackend(probe)); },
                                                areaRequest(rate), killAfter, tempHome.path(QStringLiteral("recording.txt")));
        ASSERT_TRUE(killed);
        // Clearing stale partial files never takes a killed recording: it is written under its own name.
        removeStalePartialFiles(QFileInfo(killed->movie).absolutePath());
        ASSERT_TRUE(QFileInfo::exists(killed->movie));
        // The movie opens however early the kill came, and holds all but (at most) the last second
        // of the frames the recording had been given.
        const auto frames = test::recordedFrames(killed->movie);
        EXPECT_GE(std::int64_t(frames.size()), killed->framesAppended - (rate + 2)) << killed->framesAppended << " frames given";
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_GT(frames[i].time, frames[i - 1].time);
        removeWithoutFollowing(killed->movie);
    }
}

} // namespace
} // namespace kelvara

#include "recording/ScreenWriterState.h"

#include "RecordedMovieProbe.h"
#include "platform/media/MovieAsset.h"
#include "recording/RecordedScreenMovie.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include "platform/media/AudioTimeline.h"
#include "support/RandomSeed.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <variant>

namespace kelvara {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr double kFrame = 1.0 / 30.0;
constexpr int kMicFrames = 480;  // 10 ms at 48 kHz

// Three pictures of noise, which no encoder keeps up with when handed a take's worth at once.
std::vector<QImage> noisePictures(QSize size, std::mt19937& random)
{
    std::vector<QImage> noise;
    for (int i = 0; i < 3; ++i) {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = random() | 0xff000000u;
        }
        noise.push_back(std::move(image));
    }
    return noise;
}

struct Frame {
    double host;
    int width = kWidth;
};
struct SystemAudio {
    double host;
};
struct Microphone {
    double host;
};
struct Pause {
    double host;
};
struct Resume {
    double host;
};
using Event = std::variant<Frame, SystemAudio, Microphone, Pause, Resume>;

struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<double> frameTimes;           // movie times of the frames written
    std::optional<double> sessionStart;       // host time of the first frame
    std::optional<test::SoundSpan> microphone;  // where the microphone sounds in the movie
    CaptureDropCounts counts;
};

class ScreenWriterStateTest : public test::TempHomeTest {
protected:
    std::shared_ptr<CaptureTimeline> timeline = std::make_shared<CaptureTimeline>();
    ScreenWriterState state{timeline};
    std::vector<float> micSamples = std::vector<float>(kMicFrames, 0.5f);
    std::vector<float> systemSamples = std::vector<float>(kMicFrames * 2, 0.5f);

    QString install()
    {
        auto path = createRecordedScreenMovieFile(1'700'000'000);
        EXPECT_TRUE(path);
        auto writer = MovieWriter::create(recordedScreenMovieSettings(*path, {kWidth, kHeight}, 30, true, MicrophoneFormat{48000, 1}));
        EXPECT_TRUE(writer) << (writer ? "" : writer.error().message.toStdString());
        state.install(std::move(writer).value(), 0, 1);
        return *path;
    }

    // `number`: the fixture number of the first picture.
    void play(const std::vector<Event>& events, int number = 0)
    {
        for (const Event& event : events) {
            if (const auto* frame = std::get_if<Frame>(&event)) {
                const QImage image = test::fixtureFrame(frame->width, kHeight, number++);
                state.appendVideo(ScreenFrame{image.constBits(), image.bytesPerLine(), image.width(), image.height(), frame->host});
            } else if (const auto* mic = std::get_if<Microphone>(&event)) {
                state.appendMicrophone(AudioBuffer{micSamples.data(), kMicFrames, 48000, 1, mic->host});
            } else if (const auto* system = std::get_if<SystemAudio>(&event)) {
                state.appendSystemAudio(AudioBuffer{systemSamples.data(), kMicFrames, 48000, 2, system->host});
            } else if (const auto* pause = std::get_if<Pause>(&event)) {
                timeline->pause(pause->host);
            } else if (const auto* resume = std::get_if<Resume>(&event)) {
                // As the service resumes: the timeline, and a fresh microphone run.
                timeline->resume(resume->host);
                state.forgetMicrophoneTimeline();
            }
        }
    }
};

TEST_F(ScreenWriterStateTest, SamplesArePlacedOnTheMovieClockFromTheFirstFrame)
{
    // A picture belongs to the tick of the rate it comes on or up to three quarters of a period
    // after; this one is less than half a unit of the movie's time scale before tick 2's edge.
    const double kJustShortOfTickTwo = 1.75 * kFrame - 0.3 / MovieWriter::videoTimeScale;
    const Case cases[] = {
        {"a pause before the first frame adds nothing: the movie starts at the first frame after it",
         {Pause{0.5}, Frame{0.6}, Microphone{0.7}, Resume{1.0}, Frame{1.2}, Microphone{1.2}, Frame{1.2 + kFrame}, Frame{1.2 + 2 * kFrame}},
         {0, kFrame, 2 * kFrame},
         1.2,
         test::SoundSpan{0, 0.01},
         {}},
        {"the first sample after a resume follows the last one before it by their spacing outside the pause",
         {Frame{1.0}, Microphone{1.0}, Frame{1.0 + kFrame}, Pause{1.05}, Frame{1.1}, Microphone{1.1}, Resume{5.0}, Frame{5.02},
          Microphone{5.02}, Frame{5.02 + kFrame}},
         {0, kFrame, kFrame + 0.0167 + 0.02, 2 * kFrame + 0.0367},
         1.0,
         test::SoundSpan{0, 0.08},
         {}},
        {"audio captured before the first frame is not written",
         {SystemAudio{0.9}, Microphone{0.9}, Frame{1.0}, Microphone{1.0}, Frame{1.0 + kFrame}},
         {0, kFrame},
         1.0,
         test::SoundSpan{0, 0.01},
         {}},
        {"audio handed over before a late first frame is written from that frame's time, to the sample",
         {Microphone{0.995}, Microphone{1.005}, Frame{1.0}, Frame{1.0 + kFrame}},
         {0, kFrame},
         1.0,
         test::SoundSpan{0, 0.015},
         {}},
        {"a microphone buffer exactly 1 ms off its run is no break; more, early or late, is one",
         {Frame{1.0}, Microphone{1.0}, Microphone{1.011}, Microphone{1.022}, Microphone{1.0331}, Microphone{1.0420},
          Frame{1.0 + kFrame}},
         {0, kFrame},
         1.0,
         std::nullopt,
         {0, 0, 0, 2, {}}},
        {"a picture a hair short of a tick's edge counts in the tick the movie stores it in",
         {Frame{1.0}, Frame{1.0 + kJustShortOfTickTwo}, Frame{1.0 + 2 * kFrame}},
         {0, kJustShortOfTickTwo, 2 * kFrame},
         1.0,
         std::nullopt,
         {1, 0, 0, 0, {}}},
        {"a picture of another size cannot go into the movie and is counted",
         {Frame{1.0}, Frame{1.0 + kFrame, kWidth + 2}, Frame{1.0 + 2 * kFrame}},
         {0, 2 * kFrame},
         1.0,
         std::nullopt,
         {1, 0, 0, 0, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timeline->reset();
        const QString path = install();
        play(c.events);
        EXPECT_EQ(state.sessionStartHostTime(), c.sessionStart);
        EXPECT_EQ(timeline->origin(), c.sessionStart);
        EXPECT_EQ(state.counts(), c.counts);
        const auto finished = state.finish();
        ASSERT_TRUE(finished);
        ASSERT_TRUE(*finished) << finished->error().message.toStdString();
        EXPECT_EQ(c.counts.droppedVideoFrames, test::emptyTicks(path, 30)) << "the dropped frames are the movie's empty ticks";

        const auto frames = test::recordedFrames(path);
        ASSERT_EQ(frames.size(), c.frameTimes.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_NEAR(frames[i].time, c.frameTimes[i], 0.002) << "frame " << i;
            if (i > 0) {
                EXPECT_GT(frames[i].time, frames[i - 1].time);
            }
        }
        if (c.microphone) {
            const auto sound = test::soundSpan(path, 1);
            ASSERT_TRUE(sound);
            EXPECT_NEAR(sound->start, c.microphone->start, 0.002);
            EXPECT_NEAR(sound->end, c.microphone->end, 0.004);
        }
        QFile::remove(path);
    }
}

// A take that slows down (a busy machine, or the encoder behind) keeps its key frames 2 s apart in
// the movie's time, so a seek in the editor never decodes more than 2 s of it. (Written without the
// live mode's dropping, so that every frame handed in is in the file.)
TEST_F(ScreenWriterStateTest, KeyFramesAreAtMostTwoSecondsApartWhateverTheFrameRate)
{
    for (const double rate : {30.0, 11.0}) {
        SCOPED_TRACE(testing::Message() << rate << " frames a second in a take set up for 30");
        auto path = createRecordedScreenMovieFile(1'700'000'001);
        ASSERT_TRUE(path);
        MovieWriterSettings settings = recordedScreenMovieSettings(*path, {kWidth, kHeight}, 30, false, std::nullopt);
        settings.live = false;
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer) << writer.error().message.toStdString();
        const int frames = int(9 * rate);
        for (int i = 0; i < frames; ++i)
            ASSERT_TRUE((*writer)->appendVideoFrame(test::fixtureFrame(kWidth, kHeight, i), i / rate));
        ASSERT_TRUE((*writer)->finish());
        const auto keys = test::recordedKeyFrameTimes(*path);
        ASSERT_FALSE(keys.empty());
        EXPECT_NEAR(keys.front(), 0, 1e-3);
        std::vector<double> points = keys;
        points.push_back((frames - 1) / rate);
        for (size_t i = 1; i < points.size(); ++i)
            EXPECT_LE(points[i] - points[i - 1], 2.0 + 1.0 / rate + 1e-3) << "after the key frame at " << points[i - 1];
        QFile::remove(*path);
    }
}

// At a stop the pictures end first; the sound the server still holds arrives afterwards and is
// written up to the end of the last picture, no further.
TEST_F(ScreenWriterStateTest, SoundEndsWithTheLastPictureAndAStopWaitsForItToArrive)
{
    const QString path = install();
    std::vector<Event> pictures;
    for (int i = 0; i < 3; ++i)
        pictures.push_back(Frame{1.0 + i * kFrame});
    pictures.push_back(Microphone{1.0});
    play(pictures);
    const auto end = state.endSoundWithPictures();
    ASSERT_TRUE(end);
    EXPECT_NEAR(*end, 1.0 + 3 * kFrame, 1e-9);

    std::thread late([&] {
        std::vector<Event> sound;
        for (int i = 1; i <= 15; ++i)
            sound.push_back(Microphone{1.0 + i * 0.01});
        play(sound);
    });
    // The system-audio track has delivered nothing: only the microphone is waited for.
    EXPECT_TRUE(state.waitForSoundThrough(*end, std::chrono::seconds(60)));
    late.join();
    const auto finished = state.finish();
    ASSERT_TRUE(finished && *finished);
    const auto sound = test::soundSpan(path, 1);
    ASSERT_TRUE(sound);
    EXPECT_NEAR(sound->start, 0, 0.002);
    EXPECT_NEAR(sound->end, 3 * kFrame, 0.004);
    QFile::remove(path);
}

// A take on a busy machine, as the capture threads hand it over: pictures stamped late, some
// closer together than a period, repeated or out of order, none during a stall; system audio in
// jittered 10 ms buffers, some held back and handed over in a batch, some lost; the microphone
// starting only after the first fragments are on the disk. Nothing of it may stop the movie, and
// the movie keeps every track in its place.
struct LoadedTake {
    std::vector<std::pair<double, Event>> arrivals;   // in the order the writer is handed them
    double microphoneStart = 0;                       // host time of the microphone's first sample
};

LoadedTake loadedTake(std::mt19937& random, double origin, double seconds, double rate)
{
    std::uniform_real_distribution<double> unit(0, 1);
    std::exponential_distribution<double> lateness(1.0 / 0.004);
    LoadedTake take;
    auto& out = take.arrivals;
    double previous = origin;
    double stalledUntil = 0;
    for (int tick = 0; tick < int(seconds * rate); ++tick) {
        const double due = origin + tick / rate;
        if (tick > 0 && due < stalledUntil)
            continue;
        if (tick > 0 && unit(random) < 0.02)
            stalledUntil = due + 0.05 + 0.35 * unit(random);
        double stamp = tick == 0 ? origin : due + lateness(random);
        const double roll = unit(random);
        if (tick > 0 && roll < 0.04)
            stamp = previous;                                  // the same picture twice
        else if (tick > 0 && roll < 0.07)
            stamp = previous - 0.004 * unit(random);           // stamped before the one before
        else if (tick > 0 && roll < 0.15)
            stamp = previous + 0.0005 + 0.003 * unit(random);  // hard on the heels of the last
        out.push_back({stamp, Frame{stamp}});
        previous = std::max(previous, stamp);
    }
    // System audio from the first picture on; the microphone from somewhere after the first
    // fragments, up to beyond the audio timeline's gap limit.
    const double buffer = double(kMicFrames) / 48000;
    take.microphoneStart = origin + 0.6 + 3.0 * unit(random);
    double heldUntil = 0;
    for (double at = origin; at < origin + seconds; at += buffer) {
        if (unit(random) < 0.003) {
            at += 0.1 + 2.5 * unit(random);   // the server lost some
            continue;
        }
        if (unit(random) < 0.01)
            heldUntil = at + 0.05 + 0.25 * unit(random);
        const double stamp = at + 0.002 * (unit(random) - 0.5);
        out.push_back({std::max(stamp, heldUntil) + lateness(random), SystemAudio{stamp}});
    }
    for (double at = take.microphoneStart; at < origin + seconds; at += buffer)
        out.push_back({at + lateness(random), Microphone{at + 0.001 * (unit(random) - 0.5)}});
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return take;
}

TEST_F(ScreenWriterStateTest, ATakeUnderLoadNeverStopsTheMovieAndKeepsEachTrackInPlace)
{
    const std::uint32_t seed = test::randomSeed(7701);
    std::mt19937 random(seed);
    constexpr int kRate = 60;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round);
        const LoadedTake take = loadedTake(random, 1000.0, 5.0, kRate);
        timeline->reset();
        auto path = createRecordedScreenMovieFile(1'700'000'100 + round);
        ASSERT_TRUE(path);
        auto writer = MovieWriter::create(recordedScreenMovieSettings(*path, {kWidth, kHeight}, kRate, true, MicrophoneFormat{48000, 1}));
        ASSERT_TRUE(writer) << writer.error().message.toStdString();
        state.install(std::move(writer).value(), 0, 1);
        std::vector<Event> events;
        for (const auto& arrival : take.arrivals)
            events.push_back(arrival.second);
        play(events);
        const CaptureDropCounts counts = state.counts();
        const auto finished = state.finish();
        ASSERT_TRUE(finished);
        ASSERT_TRUE(*finished) << finished->error().message.toStdString();

        const auto frames = test::recordedFrames(*path);
        ASSERT_FALSE(frames.empty());
        for (size_t i = 1; i < frames.size(); ++i)
            ASSERT_GT(frames[i].time, frames[i - 1].time) << "frame " << i;
        EXPECT_GT(counts.droppedVideoFrames, 0) << "the stalls left ticks without a picture";
        const auto system = test::soundSpan(*path, 0);
        ASSERT_TRUE(system);
        EXPECT_NEAR(system->start, 0, 0.03);
        const auto microphone = test::soundSpan(*path, 1);
        ASSERT_TRUE(microphone);
        EXPECT_NEAR(microphone->start, take.microphoneStart - 1000.0, 0.03) << "the microphone starts where it began";
        QFile::remove(*path);
    }
}

// A crash loses at most about the last second of a take: read while the take is still open, the
// movie holds its pictures and its sound up to a second before the last handed over, whether or
// not the microphone has begun.
TEST_F(ScreenWriterStateTest, ATakeStillBeingWrittenHoldsAllButItsLastSecondOnTheDisk)
{
    for (const double microphoneFrom : {0.0, 1.2, 10.0}) {
        SCOPED_TRACE(testing::Message() << "microphone from " << microphoneFrom << " s");
        timeline->reset();
        const QString path = install();
        std::vector<Event> events;
        constexpr double kOrigin = 500.0;
        constexpr double kSeconds = 3.0;
        for (int i = 0; i < int(kSeconds / kFrame); ++i)
            events.push_back(Frame{kOrigin + i * kFrame});
        for (double at = 0; at < kSeconds; at += 0.01) {
            events.push_back(SystemAudio{kOrigin + at});
            if (at >= microphoneFrom)
                events.push_back(Microphone{kOrigin + at});
        }
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            const auto host = [](const Event& e) { return std::visit([](const auto& v) { return v.host; }, e); };
            return host(a) < host(b);
        });
        play(events);
        double pictures = -1;
        std::optional<test::SoundSpan> sound;
        const bool onDisk = test::waitUntil(
            [&] {
                const auto frames = test::recordedFrames(path);
                pictures = frames.empty() ? -1 : frames.back().time;
                sound = test::soundSpan(path, 0);
                return pictures >= kSeconds - 1.0 && sound && sound->end >= kSeconds - 1.0;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(onDisk) << "pictures reach " << pictures << " s, sound " << (sound ? sound->end : -1) << " s";
        state.cancel();
        QFile::remove(path);
    }
}

TEST_F(ScreenWriterStateTest, NothingIsWrittenOrCountedWithoutAWriterAndAFinishWithoutOneIsNothing)
{
    const QImage image = test::fixtureFrame(kWidth, kHeight, 0);
    state.appendVideo(ScreenFrame{image.constBits(), image.bytesPerLine(), kWidth, kHeight, 1.0});
    state.appendMicrophone(AudioBuffer{micSamples.data(), kMicFrames, 48000, 1, 1.0});
    EXPECT_EQ(state.counts(), CaptureDropCounts{});
    EXPECT_FALSE(state.sessionStartHostTime());
    EXPECT_FALSE(state.finish());
}

// A take's grab begins before its movie and encoders are made: what comes meanwhile is kept and
// written first, so the movie starts at the take's first picture, not at the writer's arrival.
TEST_F(ScreenWriterStateTest, WhatComesBeforeTheWriterIsKeptAndTheMovieStartsWithIt)
{
    struct HeldCase {
        const char* name;
        int before;  // pictures grabbed before the writer is there
        double rate;  // the take's frame rate
    };
    const HeldCase cases[] = {
        {"a short wait keeps every picture", 8, 30},
        {"a long wait keeps the first picture and an even, lower rate after it", 75, 30},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        timeline->reset();
        state.expectTake(c.rate);
        const double first = 1.0;
        std::vector<Event> early;
        for (int i = 0; i < c.before; ++i) {
            early.push_back(Frame{first + i * kFrame});
            early.push_back(Microphone{first + i * kFrame});
        }
        play(early);
        EXPECT_LE(state.heldPictures(), std::size_t(std::max(2.0, c.rate * ScreenWriterState::heldPictureSeconds)));
        EXPECT_FALSE(timeline->origin()) << "nothing is on the movie's clock before its writer";
        const QString path = install();
        EXPECT_EQ(state.heldPictures(), 0u);
        std::vector<Event> later;
        for (int i = c.before; i < c.before + 10; ++i) {
            later.push_back(Frame{first + i * kFrame});
            later.push_back(Microphone{first + i * kFrame});
        }
        play(later, c.before);
        EXPECT_EQ(state.sessionStartHostTime(), first);
        EXPECT_EQ(timeline->origin(), first);
        const CaptureDropCounts counts = state.counts();
        EXPECT_FALSE(counts.reducedFrameRate) << "the kept pictures are no sign of a slow encoder";
        const auto finished = state.finish();
        ASSERT_TRUE(finished && *finished);
        EXPECT_EQ(counts.droppedVideoFrames, test::emptyTicks(path, 30)) << "the dropped frames are the movie's empty ticks";
        const auto frames = test::recordedFrames(path);
        ASSERT_GE(frames.size(), 12u);
        EXPECT_NEAR(frames.front().time, 0, 1e-3);
        EXPECT_EQ(frames.front().number, 0) << "the take's first picture";
        EXPECT_NEAR(frames.back().time, (c.before + 9) * kFrame, 0.002);
        EXPECT_EQ(frames.back().number, c.before + 9);
        for (std::size_t i = 1; i < frames.size(); ++i)
            EXPECT_GT(frames[i].time, frames[i - 1].time);
        const auto sound = test::soundSpan(path, 1);
        ASSERT_TRUE(sound);
        EXPECT_NEAR(sound->start, 0, 0.002) << "the sound starts with the first picture";
        QFile::remove(path);
    }
}

// A take whose encoder falls behind is written at half its rate: the ticks that rate leaves out
// are no lost pictures. What the take counts as dropped is only what is missing at the rate it
// was written at, the pictures the encoder did not take.
TEST_F(ScreenWriterStateTest, TheLowerRateIsNoLossOnlyPicturesMissingAtTheRateWrittenAreDropped)
{
    constexpr int rate = 60;
    constexpr int offered = 180;
    const QSize size(1920, 1080);
    const std::uint32_t seed = test::randomSeed(8702);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const std::vector<QImage> noise = noisePictures(size, random);
    auto path = createRecordedScreenMovieFile(1'700'000'200);
    ASSERT_TRUE(path);
    auto writer = MovieWriter::create(recordedScreenMovieSettings(*path, size, rate, false, std::nullopt));
    ASSERT_TRUE(writer) << writer.error().message.toStdString();
    state.install(std::move(writer).value(), -1, -1);
    for (int i = 0; i < offered; ++i) {
        const QImage& image = noise[std::size_t(i) % noise.size()];
        state.appendVideo(ScreenFrame{image.constBits(), image.bytesPerLine(), image.width(), image.height(), 100.0 + double(i) / rate});
    }
    const CaptureDropCounts counts = state.counts();
    const std::int64_t written = state.framesAppended();
    const auto finished = state.finish();
    ASSERT_TRUE(finished && *finished);
    ASSERT_EQ(counts.reducedFrameRate, rate / 2.0) << "the encoder fell behind";
    ASSERT_LT(counts.reducedFrameRateSeconds, FrameRateStepDown::firstRecovery) << "and stayed behind";
    // Every picture is due before the step down, every other one after it.
    const auto atLowerRate = std::int64_t(std::lround(counts.reducedFrameRateSeconds * rate)) + 1;
    const std::int64_t due = (offered - atLowerRate) + atLowerRate / 2;
    EXPECT_NEAR(double(counts.droppedVideoFrames), double(due - written), 1.0)
        << written << " of " << due << " pictures due written";
    EXPECT_EQ(counts.droppedVideoFrames, counts.picturesEncoderLost) << "nothing else lost them";
    EXPECT_EQ(qsizetype(test::recordedFrames(*path).size()), written);
    QFile::remove(*path);
}

// At the lower rate grabs that run late come two or three ticks apart, now and then one or five:
// each tick of that rate without a picture is dropped once, counted on the rate's own ticks
// (pairs of the movie's), not per gap, where gaps of three would each hide half a tick.
TEST_F(ScreenWriterStateTest, AtTheLowerRateEveryTickOfThatRateWithoutAPictureIsDroppedOnce)
{
    constexpr int rate = 60;
    const QSize size(1920, 1080);
    const std::uint32_t seed = test::randomSeed(8803);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const std::vector<QImage> noise = noisePictures(size, random);
    auto path = createRecordedScreenMovieFile(1'700'000'300);
    ASSERT_TRUE(path);
    auto writer = MovieWriter::create(recordedScreenMovieSettings(*path, size, rate, false, std::nullopt));
    ASSERT_TRUE(writer) << writer.error().message.toStdString();
    const MovieWriter* movieWriter = writer.value().get();
    state.install(std::move(writer).value(), -1, -1);
    std::int64_t tick = 0;
    const auto offer = [&] {
        const QImage& image = noise[std::size_t(tick) % noise.size()];
        state.appendVideo(ScreenFrame{image.constBits(), image.bytesPerLine(), image.width(), image.height(), 100.0 + double(tick) / rate});
    };
    // Noise on every tick until the encoder falls behind (handed at once, no encoder keeps up).
    for (; tick < 4 * rate && !state.counts().reducedFrameRate; ++tick)
        offer();
    ASSERT_TRUE(state.counts().reducedFrameRate) << "the encoder fell behind";
    // Then grabs late as on a loaded machine, each once the encoder has room (the lower rate holds
    // for seconds of the take's time, more than these span).
    const std::vector<int> gaps = {2, 3, 3, 2, 1, 3, 3, 3, 2, 5, 3, 2, 2, 7, 3, 3, 1, 3, 2, 3, 3, 3};
    for (int round = 0; round < 3; ++round)
        for (const int gap : gaps) {
            ASSERT_TRUE(test::waitUntil([&] { return movieWriter->videoQueueFill() == 0; }, std::chrono::seconds(60)));
            tick += gap;
            offer();
        }
    const CaptureDropCounts counts = state.counts();
    const auto finished = state.finish();
    ASSERT_TRUE(finished && *finished);
    ASSERT_FALSE(counts.reducedFrameRateSpans.empty());
    EXPECT_EQ(counts.droppedVideoFrames, test::emptyTicks(*path, rate, counts.reducedFrameRateSpans))
        << "the dropped frames are the movie's empty ticks at the rate each stretch was written at";
    QFile::remove(*path);
}

// Sound held while a take starts that comes to more than can be kept loses its oldest buffers:
// what is written is the newest sound in one run, without a hole, whatever the buffers' lengths.
TEST_F(ScreenWriterStateTest, SoundHeldDuringALongStartKeepsItsNewestRunWithoutAHole)
{
    struct Buffer {
        double host;
        double seconds;
    };
    // 11.5 s of sound from host 1.0 on, in buffers of uneven length, before the writer comes.
    const std::vector<Buffer> buffers = {{1.0, 1.0}, {2.0, 8.5}, {10.5, 0.5}, {11.0, 1.5}};
    const double soundEnd = 12.5;
    ASSERT_GT(soundEnd - 1.0, ScreenWriterState::heldStartSoundLimit);
    state.expectTake(30);
    const QImage first = test::fixtureFrame(kWidth, kHeight, 0);
    state.appendVideo(ScreenFrame{first.constBits(), first.bytesPerLine(), first.width(), first.height(), 1.0});
    std::vector<std::vector<float>> samples;
    for (const Buffer& b : buffers) {
        samples.emplace_back(std::size_t(std::lround(b.seconds * 48000)), 0.5f);
        state.appendMicrophone(AudioBuffer{samples.back().data(), std::int64_t(samples.back().size()), 48000, 1, b.host});
    }
    const QString path = install();
    const QImage last = test::fixtureFrame(kWidth, kHeight, 1);
    state.appendVideo(ScreenFrame{last.constBits(), last.bytesPerLine(), last.width(), last.height(), soundEnd});
    const CaptureDropCounts counts = state.counts();
    const auto finished = state.finish();
    ASSERT_TRUE(finished && *finished);
    EXPECT_EQ(counts.micTimelineGaps, 0) << "the kept sound is one run";
    const auto sound = test::soundSpan(path, 1);
    ASSERT_TRUE(sound);
    EXPECT_NEAR(sound->end, soundEnd - 1.0, 0.002) << "the newest sound is kept";
    EXPECT_LE(sound->end - sound->start, ScreenWriterState::heldStartSoundLimit + 1e-3);
    for (const test::SoundSpan& hole : test::quietStretches(path, 1, 0.005))
        ADD_FAILURE() << "no sound from " << hole.start << " s to " << hole.end << " s";
    QFile::remove(path);
}

TEST_F(ScreenWriterStateTest, AStartThatFailedKeepsNothingForTheNext)
{
    state.expectTake(30);
    play({Frame{1.0}, Microphone{1.0}, Frame{1.0 + kFrame}});
    EXPECT_EQ(state.heldPictures(), 2u);
    state.forgetTake();
    EXPECT_EQ(state.heldPictures(), 0u);
    // Without a take expected, pictures before the writer are not kept.
    play({Frame{2.0}});
    EXPECT_EQ(state.heldPictures(), 0u);
    const QString path = install();
    play({Frame{3.0}, Microphone{3.0}, Frame{3.0 + kFrame}});
    EXPECT_EQ(state.sessionStartHostTime(), 3.0);
    ASSERT_TRUE(state.finish());
    const auto frames = test::recordedFrames(path);
    EXPECT_EQ(frames.size(), 2u);
    QFile::remove(path);
}

TEST(RecordedScreenMovieTest, StartsInOneSecondEachGetAFileOfTheirOwnAndNoFileIsTouched)
{
    test::ScopedTempHome home;
    const std::int64_t second = 1'700'000'123;
    EXPECT_EQ(recordedScreenMovieName(second), QStringLiteral("Kelvara_1700000123.mov"));

    const auto first = createRecordedScreenMovieFile(second);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->endsWith(QStringLiteral("/Kelvara_1700000123.mov")));
    {
        QFile file(*first);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a recording");
    }
    const auto second1 = createRecordedScreenMovieFile(second);
    const auto third = createRecordedScreenMovieFile(second);
    ASSERT_TRUE(second1 && third);
    EXPECT_TRUE(second1->endsWith(QStringLiteral("/Kelvara_1700000123-2.mov")));
    EXPECT_TRUE(third->endsWith(QStringLiteral("/Kelvara_1700000123-3.mov")));
    QFile file(*first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a recording"));
}

TEST(RecordedSoundTest, StaysWithinAFrameOfThePictureThroughStallsAndLateReadings)
{
    // The system audio's way into a recording: arrival readings of 5 ms buffers, stamped by the
    // stream's clock, placed through the track's times and the movie's audio timeline. Wherever a
    // buffer is written, its sound must lie within the drift limit of when it was captured.
    const std::uint32_t seed = test::randomSeed(3737);
    std::mt19937 random(seed);
    std::exponential_distribution<double> lateness(1.0 / 0.002);
    struct Late {
        double from, to, by;
    };
    struct Case {
        const char* name;
        std::vector<Late> late;
    };
    const std::vector<Case> cases = {
        {"steady", {}},
        {"readings 100 ms late for a moment", {{2.0, 2.02, 0.1}}},
        {"readings 100 ms late for 0.4 s", {{2.0, 2.4, 0.1}}},
        {"stall after stall", {{1.0, 1.5, 0.1}, {3.0, 3.3, 0.3}, {6.0, 6.6, 0.12}}},
    };
    constexpr int rate = 48000;
    constexpr std::int64_t frames = 240;
    constexpr double origin = 1000.0;
    const auto settings = recordedScreenMovieSettings(QStringLiteral("/x/Kelvara_1.mov"), {1280, 720}, 60, true, std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
        auto timeline = std::make_shared<CaptureTimeline>();
        timeline->setOrigin(origin);
        TrackTimes times(timeline);
        times.setZero(origin);
        AudioBufferClock clock(rate);
        media::AudioTimeline track(rate, {settings.audioDriftLimit, settings.audioGapFillLimit}, true, settings.fragmented);
        double worst = 0;
        for (int i = 0; i < 8 * rate / frames; ++i) {
            const double captured = origin + double(i) * frames / rate;
            double late = lateness(random);
            for (const Late& l : c.late)
                if (captured - origin >= l.from && captured - origin < l.to)
                    late += l.by;
            const auto movieTime = times.placeUnordered(clock.stamp(frames, captured + late));
            if (!movieTime)
                continue;
            const auto placed = track.place(*movieTime, frames);
            ASSERT_TRUE(placed);
            if (placed->frames == 0)
                continue;
            const double at = double(placed->start + placed->silence) / rate;
            const double truth = captured - origin + double(placed->skip) / rate;
            worst = std::max(worst, std::abs(at - truth));
        }
        EXPECT_LE(worst, settings.audioDriftLimit + 0.001) << "the sound strayed from the picture";
    }
}

TEST(RecordedScreenMovieTest, SettingsAreTheRecordedMovieFormat)
{
    const auto settings = recordedScreenMovieSettings(QStringLiteral("/x/Kelvara_1.mov"), {1280, 720}, 60, true, MicrophoneFormat{44100, 1});
    EXPECT_EQ(settings.container, MovieContainer::mov);
    EXPECT_EQ(settings.codec, VideoCodec::h264);
    EXPECT_EQ(settings.encoderPreset, QStringLiteral("veryfast"));
    EXPECT_EQ(settings.averageBitRate, 0);
    EXPECT_EQ(settings.keyFrameSeconds, 2.0);
    EXPECT_EQ(settings.expectedFrameRate, 60);
    EXPECT_EQ(settings.colourPrimaries, ColourPrimaries::bt709);
    EXPECT_TRUE(settings.fragmented && settings.live && settings.writeInPlace);
    ASSERT_EQ(settings.audioTracks.size(), 2u);
    EXPECT_EQ(settings.audioTracks[0].encoding, AudioEncoding::aac);
    EXPECT_EQ(settings.audioTracks[0].bitRate, 128000);
    EXPECT_EQ(settings.audioTracks[1].encoding, AudioEncoding::pcmFloat);
    EXPECT_EQ(settings.audioTracks[1].sampleRate, 44100);
    ASSERT_EQ(settings.audioTracks[1].metadata.size(), 1u);
    EXPECT_EQ(settings.audioTracks[1].metadata[0].first, QString::fromLatin1(microphoneTrackKey));
}

// An encoder that falls behind steps the take down to half its rate before its queue overflows
// and frames go missing in runs; once it has kept up for a while the full rate comes back, and a
// machine that stays busy waits longer each time before stepping up again. A take already slow
// keeps its rate.
TEST(FrameRateStepDown, halvesTheRateWhileTheEncoderIsBehindAndStepsBackUpOnceItHasKeptUp)
{
    struct Run {
        double seconds;
        double fill;   // the queue as each frame of the run comes, one period apart
        int taken;     // frames of the run taken
        bool reducedAfter;
    };
    struct Case {
        const char* name;
        double rate;
        std::vector<Run> runs;
        std::optional<double> reduced;
        double reducedSeconds;
    };
    const Case cases[] = {
        {"keeping up", 60, {{1, 0.2, 60, false}, {1, 0.49, 60, false}}, std::nullopt, 0},
        {"falling behind, then keeping up for 5 s", 60,
         {{0.5, 0, 30, false}, {0.1, 0.6, 3, true}, {4.9, 0.1, 147, true}, {1, 0.1, 57, false}}, 30.0, 5.1},
        {"a queue neither full nor empty keeps the lower rate", 60, {{0.1, 0.6, 3, true}, {8, 0.3, 240, true}}, 30.0, 8.08},
        {"busy again: twice as long before stepping up", 60,
         {{0.1, 0.6, 3, true}, {5.1, 0, 156, false}, {0.1, 0.9, 3, true}, {9.8, 0, 294, true}, {1, 0, 54, false}}, 30.0, 15.2},
        {"at 30 frames a second", 30, {{0.1, 0.9, 2, true}}, 15.0, 0.07},
        {"already slow", 20, {{1, 0.9, 20, false}}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRateStepDown step(c.rate);
        int frame = 0;
        for (std::size_t r = 0; r < c.runs.size(); ++r) {
            const Run& run = c.runs[r];
            int taken = 0;
            for (int i = 0; i < int(std::lround(run.seconds * c.rate)); ++i)
                taken += step.take(100.0 + frame++ / c.rate, run.fill) ? 1 : 0;
            // Rounding may move the step up by a frame.
            EXPECT_NEAR(taken, run.taken, 1) << "run " << r;
            EXPECT_EQ(step.isReduced(), run.reducedAfter) << "run " << r;
        }
        EXPECT_EQ(step.reducedRate(), c.reduced);
        EXPECT_NEAR(step.reducedSeconds(), c.reducedSeconds, 0.02);
    }
}

} // namespace
} // namespace kelvara

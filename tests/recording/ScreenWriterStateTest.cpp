#include "recording/ScreenWriterState.h"

#include "RecordedMovieProbe.h"
#include "platform/media/MovieAsset.h"
#include "recording/RecordedScreenMovie.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include "platform/media/AudioTimeline.h"
#include "support/RandomSeed.h"

#include <QFile>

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

    void play(const std::vector<Event>& events)
    {
        int number = 0;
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

TEST_F(ScreenWriterStateTest, NothingIsWrittenOrCountedWithoutAWriterAndAFinishWithoutOneIsNothing)
{
    const QImage image = test::fixtureFrame(kWidth, kHeight, 0);
    state.appendVideo(ScreenFrame{image.constBits(), image.bytesPerLine(), kWidth, kHeight, 1.0});
    state.appendMicrophone(AudioBuffer{micSamples.data(), kMicFrames, 48000, 1, 1.0});
    EXPECT_EQ(state.counts(), CaptureDropCounts{});
    EXPECT_FALSE(state.sessionStartHostTime());
    EXPECT_FALSE(state.finish());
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

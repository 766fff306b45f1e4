#include "recording/RecordingSession.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvara {
namespace {

TEST(RecordingSession, elapsedTextCountsWholeMinutesAndSeconds)
{
    const std::pair<double, const char*> cases[] = {{0, "00:00"}, {59.99, "00:59"}, {60, "01:00"}, {3725.9, "62:05"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(elapsedText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(RecordingSession, diskSpaceRefusalNamesTheNeedFirstAndNeverANegativeCount)
{
    const RecordingPreflightError refusal{-5, 47185918200};
    EXPECT_EQ(refusal.error().kind, ErrorKind::tooLarge);
    EXPECT_EQ(refusal.message(), QStringLiteral("Not enough free disk space to record safely. Need at least 47.2 GB "
                                            "available, only 0 bytes free on the output volume. Free up space and try again."));

    struct Case {
        QRect rect;
        int rate;
        std::int64_t required;
    };
    // One point is one pixel: five minutes of the picture's estimated rate.
    const Case cases[] = {{QRect(0, 0, 3840, 2160), 60, 3085517LL * 300}, {QRect(0, 0, 1440, 900), 30, 241056LL * 300}};
    for (const Case& c : cases) {
        const ScreenDisplay display{1, QStringLiteral("d"), c.rect, true};
        EXPECT_EQ(requiredRecordingBytes(CaptureSource::ofDisplay(display), c.rate), c.required) << c.rect.width();
    }
    // 300 MB free holds a take of a whole 1080p60 display with its sound and a microphone, and of
    // any smaller area.
    const ScreenDisplay full{1, QStringLiteral("d"), QRect(0, 0, 1920, 1080), true};
    const std::int64_t withSound = requiredRecordingBytes(CaptureSource::ofDisplay(full), 60, true, MicrophoneFormat{48000, 1});
    EXPECT_EQ(withSound, (771379LL + 16000 + 192000) * 300);
    EXPECT_LT(withSound, 300'000'000);
    EXPECT_LT(requiredRecordingBytes(CaptureSource::ofArea(full, QRect(0, 0, 640, 480)), 60), 50'000'000);
}

// Worth a notice over the editor: any lost sound, a lower rate, or more than one picture in a
// hundred; a length or rate that is not known leaves any loss worth it.
TEST(RecordingSession, aLossIsNoticeableWhenItIsHeardOrMoreThanOnePictureInAHundred)
{
    struct Case {
        const char* name;
        CaptureDropCounts counts;
        std::optional<double> seconds;
        double rate;
        bool noticeable;
    };
    CaptureDropCounts lowerRate;
    lowerRate.reducedFrameRate = 30;
    const Case cases[] = {
        {"nothing lost", {}, 10.0, 60, false},
        {"one picture of 600", {1, 0, 0, 0, {}}, 10.0, 60, false},
        {"six of 600", {6, 0, 0, 0, {}}, 10.0, 60, false},
        {"seven of 600", {7, 0, 0, 0, {}}, 10.0, 60, true},
        {"one sound buffer", {0, 1, 0, 0, {}}, 10.0, 60, true},
        {"one microphone buffer", {0, 0, 1, 0, {}}, 10.0, 60, true},
        {"a break in the microphone", {0, 0, 0, 1, {}}, 10.0, 60, true},
        {"a lower rate", lowerRate, 10.0, 60, true},
        {"length unknown", {1, 0, 0, 0, {}}, std::nullopt, 60, true},
        {"length not a number", {1, 0, 0, 0, {}}, std::nan(""), 60, true},
        {"rate unknown", {1, 0, 0, 0, {}}, 10.0, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lossIsNoticeable(c.counts, c.seconds, c.rate), c.noticeable) << c.name;
}

TEST(RecordingSession, dropSummaryNamesWhatWasLost)
{
    const std::pair<CaptureDropCounts, std::optional<QString>> cases[] = {
        {{0, 0, 0, 0, {}}, std::nullopt},
        {{0, 0, 0, 2, {}},
         QStringLiteral("Recording finished with 2 break(s) in the microphone timeline, which can sound like brief clicks "
                        "or crackle.")},
        {{0, 0, 4, 0, {}},
         QStringLiteral("Recording finished with 4 dropped frame(s) (video: 0, system audio: 0, mic: 4). Likely cause: "
                        "processor load: the encoder could not keep up.")},
        {{0, 0, 0, 0, 30.0, 12.34},
         QStringLiteral("Recording finished with a lower frame rate: the encoder could not keep up, so 12.3 s of the "
                        "recording were written at 30 frames per second.")},
        {{3, 0, 0, 0, 12.5, 0.01, 3, 0.97},
         QStringLiteral("Recording finished with a lower frame rate: the encoder could not keep up, so 0.1 s of the "
                        "recording were written at 12.5 frames per second. Also 3 dropped frame(s) (video: 3, system "
                        "audio: 0, mic: 0). Likely cause: processor load: the encoder could not keep up (the processor "
                        "was 97 % busy).")},
    };
    for (const auto& [counts, text] : cases)
        EXPECT_EQ(dropSummary(counts), text);
}

// The cause fits where the frames were lost and what the machine was doing meanwhile.
TEST(RecordingSession, theCauseOfLostFramesFollowsWhatWasMeasured)
{
    struct Case {
        const char* name;
        CaptureDropCounts counts;
        QString cause;
    };
    auto lost = [](std::int64_t video, std::int64_t byEncoder, std::optional<double> busy, std::optional<double> stalled,
                   bool compositor) {
        CaptureDropCounts c;
        c.droppedVideoFrames = video;
        c.picturesEncoderLost = byEncoder;
        c.processorBusy = busy;
        c.diskStalled = stalled;
        c.fromCompositor = compositor;
        return c;
    };
    CaptureDropCounts sound = lost(0, 0, 0.3, 0.5, false);
    sound.droppedMic = 6;
    const Case cases[] = {
        {"the encoder dropped them on a busy machine", lost(2297, 2000, 0.99, 0.01, false),
         QStringLiteral("processor load: the encoder could not keep up (the processor was 99 % busy).")},
        {"the encoder dropped them while the disk held up the writes", lost(40, 40, 0.4, 0.35, false),
         QStringLiteral("a slow disk: writing the movie waited for it 35 % of the time.")},
        {"the writer had no room for the sound while the disk was slow", sound,
         QStringLiteral("a slow disk: writing the movie waited for it 50 % of the time.")},
        {"a quiet machine, a stream that sent no pictures", lost(800, 10, 0.25, 0.0, true),
         QStringLiteral("the compositor, which sent no new picture for them.")},
        {"the grabs ran late on a busy machine", lost(300, 0, 0.93, 0.0, false),
         QStringLiteral("processor load: the screen's pictures were taken late (the processor was 93 % busy).")},
        {"the compositor's stream on a busy machine", lost(300, 0, 0.9, 0.0, true),
         QStringLiteral("processor load: the screen's pictures were taken late (the processor was 90 % busy).")},
        {"the grabs ran late on a quiet machine", lost(300, 0, 0.2, 0.0, false),
         QStringLiteral("the display server, which was late with the screen's pictures (the processor was 20 % busy).")},
        {"nothing measured", lost(5, 5, std::nullopt, std::nullopt, false),
         QStringLiteral("processor load: the encoder could not keep up.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dropCause(c.counts), c.cause) << c.name;
}

TEST(RecordingSession, pointerSamplesMoveIntoTheSourceFrameAndKeepWhereTheyLeftIt)
{
    const QRect primary(0, 0, 1920, 1080);
    const ScreenDisplay left{1, QStringLiteral("L"), primary, true};
    const ScreenDisplay right{2, QStringLiteral("R"), QRect(1920, 0, 1280, 1024), false};
    const std::vector<CursorEvent> events = {CursorEvent{1.0, 2000, 100, true, CursorType::iBeam, true}};
    struct Case {
        const char* name;
        std::optional<CaptureSource> source;
        double x, y;
    };
    const Case cases[] = {
        {"no source", std::nullopt, 2000, 100},
        // Off the primary display, on the one to its right: outside the recording.
        {"primary display", CaptureSource::ofDisplay(left), 2000, 100},
        {"area left of the pointer", CaptureSource::ofArea(left, QRect(100, 200, 800, 600)), 1900, -180},
        // The right display's bottom edge lies 1024 down from the top: 56 above the primary's bottom.
        {"second display", CaptureSource::ofDisplay(right), 80, 44},
        {"empty area", CaptureSource::ofArea(left, QRect(10, 10, 0, 0)), 2000, 100},
        {"window", CaptureSource::ofWindow(ScreenWindow{5, "w", "app", 0, QRect(1900, 900, 200, 100), true}), 100, 20},
        // The movie holds the client only: the title bar and borders are not in the picture.
        {"decorated window",
         CaptureSource::ofWindow(ScreenWindow{5, "w", "app", 0, QRect(1896, 870, 208, 134), true, QRect(1900, 900, 200, 100)}),
         100, 20},
        {"the client's top-left pixel",
         CaptureSource::ofWindow(ScreenWindow{5, "w", "app", 0, QRect(1996, 950, 208, 134), true, QRect(2000, 980, 200, 100)}),
         0, 100},
    };
    for (const Case& c : cases) {
        const auto mapped = mapCursorEventsToSource(events, c.source, primary);
        ASSERT_EQ(mapped.size(), 1u);
        EXPECT_EQ(mapped[0].x, c.x) << c.name;
        EXPECT_EQ(mapped[0].y, c.y) << c.name;
        EXPECT_EQ(mapped[0].timestamp, 1.0);
        EXPECT_TRUE(mapped[0].isClick && mapped[0].isDrag && mapped[0].cursorType == CursorType::iBeam);
    }
    EXPECT_EQ(sourcePointSize(std::nullopt), QSizeF(1512, 982));
    EXPECT_EQ(sourcePointSize(cases[7].source), QSizeF(200, 100)) << "the editor's screen is the client's size";
}

TEST(RecordingSession, aFollowedWindowMapsEachSampleWithWhereItLayThen)
{
    // Samples are y up from the primary's bottom (1080 high); the window is picked at (100, 100),
    // moved at 1 s, resized to twice its size at 2 s.
    const QRect primary(0, 0, 1920, 1080);
    const ScreenWindow picked{5, "w", "app", 0, QRect(96, 70, 208, 134), true, QRect(100, 100, 200, 100)};
    const std::vector<SourcePlacement> placements = {
        {0.0, QRect(100, 100, 200, 100)}, {1.0, QRect(600, 400, 200, 100)}, {2.0, QRect(600, 400, 400, 200)}};
    struct Case {
        const char* name;
        double time, x, y;       // the sample
        double mappedX, mappedY; // in the recording, y up
    };
    const Case cases[] = {
        {"before the first placement", -0.1, 110, 970, 10, 90},
        {"where it was picked", 0.5, 110, 970, 10, 90},
        {"moved: its own top-left pixel", 1.5, 600, 680, 0, 100},
        {"moved: the same spot in it", 1.0, 610, 670, 10, 90},
        {"resized: its centre stays the recording's centre", 2.5, 800, 580, 100, 50},
        {"resized: its top-left corner", 3.0, 600, 680, 0, 100},
    };
    for (const Case& c : cases) {
        const std::vector<CursorEvent> events = {CursorEvent{c.time, c.x, c.y, false, CursorType::arrow, false}};
        const auto mapped = mapCursorEventsToSource(events, CaptureSource::ofWindow(picked), primary, placements);
        ASSERT_EQ(mapped.size(), 1u);
        EXPECT_DOUBLE_EQ(mapped[0].x, c.mappedX) << c.name;
        EXPECT_DOUBLE_EQ(mapped[0].y, c.mappedY) << c.name;
    }
    // An area is never moved by placements.
    const ScreenDisplay display{1, QStringLiteral("L"), primary, true};
    const std::vector<CursorEvent> events = {CursorEvent{1.5, 610, 670, false, CursorType::arrow, false}};
    EXPECT_EQ(mapCursorEventsToSource(events, CaptureSource::ofArea(display, QRect(100, 100, 200, 100)), primary, placements)[0].x, 510);
}

TEST(RecordingSession, cameraOffsetIsMovieTimeOfItsFirstFrameWithinLimits)
{
    CaptureTimeline timeline;
    EXPECT_EQ(cameraStartOffset(timeline, 100.4, 10), 0.0);  // no screen frame yet
    timeline.setOrigin(100.0);
    struct Case {
        std::optional<double> firstFrame;
        double recorded;  // movie seconds the recording reached
        double offset;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {100.4, 10, 0.4},
        {120.0, 30, 20.0},  // a camera starting long after the screen keeps its place
        {115.0, 15, 15.0},
        {110.0, 10, 10.0},  // a first frame at the very end still counts
        {110.001, 10, 0.0}, // past the end: not a time any frame had
        {112.0, 10, 0.0},
        {99.0, 10, 0.0},
        {std::nullopt, 10, 0.0},
        {112.0, 0, 0.0},
        {nan, 10, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(cameraStartOffset(timeline, c.firstFrame, c.recorded), c.offset, 1e-9)
            << c.firstFrame.value_or(-1) << " in " << c.recorded;
    // A pause before the camera's first frame is not part of its offset.
    timeline.pause(100.1);
    timeline.resume(100.3);
    EXPECT_NEAR(cameraStartOffset(timeline, 100.4, 10), 0.2, 1e-9);
}

class RecordingSettingsTest : public test::TempHomeTest {};

TEST_F(RecordingSettingsTest, quickExportTakesTheFourSettingsAndTheFirstCameraOffset)
{
    AppSettings settings(UserDefaults::standard());
    settings.quickExportFormat = ExportFormat::gif;
    settings.quickExportResolution = ExportQuality::hd720;
    settings.quickExportCompression = ExportCompression::studio;
    settings.quickExportFrameRate = QuickExportFrameRate::fps60;
    const ExportConfig config = quickExportConfig(settings, {0.42, 3});
    EXPECT_EQ(config.format, ExportFormat::gif);
    EXPECT_EQ(config.quality, ExportQuality::hd720);
    EXPECT_EQ(config.compression, ExportCompression::studio);
    EXPECT_EQ(config.frameRate, 60);
    EXPECT_EQ(config.webcamStartOffset, 0.42);
    EXPECT_FALSE(config.camera2);
    EXPECT_EQ(quickExportConfig(settings, {}).webcamStartOffset, 0.0);

    const std::tuple<bool, bool, std::optional<int>, std::optional<int>> tracks[] = {
        {true, true, 0, 1}, {true, false, 0, std::nullopt}, {false, true, std::nullopt, 0}, {false, false, std::nullopt, std::nullopt}};
    for (const auto& [system, mic, systemIndex, micIndex] : tracks) {
        const AudioTrackIndices indices = recordedAudioTrackIndices(system, mic);
        EXPECT_EQ(indices.systemAudio, systemIndex);
        EXPECT_EQ(indices.microphone, micIndex);
    }
}

} // namespace
} // namespace kelvara

#include "ui/editor/EditorExport.h"

#include "export/ExportFrameBuilder.h"
#include "export/ExportTimeline.h"
#include "platform/media/VideoFrameReader.h"
#include "playback/EnhancedMicCache.h"
#include "playback/ExportConfigBuilder.h"
#include "playback/ExportLook.h"
#include "render/FrameRenderer.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/PointerSamples.h"
#include "support/TempHome.h"

#include "ExportMovies.h"

#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>

namespace kelvara {
namespace {

using test::waitUntil;

constexpr double recordingLength = 3.0;

// A camera picture that is not the same mirrored: red on the left, blue on the right.
QImage webcamPicture()
{
    QImage image(160, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(0, 0, 80, 120, Qt::red);
    return image;
}

// One clip of a 3 s recording of 320 × 180, a pointer that moves and clicks, a zoom region, and
// the first camera on.
void openEdit(EditorState& state, const QString& recording)
{
    state.recordingURL = std::optional<QUrl>(QUrl::fromLocalFile(recording));
    VideoClip clip;
    clip.sourceURL = QUrl::fromLocalFile(recording);
    clip.sourceDuration = recordingLength;
    clip.sourceTotalDuration = recordingLength;
    state.videoClips = std::vector<VideoClip>{clip};
    state.duration = recordingLength;
    state.screenWidth = 320;
    state.screenHeight = 180;
    state.cursorEvents = std::vector<CursorEvent>{test::pointerSample(0, 60, 60), test::pointerSample(0.3, 180, 90, true),
                                                  test::pointerSample(0.6, 260, 120), test::pointerSample(3.0, 260, 120)};
    ZoomRegion zoom;
    zoom.startTime = 0;
    zoom.zoomInTime = 0.3;
    zoom.zoomOutTime = 2.5;
    zoom.endTime = 2.9;
    zoom.zoomLevel = 2;
    zoom.centerX = 0.5;
    zoom.centerY = 0.5;
    state.zoomRegions = std::vector<ZoomRegion>{zoom};
    state.autoZoom = true;
    state.cameras.modify([](std::vector<CameraTrack>& cameras) { cameras[0].enabled = true; });
}

// The picture the export makes for output frame `frameIndex`: the job the editor's export
// gathers, its frames built in order with the recording's frames and a camera picture, drawn.
QImage exportedFrame(const EditorState& state, int frameIndex)
{
    AppSettings settings;
    settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    const auto job = makeEditorExportJob(state, settings, std::nullopt);
    if (!job) {
        ADD_FAILURE() << "no export job";
        return {};
    }
    const ExportConfig& config = job->config;
    const ExportRenderSetup setup =
        makeExportRenderSetup(config, QSizeF(320, 180), 320, 180, QUrl::fromLocalFile(job->recordingPath));
    ExportFrameBuilder builder(config, setup, job->regions, job->cursorEvents,
                               exportCursorMotion(job->bakedCursorMotion, config, job->cursorEvents, recordingLength, 320, 180));
    const ExportTimeline timeline(recordingLength, config);
    const QImage camera = webcamPicture();
    FrameDescription frame;
    for (int i = 0; i <= frameIndex; ++i) {
        const ExportFrameClock clock = timeline.clock(i);
        ExportFrameMedia media;
        media.screen = test::fixtureFrame(320, 180, int(std::lround(clock.t * 30)));
        media.webcam1 = WebcamFrame{camera, QSizeF(camera.size()), true};
        frame = builder.build(clock, media);
    }
    return FrameRenderer().render(frame, setup.canvas);
}

struct LookChange {
    std::function<void(EditorState&)> prepare; // both pictures; may be empty
    std::function<void(EditorState&)> change;  // the second picture only
    int frameIndex = 12;                       // 0.4 s: moving, zoomed, 0.1 s after the click
};

// For each look field that reaches the picture: a value that must show.
std::map<std::string, LookChange> pictureChanges()
{
    using S = EditorState;
    auto colourBackground = [](S& s) { s.backgroundType = BackgroundType::color; };
    auto gradientBackground = [](S& s) { s.backgroundType = BackgroundType::gradient; };
    auto highlight = [](S& s) { s.cursorHighlight = true; };
    auto beam = [](S& s) { s.setWebcamBorderBeamEnabled(true); };
    auto border = [](S& s) {
        s.setWebcamBorderWidth(4);
        s.setWebcamBorderOpacity(1);
    };
    return {
        {"padding", {{}, [](S& s) { s.padding = 0.15; }}},
        {"cornerRadius", {{}, [](S& s) { s.cornerRadius = 40; }}},
        {"shadowRadius", {{}, [](S& s) { s.shadowRadius = 60; }}},
        {"shadowOpacity", {{}, [](S& s) { s.shadowOpacity = 0; }}},
        {"insetPadding", {{}, [](S& s) { s.insetPadding = 0.08; }}},
        {"aspectRatio", {{}, [](S& s) { s.aspectRatio = AspectRatio::square; }}},
        {"backgroundType", {{}, colourBackground}},
        {"wallpaperPreset", {{}, [](S& s) { s.wallpaperPreset = WallpaperPreset::storm; }}},
        {"backgroundBlur", {{}, [](S& s) { s.backgroundBlur = 30; }}},
        {"solidColor", {colourBackground, [](S& s) { s.solidColor = QColor(Qt::red); }}},
        {"gradientColor1", {gradientBackground, [](S& s) { s.gradientColor1 = QColor(Qt::red); }}},
        {"gradientColor2", {gradientBackground, [](S& s) { s.gradientColor2 = QColor(Qt::red); }}},
        {"cursorEnabled", {{}, [](S& s) { s.cursorEnabled = false; }}},
        {"cursorSize", {{}, [](S& s) { s.cursorSize = 5; }}},
        {"cursorSmoothing", {{}, [](S& s) { s.cursorSmoothing = false; }}},
        {"cursorHighlight", {{}, highlight}},
        {"cursorHighlightColor", {highlight, [](S& s) { s.cursorHighlightColor = QColor(Qt::blue); }}},
        {"cursorPressEffect", {{}, [](S& s) { s.cursorPressEffect = false; }}},
        {"autoHideCursor",
         {[](S& s) { s.cursorEvents = std::vector<CursorEvent>{test::pointerSample(0, 160, 90)}; },
          [](S& s) { s.autoHideCursor = true; }, 60}},
        {"autoZoom", {{}, [](S& s) { s.autoZoom = false; }}},
        {"zoomAnimated", {{}, [](S& s) { s.zoomAnimated = false; }}},
        {"glideEnabled", {{}, [](S& s) { s.glideEnabled = true; }, 30}},
        {"glideSpeed", {[](S& s) { s.glideEnabled = true; }, [](S& s) { s.glideSpeed = 0.95; }, 30}},
        {"deviceFrame", {{}, [](S& s) { s.deviceFrame = DeviceFrame::iphone16; }}},
        {"showReflection", {[](S& s) { s.deviceFrame = DeviceFrame::macbookPro16; }, [](S& s) { s.showReflection = true; }}},
        {"speed", {{}, [](S& s) { s.speed = 2; }}},
        {"cameraTransform", {{}, [](S& s) {
             CameraTransform turned;
             turned.rotationY = 0.4;
             s.cameraTransform = turned;
         }}},
        {"webcamEnabled", {{}, [](S& s) { s.setWebcamEnabled(false); }}},
        {"webcamPosition", {{}, [](S& s) { s.setWebcamPosition(WebcamPosition::topRight); }}},
        {"webcamSize", {{}, [](S& s) { s.setWebcamSize(0.3); }}},
        {"webcamRoundness", {{}, [](S& s) { s.setWebcamRoundness(0.2); }}},
        {"webcamAspect", {{}, [](S& s) { s.setWebcamAspect(WebcamAspect::landscape); }}},
        {"webcamMirror", {{}, [](S& s) { s.setWebcamMirror(true); }}},
        {"webcamOpacity", {{}, [](S& s) { s.setWebcamOpacity(0.4); }}},
        {"webcamBorderWidth", {{}, [](S& s) { s.setWebcamBorderWidth(10); }}},
        {"webcamBorderOpacity", {[](S& s) { s.setWebcamBorderWidth(4); }, [](S& s) { s.setWebcamBorderOpacity(1); }}},
        {"webcamBorderColor", {border, [](S& s) { s.setWebcamBorderColor(QColor(Qt::green)); }}},
        {"webcamBorderBeamEnabled", {beam, [](S& s) { s.setWebcamBorderBeamEnabled(false); }}},
        {"webcamBorderBeamSpeed", {beam, [](S& s) { s.setWebcamBorderBeamSpeed(3); }}},
        {"webcamBorderBeamColor", {beam, [](S& s) { s.setWebcamBorderBeamColor(QColor(Qt::red)); }}},
        {"webcamShadow", {{}, [](S& s) { s.setWebcamShadow(false); }}},
        {"webcamShadowRadius", {{}, [](S& s) { s.setWebcamShadowRadius(40); }}},
        {"webcamShadowOpacity", {{}, [](S& s) { s.setWebcamShadowOpacity(1); }}},
        {"webcamShadowYOffset", {{}, [](S& s) { s.setWebcamShadowYOffset(20); }}},
    };
}

TEST(EditorExportLook, everyLookFieldChangesTheExportedPictureOrSaysWhyNot)
{
    const auto changes = pictureChanges();
    std::size_t checked = 0;
    for (const ExportLookRow& row : exportLookRows()) {
        const std::string key(row.key);
        SCOPED_TRACE(key);
        const auto found = changes.find(key);
        const bool drawn = row.reach == ExportLookReach::frame || key == "autoZoom";
        ASSERT_EQ(found != changes.end(), drawn) << "a drawn field needs a value that shows, and only a drawn one";
        if (!drawn) {
            if (row.reach == ExportLookReach::sound)
                EXPECT_TRUE(row.carry) << "a sound field sets the description";
            else
                EXPECT_FALSE(row.why.empty()) << "a field that draws nothing says why";
            continue;
        }
        ++checked;
        auto state = EditorState::create();
        openEdit(*state, QStringLiteral("/media/recording.mov"));
        if (found->second.prepare)
            found->second.prepare(*state);
        const QImage before = exportedFrame(*state, found->second.frameIndex);
        found->second.change(*state);
        const QImage after = exportedFrame(*state, found->second.frameIndex);
        ASSERT_FALSE(before.isNull());
        EXPECT_NE(before, after) << "the exported picture does not change";
    }
    EXPECT_EQ(checked, changes.size());
}

class EditorExportLookTest : public test::TempHomeTest {
protected:
    QString folder() const { return tempHome.path(QStringLiteral("exports")); }

    // Exports the model and returns the written movie's path (empty on failure).
    QString exportMovie()
    {
        std::optional<std::optional<QString>> finished;
        std::vector<QString> failures;
        ensureExportEngine(*state);
        EditorExportPrompts prompts{[](const QString&) {}, [&](const QString& text) { failures.push_back(text); }};
        if (!startEditorExport(state, settings, folder(), prompts, [&](std::optional<QString> path) { finished = path; })) {
            ADD_FAILURE() << "the export did not start";
            return {};
        }
        if (!waitUntil([&] { return finished.has_value(); }, std::chrono::seconds(120))) {
            ADD_FAILURE() << "the export did not finish";
            return {};
        }
        if (!finished->has_value()) {
            ADD_FAILURE() << (failures.empty() ? std::string("failed") : failures[0].toStdString());
            return {};
        }
        return **finished;
    }

    void SetUp() override { settings.quickExportFrameRate = QuickExportFrameRate::fps30; }

    std::shared_ptr<EditorState> state = EditorState::create();
    AppSettings settings;
};

// The decoded frame nearest `t` of a movie.
QImage frameAt(const QString& path, double t)
{
    auto reader = VideoFrameReader::open(path);
    if (!reader) {
        ADD_FAILURE() << reader.error().message.toStdString();
        return {};
    }
    QImage chosen;
    while (auto frame = (*reader)->nextFrame()) {
        chosen = frame->image;
        if (frame->time >= t - 0.001)
            break;
    }
    return chosen;
}

double distance(QColor a, QColor b)
{
    return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) + std::abs(a.blueF() - b.blueF());
}

int changedPixels(const QImage& a, const QImage& b, const QRect& area)
{
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (distance(a.pixelColor(x, y), b.pixelColor(x, y)) > 0.3)
                ++changed;
    return changed;
}

TEST_F(EditorExportLookTest, exportedMovieShowsTheBackgroundAndThePointerAsTheEditorSetsThem)
{
    const QString recording = test::fixtureMovie(test::smallScreen(1.0));
    openEdit(*state, recording);
    state->cameras.modify([](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    state->zoomRegions = std::vector<ZoomRegion>{};
    // The pointer rests at the recording's centre: where an arrow was once drawn without any data.
    const std::vector<CursorEvent> pointer{test::pointerSample(0, 160, 90), test::pointerSample(1.0, 160, 90)};
    state->padding = 0;

    struct Case {
        const char* name;
        std::function<void(EditorState&)> set;
    };
    std::map<std::string, QImage> frames;
    const Case cases[] = {
        {"no pointer data", [](EditorState& s) { s.cursorEvents = std::vector<CursorEvent>{}; }},
        {"pointer", [&](EditorState& s) { s.cursorEvents = pointer; }},
        {"pointer, cursor off", [&](EditorState& s) { s.cursorEnabled = false; }},
        {"red background",
         [](EditorState& s) {
             s.padding = 0.1;
             s.backgroundType = BackgroundType::color;
             s.solidColor = QColor(Qt::red);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(*state);
        const QString movie = exportMovie();
        ASSERT_FALSE(movie.isEmpty());
        frames[c.name] = frameAt(movie, 0.5);
        ASSERT_FALSE(frames[c.name].isNull());
    }
    // The arrow hangs below and right of its hot spot at the centre.
    const QRect spot(160, 90, 14, 20);
    const QImage& bare = frames["no pointer data"];
    EXPECT_GT(changedPixels(frames["pointer"], bare, spot), 20) << "the pointer shows where there is data";
    EXPECT_EQ(changedPixels(frames["pointer, cursor off"], bare, spot), 0) << "cursor off leaves the spot as it was";
    const QColor corner = frames["red background"].pixelColor(3, 3);
    EXPECT_LT(distance(corner, QColor(Qt::red)), 0.15) << corner.name().toStdString();
}

TEST_F(EditorExportLookTest, videoOverlayShowsItsMovieInItsBox)
{
    openEdit(*state, test::fixtureMovie(test::smallScreen(1.0)));
    state->cameras.modify([](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    state->zoomRegions = std::vector<ZoomRegion>{};
    state->cursorEvents = std::vector<CursorEvent>{};
    state->padding = 0;
    // A black movie over the middle of the picture.
    test::FixtureMovieSpec dark = test::smallScreen(1.0);
    dark.darkUntil = 5;
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::videoOverlay, 0.0, 1.0, 0);
    VideoOverlayData video;
    video.url = QUrl::fromLocalFile(test::fixtureMovie(dark));
    video.position = OverlayPosition::center;
    video.size = 0.5;
    video.shadowEnabled = false;
    item->videoOverlay = video;
    state->timelineItems = std::vector<std::shared_ptr<TimelineItem>>{item};

    const QString movie = exportMovie();
    ASSERT_FALSE(movie.isEmpty());
    const QImage frame = frameAt(movie, 0.5);
    ASSERT_FALSE(frame.isNull());
    const QColor inside = frame.pixelColor(frame.width() / 2 + 20, frame.height() / 2 + 10);
    EXPECT_LT(distance(inside, QColor(Qt::black)), 0.15) << inside.name().toStdString();
    const QColor outside = frame.pixelColor(10, frame.height() / 2);
    EXPECT_GT(distance(outside, QColor(Qt::black)), 0.15) << outside.name().toStdString();
}

TEST_F(EditorExportLookTest, clickOfATrimmedClipSoundsWhereTheEditPlaysIt)
{
    // The clip starts 5 s into an 8 s recording: the click at 7 s of the recording is at 2 s of
    // the output.
    const QString recording = test::fixtureMovie(test::smallScreen(8.0));
    openEdit(*state, recording);
    VideoClip clip;
    clip.sourceURL = QUrl::fromLocalFile(recording);
    clip.sourceStartTime = 5;
    clip.sourceDuration = 3;
    clip.sourceTotalDuration = 8;
    state->videoClips = std::vector<VideoClip>{clip};
    state->duration = 8;
    state->cameras.modify([](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    state->zoomRegions = std::vector<ZoomRegion>{};
    state->cursorEvents = std::vector<CursorEvent>{test::pointerSample(7.0, 100, 100, true)};
    state->clickSoundEnabled = true;
    state->clickSoundVolume = 1.0;

    const QString movie = exportMovie();
    ASSERT_FALSE(movie.isEmpty());
    const std::vector<double> onsets = test::burstOnsets(movie);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_NEAR(onsets[0], 2.0, 1.0 / 30);
}

TEST_F(EditorExportLookTest, addedClipInASpeedSegmentSoundsWhereTheEditedTimelinePutsIt)
{
    // A silent 10 s recording played at 2× from 1 s on: the clip at edited 3…5 s takes 4 s of its
    // file, as the preview's clip player does on the recording's clock.
    openEdit(*state, test::fixtureMovie(test::smallScreen(10.0)));
    state->duration = 10;
    state->videoClips.modify([](std::vector<VideoClip>& clips) {
        clips[0].sourceDuration = 10;
        clips[0].sourceTotalDuration = 10;
    });
    state->cameras.modify([](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    state->zoomRegions = std::vector<ZoomRegion>{};
    SpeedSegment fast;
    fast.startTime = 1;
    fast.endTime = 10;
    fast.speed = 2;
    fast.easeIn = fast.easeOut = false;
    state->speedSegments = std::vector<SpeedSegment>{fast};
    test::FixtureMovieSpec tone;
    tone.video = false;
    tone.duration = 6;
    tone.container = QStringLiteral("mov");
    tone.audioTracks = {test::FixtureTone{660.0}};
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::audioClip, 3.0, 2.0, 0);
    AudioClipData clip;
    clip.url = QUrl::fromLocalFile(test::fixtureMovie(tone));
    item->audioClip = clip;
    state->timelineItems = std::vector<std::shared_ptr<TimelineItem>>{item};

    const QString movie = exportMovie();
    ASSERT_FALSE(movie.isEmpty());
    const std::vector<double> onsets = test::burstOnsets(movie);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_NEAR(onsets[0], 3.0, 1.0 / 30);
    const std::vector<float> mono = test::monoAudio(movie);
    auto level = [&](double from, double to) {
        double peak = 0;
        for (auto i = std::size_t(from * 48000); i < std::min(mono.size(), std::size_t(to * 48000)); ++i)
            peak = std::max(peak, double(std::abs(mono[i])));
        return peak;
    };
    EXPECT_GT(level(4.5, 4.9), 0.05) << "still sounding before edited 5 s";
    EXPECT_LT(level(5.1, 5.4), 0.01) << "over after edited 5 s";
}

// Upward zero crossings per second of a stretch of sound: its pitch, for a pure tone.
double pitch(const std::vector<float>& mono, double from, double to)
{
    int crossings = 0;
    const auto first = std::size_t(from * 48000);
    const auto last = std::min(mono.size(), std::size_t(to * 48000));
    for (std::size_t i = first + 1; i < last; ++i)
        if (mono[i - 1] < 0 && mono[i] >= 0)
            ++crossings;
    return crossings / (to - from);
}

double peak(const std::vector<float>& mono, double from, double to)
{
    double level = 0;
    for (auto i = std::size_t(from * 48000); i < std::min(mono.size(), std::size_t(to * 48000)); ++i)
        level = std::max(level, double(std::abs(mono[i])));
    return level;
}

TEST_F(EditorExportLookTest, exportCleansTheMicrophoneOfAnyClipLayoutAndScalesTheFileItMeasured)
{
    // A recording whose microphone (track 1) is a 440 Hz tone, played as two clips. The clean-up
    // of this test turns it into a 1000 Hz tone, so the exported pitch tells which file played.
    test::FixtureMovieSpec spec = test::smallScreen(2.0);
    spec.container = QStringLiteral("mov");
    test::FixtureTone system{440.0};
    system.amplitude = 0;
    test::FixtureTone voice{440.0};
    voice.microphone = true;
    spec.audioTracks = {system, voice};
    const QString recording = test::fixtureMovie(spec);
    openEdit(*state, recording);
    state->cameras.modify([](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    state->zoomRegions = std::vector<ZoomRegion>{};
    state->cursorEvents = std::vector<CursorEvent>{};
    VideoClip first;
    first.sourceURL = QUrl::fromLocalFile(recording);
    first.sourceDuration = 1;
    first.sourceTotalDuration = 2;
    VideoClip second = first;
    second.sourceStartTime = 1;
    state->videoClips = std::vector<VideoClip>{first, second};
    state->duration = 2;
    state->sourceSystemAudioTrackIndex.setSilently(std::nullopt);
    state->sourceMicrophoneTrackIndex.setSilently(1);
    state->noiseReduction.setSilently(true);

    test::FixtureMovieSpec cleanedSpec;
    cleanedSpec.video = false;
    cleanedSpec.duration = 2.5;
    cleanedSpec.container = QStringLiteral("mov");
    cleanedSpec.audioTracks = {test::FixtureTone{1000.0}};
    const QString cleanedSource = test::fixtureMovie(cleanedSpec);
    int cleanings = 0;
    std::vector<QString> measured;
    MicrophoneProcessing microphone;
    microphone.enhance = [&](const MicrophoneEnhancementRequest& request, const std::function<void(double)>&,
                             const TaskHandle&) -> std::optional<QString> {
        ++cleanings;
        QFile::remove(request.output);
        if (request.recording != recording || request.trackIndex != 1 || !QFile::copy(cleanedSource, request.output))
            return std::nullopt;
        return request.output;
    };
    microphone.loudnessGain = [&](const QString& path, double) {
        measured.push_back(path);
        return 0.25f;
    };
    auto run = [&]() -> QString {
        std::optional<std::optional<QString>> finished;
        ensureExportEngine(*state);
        if (!startEditorExport(state, settings, folder(), {[](const QString&) {}, [](const QString&) {}},
                               [&](std::optional<QString> path) { finished = path; }, microphone))
            return {};
        if (!waitUntil([&] { return finished.has_value(); }, std::chrono::seconds(120)) || !finished->has_value())
            return {};
        return **finished;
    };

    // The preview has not cleaned it yet: the export does, and keeps the file for the preview.
    const QString cleanedExport = run();
    ASSERT_FALSE(cleanedExport.isEmpty());
    EXPECT_EQ(cleanings, 1);
    EXPECT_TRUE(measured.empty()) << "no loudness asked for";
    EXPECT_NEAR(pitch(test::monoAudio(cleanedExport), 0.2, 1.8), 1000, 30);
    const auto key = exportMicrophoneCacheKey(*state);
    ASSERT_TRUE(key);
    const auto cached = cachedEnhancedMicFile(*state, *key);
    ASSERT_TRUE(cached);

    // Normalisation with a gain of 4 measured on the recorded track: the export measures the
    // cleaned file it plays and applies that gain to it.
    state->volumeNormalization.setSilently(true);
    state->micLoudnessGain = 4.0f;
    state->micLoudnessGainOfCleanedMicrophone = false;
    const QString normalised = run();
    ASSERT_FALSE(normalised.isEmpty());
    EXPECT_EQ(cleanings, 1) << "the cached file is used again";
    EXPECT_EQ(measured, std::vector<QString>{*cached});
    const auto mono = test::monoAudio(normalised);
    EXPECT_NEAR(pitch(mono, 0.2, 1.8), 1000, 30);
    EXPECT_NEAR(peak(mono, 0.2, 1.8), 0.5 * 0.25, 0.04);
}

} // namespace
} // namespace kelvara

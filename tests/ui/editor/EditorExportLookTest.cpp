#include "ui/editor/EditorExport.h"

#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "export/ExportFrameBuilder.h"
#include "export/ExportTimeline.h"
#include "model/TimelineItemWrite.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/player/AudioMixer.h"
#include "platform/player/Player.h"
#include "platform/player/PulseAudioOutput.h"
#include "platform/segmentation/PersonSegmentation.h"
#include "playback/EditorPlayback.h"
#include "ui/preview/PreviewView.h"
#include "editor/EditorLook.h"
#include "playback/EnhancedMicCache.h"
#include "playback/audio/AudioEnhancer.h"
#include "playback/audio/Biquad.h"
#include "playback/ExportConfigBuilder.h"
#include "playback/ExportLook.h"
#include "playback/PreviewComposition.h"
#include "render/FrameRenderer.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/PointerSamples.h"
#include "support/SegmentationModels.h"
#include "support/SyntheticSpeech.h"
#include "support/TempHome.h"

#include "ExportMovies.h"
#include "PreviewPictures.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QPainter>
#include <QCoreApplication>
#include <QProcess>
#include <QScopeGuard>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <numbers>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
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
    test::openAsRecording(state, recording, {320, 180}, recordingLength);
    DocumentRestore::set(state.cursorEvents, std::vector<CursorEvent>{test::pointerSample(0, 60, 60), test::pointerSample(0.3, 180, 90, true),
                                                  test::pointerSample(0.6, 260, 120), test::pointerSample(3.0, 260, 120)});
    ZoomRegion zoom;
    zoom.startTime = 0;
    zoom.zoomInTime = 0.3;
    zoom.zoomOutTime = 2.5;
    zoom.endTime = 2.9;
    zoom.zoomLevel = 2;
    zoom.centerX = 0.5;
    zoom.centerY = 0.5;
    DocumentRestore::set(state.zoomRegions, std::vector<ZoomRegion>{zoom});
    DocumentRestore::set(state.autoZoom, true);
    DocumentRestore::modify(state.cameras, [](std::vector<CameraTrack>& cameras) { cameras[0].enabled = true; });
}

// The picture the export makes for output frame `frameIndex`: the job the editor's export
// gathers, its frames built in order with the recording's frames and a camera picture, drawn. A
// still screen shows the recording's first frame throughout.
enum class Screen { moving, still };
QImage exportedFrame(const EditorState& state, int frameIndex, Screen screen = Screen::moving)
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
        media.screen = test::fixtureFrame(320, 180, screen == Screen::still ? 0 : int(std::lround(clock.t * 30)));
        media.webcam1 = WebcamFrame{camera, QSizeF(camera.size()), true, {}};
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
    auto colourBackground = [](S& s) { DocumentRestore::set(s.backgroundType, BackgroundType::color); };
    auto gradientBackground = [](S& s) { DocumentRestore::set(s.backgroundType, BackgroundType::gradient); };
    auto highlight = [](S& s) { DocumentRestore::set(s.cursorHighlight, true); };
    auto beam = [](S& s) { s.setCameraLook(0, &CameraTrack::borderBeamEnabled, true); };
    auto border = [](S& s) {
        s.setCameraLook(0, &CameraTrack::borderWidth, 4);
        s.setCameraLook(0, &CameraTrack::borderOpacity, 1);
    };
    return {
        {"padding", {{}, [](S& s) { DocumentRestore::set(s.padding, 0.15); }}},
        {"cornerRadius", {{}, [](S& s) { DocumentRestore::set(s.cornerRadius, 40); }}},
        {"shadowRadius", {{}, [](S& s) { DocumentRestore::set(s.shadowRadius, 60); }}},
        {"shadowOpacity", {{}, [](S& s) { DocumentRestore::set(s.shadowOpacity, 0); }}},
        {"insetPadding", {{}, [](S& s) { DocumentRestore::set(s.insetPadding, 0.08); }}},
        {"aspectRatio", {{}, [](S& s) { DocumentRestore::set(s.aspectRatio, AspectRatio::square); }}},
        {"backgroundType", {{}, colourBackground}},
        {"wallpaperPreset", {{}, [](S& s) { DocumentRestore::set(s.wallpaperPreset, WallpaperPreset::storm); }}},
        {"backgroundBlur", {{}, [](S& s) { DocumentRestore::set(s.backgroundBlur, 30); }}},
        {"solidColor", {colourBackground, [](S& s) { DocumentRestore::set(s.solidColor, QColor(Qt::red)); }}},
        {"gradientColor1", {gradientBackground, [](S& s) { DocumentRestore::set(s.gradientColor1, QColor(Qt::red)); }}},
        {"gradientColor2", {gradientBackground, [](S& s) { DocumentRestore::set(s.gradientColor2, QColor(Qt::red)); }}},
        {"cursorEnabled", {{}, [](S& s) { DocumentRestore::set(s.cursorEnabled, false); }}},
        {"cursorSize", {{}, [](S& s) { DocumentRestore::set(s.cursorSize, 5); }}},
        {"cursorSmoothing", {{}, [](S& s) { DocumentRestore::set(s.cursorSmoothing, false); }}},
        {"cursorHighlight", {{}, highlight}},
        {"cursorHighlightColor", {highlight, [](S& s) { DocumentRestore::set(s.cursorHighlightColor, QColor(Qt::blue)); }}},
        {"clickAnimation", {{}, [](S& s) { DocumentRestore::set(s.clickAnimation, true); }}},
        {"cursorPressEffect", {{}, [](S& s) { DocumentRestore::set(s.cursorPressEffect, false); }}},
        {"autoHideCursor",
         {[](S& s) { DocumentRestore::set(s.cursorEvents, std::vector<CursorEvent>{test::pointerSample(0, 160, 90)}); },
          [](S& s) { DocumentRestore::set(s.autoHideCursor, true); }, 60}},
        {"autoZoom", {{}, [](S& s) { DocumentRestore::set(s.autoZoom, false); }}},
        {"zoomAnimated", {{}, [](S& s) { DocumentRestore::set(s.zoomAnimated, false); }}},
        {"glideEnabled", {{}, [](S& s) { DocumentRestore::set(s.glideEnabled, true); }, 30}},
        {"glideSpeed", {[](S& s) { DocumentRestore::set(s.glideEnabled, true); }, [](S& s) { DocumentRestore::set(s.glideSpeed, 0.95); }, 30}},
        {"deviceFrame", {{}, [](S& s) { DocumentRestore::set(s.deviceFrame, DeviceFrame::iphone16); }}},
        {"showReflection", {[](S& s) { DocumentRestore::set(s.deviceFrame, DeviceFrame::macbookPro16); }, [](S& s) { DocumentRestore::set(s.showReflection, true); }}},
        {"speed", {{}, [](S& s) { DocumentRestore::set(s.speed, 2); }}},
        {"cameraTransform", {{}, [](S& s) {
             CameraTransform turned;
             turned.rotationY = 0.4;
             DocumentRestore::set(s.cameraTransform, turned);
         }}},
        {"webcamEnabled", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::enabled, false); }}},
        {"webcamPosition", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::position, WebcamPosition::topRight); }}},
        {"webcamSize", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::size, 0.3); }}},
        {"webcamRoundness", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::roundness, 0.2); }}},
        {"webcamAspect", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::aspect, WebcamAspect::landscape); }}},
        {"webcamMirror", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::mirror, true); }}},
        {"webcamBackgroundRemoval", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::backgroundRemoval, true); }}},
        {"webcamOpacity", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::opacity, 0.4); }}},
        {"webcamBorderWidth", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::borderWidth, 10); }}},
        {"webcamBorderOpacity", {[](S& s) { s.setCameraLook(0, &CameraTrack::borderWidth, 4); }, [](S& s) { s.setCameraLook(0, &CameraTrack::borderOpacity, 1); }}},
        {"webcamBorderColor", {border, [](S& s) { s.setCameraLook(0, &CameraTrack::borderColor, QColor(Qt::green)); }}},
        {"webcamBorderBeamEnabled", {beam, [](S& s) { s.setCameraLook(0, &CameraTrack::borderBeamEnabled, false); }}},
        {"webcamBorderBeamSpeed", {beam, [](S& s) { s.setCameraLook(0, &CameraTrack::borderBeamSpeed, 3); }}},
        {"webcamBorderBeamColor", {beam, [](S& s) { s.setCameraLook(0, &CameraTrack::borderBeamColor, QColor(Qt::red)); }}},
        {"webcamShadow", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::shadow, false); }}},
        {"webcamShadowRadius", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::shadowRadius, 40); }}},
        {"webcamShadowOpacity", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::shadowOpacity, 1); }}},
        {"webcamShadowYOffset", {{}, [](S& s) { s.setCameraLook(0, &CameraTrack::shadowYOffset, 20); }}},
    };
}

// Background removal draws only with the segmentation models the build fetched; a build without
// network has none (and CI always has them).
bool drawableHere(const std::string& key)
{
    return key != "webcamBackgroundRemoval" || test::segmentationModelsPresent() || test::underCi();
}

struct BuildModels {
    BuildModels() { setSegmentationModelFolder(test::segmentationModelDirectory()); }
    ~BuildModels() { setSegmentationModelFolder({}); }
};

TEST(EditorExportLook, everyLookFieldChangesTheExportedPictureOrSaysWhyNot)
{
    const BuildModels models;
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
        if (!drawableHere(key))
            continue;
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
    QString exportMovie(MicrophoneProcessing microphone = AudioEnhancer::microphoneProcessing())
    {
        std::optional<std::optional<QString>> finished;
        std::vector<QString> failures;
        ensureExportEngine(*state);
        EditorExportPrompts prompts{[](const QString&) {}, [&](const QString& text) { failures.push_back(text); }};
        if (!startEditorExport(state, settings, folder(), prompts, [&](std::optional<QString> path) { finished = path; },
                               std::move(microphone))) {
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
    DocumentRestore::modify(state->cameras, [](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
    // The pointer rests at the recording's centre: where an arrow was once drawn without any data.
    const std::vector<CursorEvent> pointer{test::pointerSample(0, 160, 90), test::pointerSample(1.0, 160, 90)};
    DocumentRestore::set(state->padding, 0);

    struct Case {
        const char* name;
        std::function<void(EditorState&)> set;
    };
    std::map<std::string, QImage> frames;
    const Case cases[] = {
        {"no pointer data", [](EditorState& s) { DocumentRestore::set(s.cursorEvents, std::vector<CursorEvent>{}); }},
        {"pointer", [&](EditorState& s) { DocumentRestore::set(s.cursorEvents, pointer); }},
        {"pointer, cursor off", [&](EditorState& s) { DocumentRestore::set(s.cursorEnabled, false); }},
        {"red background",
         [](EditorState& s) {
             DocumentRestore::set(s.padding, 0.1);
             DocumentRestore::set(s.backgroundType, BackgroundType::color);
             DocumentRestore::set(s.solidColor, QColor(Qt::red));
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
    DocumentRestore::modify(state->cameras, [](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{});
    DocumentRestore::set(state->padding, 0);
    // A black movie over the middle of the picture.
    test::FixtureMovieSpec dark = test::smallScreen(1.0);
    dark.darkUntil = 5;
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::videoOverlay, 0.0, 1.0, 0);
    VideoOverlayData video;
    video.url = QUrl::fromLocalFile(test::fixtureMovie(dark));
    video.position = OverlayPosition::center;
    video.size = 0.5;
    video.shadowEnabled = false;
    TimelineItemWrite::set(item->videoOverlay, video);
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{item});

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
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip});
    PlaybackRuntime::set(state->duration, 8);
    DocumentRestore::modify(state->cameras, [](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(7.0, 100, 100, true)});
    DocumentRestore::set(state->clickSoundEnabled, true);
    DocumentRestore::set(state->clickSoundVolume, 1.0);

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
    PlaybackRuntime::set(state->duration, 10);
    DocumentRestore::modify(state->videoClips, [](std::vector<VideoClip>& clips) {
        clips[0].sourceDuration = 10;
        clips[0].sourceTotalDuration = 10;
    });
    DocumentRestore::modify(state->cameras, [](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
    SpeedSegment fast;
    fast.startTime = 1;
    fast.endTime = 10;
    fast.speed = 2;
    fast.easeIn = fast.easeOut = false;
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{fast});
    test::FixtureMovieSpec tone;
    tone.video = false;
    tone.duration = 6;
    tone.container = QStringLiteral("mov");
    tone.audioTracks = {test::FixtureTone{660.0}};
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::audioClip, 3.0, 2.0, 0);
    AudioClipData clip;
    clip.url = QUrl::fromLocalFile(test::fixtureMovie(tone));
    TimelineItemWrite::set(item->audioClip, clip);
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{item});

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
    DocumentRestore::modify(state->cameras, [](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{});
    VideoClip first;
    first.sourceURL = QUrl::fromLocalFile(recording);
    first.sourceDuration = 1;
    first.sourceTotalDuration = 2;
    VideoClip second = first;
    second.sourceStartTime = 1;
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{first, second});
    PlaybackRuntime::set(state->duration, 2);
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, std::nullopt);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    DocumentRestore::setSilently(state->noiseReduction, true);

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
    DocumentRestore::setSilently(state->volumeNormalization, true);
    PlaybackRuntime::set(state->micLoudnessGain, 4.0f);
    PlaybackRuntime::set(state->micLoudnessGainOfCleanedMicrophone, false);
    const QString normalised = run();
    ASSERT_FALSE(normalised.isEmpty());
    EXPECT_EQ(cleanings, 1) << "the cached file is used again";
    EXPECT_EQ(measured, std::vector<QString>{*cached});
    const auto mono = test::monoAudio(normalised);
    EXPECT_NEAR(pitch(mono, 0.2, 1.8), 1000, 30);
    EXPECT_NEAR(peak(mono, 0.2, 1.8), 0.5 * 0.25, 0.04);
}


// The true peak (dBTP) of a movie's sound as decoded, by libebur128 (four times oversampled).
double decodedTruePeak(const QString& movie)
{
    auto reader = AudioReader::open(movie);
    if (!reader) {
        ADD_FAILURE() << reader.error().message.toStdString();
        return 0;
    }
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(ebur128_init(2, 48000, EBUR128_MODE_TRUE_PEAK),
                                                                    [](ebur128_state* s) { ebur128_destroy(&s); });
    while (auto buffer = (*reader)->nextBuffer())
        ebur128_add_frames_float(meter.get(), buffer->samples.data(), static_cast<size_t>(buffer->frameCount));
    double peak = 0;
    for (unsigned channel = 0; channel < 2; ++channel) {
        double p = 0;
        ebur128_true_peak(meter.get(), channel, &p);
        peak = std::max(peak, p);
    }
    return 20 * std::log10(peak);
}

double loudnessOf(const std::vector<float>& stereo)
{
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
                                                                    [](ebur128_state* s) { ebur128_destroy(&s); });
    ebur128_add_frames_float(meter.get(), stereo.data(), stereo.size() / 2);
    double loudness = 0;
    ebur128_loudness_global(meter.get(), &loudness);
    return loudness;
}

std::vector<float> decodedSound(const QString& movie)
{
    std::vector<float> sound;
    auto reader = AudioReader::open(movie);
    if (!reader) {
        ADD_FAILURE() << reader.error().message.toStdString();
        return sound;
    }
    while (auto buffer = (*reader)->nextBuffer())
        sound.insert(sound.end(), buffer->samples.begin(), buffer->samples.end());
    return sound;
}

TEST_F(EditorExportLookTest, exportedSoundStaysUnderMinusOneDBTruePeakAfterTheEncoder)
{
    openEdit(*state, test::fixtureMovie(test::smallScreen(2.0)));
    DocumentRestore::modify(state->cameras, [](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{});
    PlaybackRuntime::set(state->duration, 2);
    constexpr std::size_t kFrames = 96000;
    const std::uint32_t seed = 7215;
    std::printf("seed %u\n", seed);
    struct Case {
        const char* name;
        std::function<std::vector<double>()> wave;  // its largest sample is put at +0.6 dBFS
    };
    const Case cases[] = {
        // A tone with a strong upper partial: sharp crests, some between samples.
        {"a steady tone", [] {
             std::vector<double> wave(kFrames);
             for (std::size_t i = 0; i < wave.size(); ++i) {
                 const double t = double(i) / 48000;
                 wave[i] = 0.62 * std::sin(2 * std::numbers::pi * 440 * t) + 0.45 * std::sin(2 * std::numbers::pi * 1320 * t + 0.3);
             }
             return wave;
         }},
        // Clicks, claps and taps over quiet room noise: the encoder spreads their edges and lifts
        // their peaks by more than a decibel.
        {"impulsive sounds", [seed] {
             std::mt19937 random(seed);
             std::normal_distribution<double> noise(0, 1);
             std::vector<double> wave(kFrames);
             for (double& v : wave)
                 v = 0.003 * noise(random);
             for (int k = 0; k < 24; ++k) {
                 const std::size_t at = 1500 + std::size_t(k) * (kFrames - 3000) / 24;
                 const double decay = k % 3 == 0 ? 2.0 : k % 3 == 1 ? 40.0 : 150.0;
                 for (std::size_t i = 0; i < 600; ++i) {
                     const double envelope = std::exp(-double(i) / decay);
                     wave[at + i] += k % 3 == 0 ? (i == 0 ? 1.0 : i == 1 ? -0.9 : 0.0) : envelope * noise(random);
                 }
             }
             return wave;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString hot = QDir(tempHome.path(QStringLiteral("sounds"))).filePath(QStringLiteral("hot.wav"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(hot).path()));
        QFile::remove(hot);
        {
            auto writer = AudioFileWriter::create(hot, 48000, 2);
            ASSERT_TRUE(writer);
            const std::vector<double> wave = c.wave();
            double largest = 0;
            for (const double v : wave)
                largest = std::max(largest, std::abs(v));
            std::vector<float> samples(2 * wave.size());
            for (std::size_t i = 0; i < wave.size(); ++i)
                samples[2 * i] = samples[2 * i + 1] = static_cast<float>(wave[i] * std::pow(10.0, 0.6 / 20) / largest);
            ASSERT_TRUE((*writer)->write(samples.data(), static_cast<std::int64_t>(wave.size())));
            ASSERT_TRUE((*writer)->finish());
        }
        auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::audioClip, 0.0, 2.0, 0);
        AudioClipData clip;
        clip.url = QUrl::fromLocalFile(hot);
        TimelineItemWrite::set(item->audioClip, clip);
        DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{item});

        const QString movie = exportMovie();
        ASSERT_FALSE(movie.isEmpty());
        const double peak = decodedTruePeak(movie);
        std::printf("%s: export %.2f dBTP, %.1f LUFS\n", c.name, peak, loudnessOf(decodedSound(movie)));
        EXPECT_LE(peak, -1.0);
        // Held under the ceiling, not thrown away.
        EXPECT_GT(peak, -4.0);
        QFile::remove(movie);
    }
}

// The integrated loudness (LUFS) of interleaved stereo at 48 kHz, by libebur128.
// A clap: 12 ms of noise falling away fast, its largest sample `peak`, added at frame `at`.
void addClap(std::vector<float>& stereo, std::size_t at, double peak, std::mt19937& random)
{
    std::normal_distribution<double> noise(0, 1);
    std::vector<double> clap(576);
    double largest = 0;
    for (std::size_t i = 0; i < clap.size(); ++i) {
        clap[i] = std::exp(-double(i) / 90) * noise(random);
        largest = std::max(largest, std::abs(clap[i]));
    }
    for (std::size_t i = 0; i < clap.size() && 2 * (at + i) + 1 < stereo.size(); ++i)
        for (int c = 0; c < 2; ++c)
            stereo[2 * (at + i) + c] = static_cast<float>(stereo[2 * (at + i) + c] + clap[i] * peak / largest);
}

// A recording whose microphone the clean-up turns into `cleaned` (stereo, 48 kHz): the export plays
// and measures that file. `variant` makes a recording of its own, so no cleaned file is reused.
struct CleanedMicrophone {
    QString recording;
    MicrophoneProcessing processing = AudioEnhancer::microphoneProcessing();
};

CleanedMicrophone cleanedMicrophone(EditorState& state, double seconds, int variant, std::vector<float> cleaned)
{
    test::FixtureMovieSpec spec = test::smallScreen(seconds);
    spec.container = QStringLiteral("mov");
    test::FixtureTone voice{300.0 + variant};
    voice.microphone = true;
    spec.audioTracks = {voice};
    CleanedMicrophone out;
    out.recording = test::fixtureMovie(spec);
    openEdit(state, out.recording);
    DocumentRestore::modify(state.cameras, [](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
    DocumentRestore::set(state.zoomRegions, std::vector<ZoomRegion>{});
    DocumentRestore::set(state.cursorEvents, std::vector<CursorEvent>{});
    PlaybackRuntime::set(state.duration, seconds);
    DocumentRestore::set(state.sourceSystemAudioTrackIndex, std::nullopt);
    DocumentRestore::set(state.sourceMicrophoneTrackIndex, 0);
    DocumentRestore::setSilently(state.noiseReduction, true);
    auto samples = std::make_shared<std::vector<float>>(std::move(cleaned));
    out.processing.enhance = [samples](const MicrophoneEnhancementRequest& request, const std::function<void(double)>&,
                                       const TaskHandle&) -> std::optional<QString> {
        QFile::remove(request.output);
        auto writer = AudioFileWriter::create(request.output, 48000, 2);
        if (!writer || !(*writer)->write(samples->data(), std::int64_t(samples->size() / 2)) || !(*writer)->finish())
            return std::nullopt;
        return request.output;
    };
    return out;
}

std::vector<float> speech(double seconds, double speechPeak, std::uint32_t seed)
{
    return test::makeSyntheticSpeech({.seconds = seconds, .channelCount = 2, .speechPeak = speechPeak, .seed = seed}).samples;
}

// A drum-heavy music bed, dense and loud: kick, snare and hats over a bass line and a chord,
// driven into soft clipping. Its largest sample is +0.8 dBFS.
std::vector<float> drumBed(double seconds, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 1);
    const auto frames = std::size_t(seconds * 48000);
    std::vector<double> wave(frames);
    const double tau = 2 * std::numbers::pi;
    double kickPhase = 0;
    double hatLast = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 48000;
        const double beat = std::fmod(t, 0.5);        // 120 beats a minute
        const double bar = std::fmod(t, 1.0);
        const double eighth = std::fmod(t, 0.125);
        kickPhase += tau * (45 + 110 * std::exp(-beat / 0.03)) / 48000;
        const double kick = (beat < 0.002 ? 0.6 : 0.0) + 1.1 * std::exp(-beat / 0.16) * std::sin(kickPhase);
        const double snareAge = bar - 0.5;
        const double snare = snareAge >= 0 ? std::exp(-snareAge / 0.07) * (0.5 * noise(random) + 0.4 * std::sin(tau * 190 * t)) : 0.0;
        const double hatNoise = noise(random);
        const double hat = 0.3 * std::exp(-eighth / 0.015) * (hatNoise - hatLast);
        hatLast = hatNoise;
        const double bass = 0.4 * (2 * std::fmod(55 * t, 1.0) - 1);
        const double chord = 0.12 * (std::sin(tau * 220 * t) + std::sin(tau * 277.2 * t) + std::sin(tau * 329.6 * t));
        wave[i] = std::tanh(1.6 * (kick + snare + hat + bass + chord));
    }
    double largest = 0;
    for (const double v : wave)
        largest = std::max(largest, std::abs(v));
    std::vector<float> stereo(2 * frames);
    for (std::size_t i = 0; i < frames; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = static_cast<float>(wave[i] * std::pow(10.0, 0.8 / 20) / largest);
    return stereo;
}

// A loud bed over a quiet, cleaned microphone: every export, decoded, is at or below -1 dBTP, also
// where the encoder lifts a dense mix rather than a single click.
TEST_F(EditorExportLookTest, aLoudDrumBedUnderAQuietMicrophoneExportsUnderMinusOneDBTruePeak)
{
    const std::uint32_t seed = 5096;
    std::printf("seed %u\n", seed);
    constexpr double kSeconds = 6;
    auto microphone = cleanedMicrophone(*state, kSeconds, 0, speech(kSeconds, 0.05, seed));
    const std::vector<float> bed = drumBed(kSeconds, seed);
    const QString bedPath = QDir(tempHome.path(QStringLiteral("sounds"))).filePath(QStringLiteral("bed.wav"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(bedPath).path()));
    {
        auto writer = AudioFileWriter::create(bedPath, 48000, 2);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->write(bed.data(), std::int64_t(bed.size() / 2)));
        ASSERT_TRUE((*writer)->finish());
    }
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::audioClip, 0.0, kSeconds, 0);
    AudioClipData clip;
    clip.url = QUrl::fromLocalFile(bedPath);
    TimelineItemWrite::set(item->audioClip, clip);
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{item});

    const QString movie = exportMovie(microphone.processing);
    ASSERT_FALSE(movie.isEmpty());
    const double peak = decodedTruePeak(movie);
    std::printf("bed %.1f LUFS; export %.2f dBTP, %.1f LUFS\n", loudnessOf(bed), peak, loudnessOf(decodedSound(movie)));
    EXPECT_LE(peak, -1.0);
    EXPECT_GT(peak, -4.0) << "held under the ceiling, not thrown away";
}

// Volume Normalization gives the microphone the gain its measured loudness asks for (-16 LUFS, at
// most +9 dB), whatever claps it holds: the export's limiter holds the claps' peaks, so the voice
// keeps that gain. The claps count in the measurement; once held they barely count in the export,
// so the export is where the voice alone lands with that gain.
TEST_F(EditorExportLookTest, volumeNormalizationReachesItsTargetWithClapsInTheMicrophone)
{
    const std::uint32_t seed = 4471;
    std::printf("seed %u\n", seed);
    constexpr double kSeconds = 8;
    struct Case {
        const char* name;
        double speechPeak;
        std::vector<double> claps; // seconds
    };
    const Case cases[] = {
        {"voice with claps", 0.25, {1.3, 3.1, 4.6, 6.2}},
        {"quiet voice with two claps", 0.05, {2.2, 5.7}},
        {"clean voice", 0.24, {}},
    };
    int variant = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> voice = speech(kSeconds, c.speechPeak, seed + variant);
        const double voiceAlone = loudnessOf(voice);
        std::mt19937 random(seed + variant);
        for (const double at : c.claps)
            addClap(voice, std::size_t(at * 48000), 0.95, random);
        const double source = loudnessOf(voice);
        auto microphone = cleanedMicrophone(*state, kSeconds, variant++, voice);
        DocumentRestore::setSilently(state->volumeNormalization, true);
        // What the preview measured belongs to the recorded track: the export measures the cleaned file.
        PlaybackRuntime::set(state->micLoudnessGain, 1.0f);
        PlaybackRuntime::set(state->micLoudnessGainOfCleanedMicrophone, false);

        const QString movie = exportMovie(microphone.processing);
        ASSERT_FALSE(movie.isEmpty());
        const auto sound = decodedSound(movie);
        const double exported = loudnessOf(sound);
        const double gainDb = std::min(-16.0 - source, 9.0);
        const double expected = voiceAlone + gainDb;
        const double peak = decodedTruePeak(movie);
        std::printf("%s: source %.1f LUFS, its voice %.1f LUFS; export %.1f LUFS (%.1f expected), %.2f dBTP\n", c.name,
                    source, voiceAlone, exported, expected, peak);
        EXPECT_NEAR(exported, expected, 1.0);
        EXPECT_LE(peak, -1.0);
        QFile::remove(movie);
    }
}

// A sink of the test sound server, as heard: its monitor recorded as float stereo at 48 kHz.
class MonitorTake {
public:
    MonitorTake(const QString& path, const QString& sink) : m_path(path)
    {
        QFile::remove(path);
        m_process.setStandardOutputFile(path);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("parec"), {QStringLiteral("--device=%1.monitor").arg(sink), QStringLiteral("--raw"),
                                                  QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                                                  QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20")});
    }
    ~MonitorTake() { stop(); }
    std::int64_t frames() const { return QFileInfo(m_path).size() / 8; }
    std::vector<float> stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(-1);
            }
        }
        QFile file(m_path);
        std::vector<float> samples;
        if (!file.open(QIODevice::ReadOnly))
            return samples;
        const QByteArray data = file.readAll();
        samples.resize(std::size_t(data.size()) / 8 * 2);
        std::memcpy(samples.data(), data.constData(), samples.size() * sizeof(float));
        return samples;
    }

private:
    QString m_path;
    QProcess m_process;
};

// The first frame of interleaved stereo louder than a whisper.
std::size_t firstSound(const std::vector<float>& stereo, std::size_t from = 0)
{
    for (std::size_t i = from; 2 * i + 1 < stereo.size(); ++i)
        if (std::abs(stereo[2 * i]) > 2e-3f || std::abs(stereo[2 * i + 1]) > 2e-3f)
            return i;
    return stereo.size() / 2;
}

// Interleaved stereo as one channel below 10 kHz: the sound server's sink resamples what it plays
// and the encoder drops the top of the band, so levels are compared where both keep everything.
std::vector<float> belowTenKilohertz(const std::vector<float>& stereo)
{
    Biquad first{BiquadCoefficients::lowPass(48000, 10000)};
    Biquad second = first;
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<float>(second.process(first.process(0.5 * (double(stereo[2 * i]) + stereo[2 * i + 1]))));
    return mono;
}

double monoLevelDb(const std::vector<float>& mono, std::size_t from, std::size_t frames)
{
    double sum = 0;
    for (std::size_t i = from; i < from + frames; ++i)
        sum += double(mono[i]) * mono[i];
    return 10 * std::log10(sum / double(frames) + 1e-20);
}

// A synth bed of many partials and noise, its largest sample at full scale.
std::vector<float> synthBed(double seconds, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 1);
    const auto frames = std::size_t(seconds * 48000);
    std::vector<double> phases(24);
    for (double& p : phases)
        p = 2 * std::numbers::pi * std::uniform_real_distribution<double>(0, 1)(random);
    std::vector<double> wave(frames);
    double largest = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 48000;
        for (std::size_t k = 0; k < phases.size(); ++k)
            wave[i] += std::sin(2 * std::numbers::pi * 55 * double(k + 1) * 1.5 * t + phases[k]) / std::sqrt(double(k + 1));
        wave[i] += 0.3 * noise(random);
        largest = std::max(largest, std::abs(wave[i]));
    }
    std::vector<float> stereo(2 * frames);
    for (std::size_t i = 0; i < frames; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = static_cast<float>(wave[i] / largest);
    return stereo;
}

// The preview as the user hears it, the editor opened on a recording as a project opens, played on
// the test sound server and recorded from its sink, against the export of the same edit decoded, at
// the same moments: loud mixes the export holds under its ceiling are heard held as much, and quiet
// ones as they are.
TEST_F(EditorExportLookTest, thePreviewIsHeardAtTheExportsGainOnEveryMaterial)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVARA_TEST_PULSE_SERVER") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        << "run under scripts/with-test-services.sh: without its sound server nothing is heard";
    // A sink of the test's own: tests running beside it play on the server's default one.
    const QString sink = QStringLiteral("kelvara_look_%1").arg(QCoreApplication::applicationPid());
    QProcess load;
    load.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sink,
                                         QStringLiteral("rate=48000"), QStringLiteral("channels=2")});
    ASSERT_TRUE(load.waitForFinished(10'000) && load.exitStatus() == QProcess::NormalExit && load.exitCode() == 0)
        << "the sink could not be made: " << load.readAllStandardError().toStdString();
    const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
    const auto unload = qScopeGuard([&] { QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}); });
    qputenv("PULSE_SINK", sink.toUtf8());
    auto pulse = PulseAudioOutput::connect(qEnvironmentVariable("KELVARA_TEST_PULSE_SERVER"));
    ASSERT_TRUE(pulse) << pulse.error().message.toStdString();
    const auto mixer = AudioMixer::create(std::move(*pulse));
    const std::uint32_t seed = 9031;
    std::printf("seed %u\n", seed);
    constexpr double kSeconds = recordingLength;
    enum class Bed { none, synth, drums };
    struct Case {
        const char* name;
        double voicePeak;
        Bed bed;
        bool normalise;
    };
    const Case cases[] = {
        {"a full-scale bed with a voice", 0.4, Bed::synth, false},
        {"drums with a quiet voice and normalisation", 0.05, Bed::drums, true},
        {"a quiet voice", 0.05, Bed::none, false},
    };
    int variant = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recording's microphone, cleaned into the voice: the preview and the export both play that file.
        auto voice = std::make_shared<const std::vector<float>>(speech(kSeconds, c.voicePeak, seed + std::uint32_t(variant)));
        MicrophoneProcessing processing = AudioEnhancer::microphoneProcessing();
        processing.enhance = [voice](const MicrophoneEnhancementRequest& request, const std::function<void(double)>&,
                                     const TaskHandle&) -> std::optional<QString> {
            QFile::remove(request.output);
            auto writer = AudioFileWriter::create(request.output, 48000, 2);
            if (!writer || !(*writer)->write(voice->data(), std::int64_t(voice->size() / 2)) || !(*writer)->finish())
                return std::nullopt;
            return request.output;
        };
        state = EditorState::create();
        const auto effects = makeEditorSoundEffects(mixer);
        PreviewPlayback::Options options = editorPreviewOptions(effects, mixer, editorExportSoundGain(&settings));
        options.microphone = processing;
        const auto preview = PreviewPlayback::attach(state, options);

        test::FixtureMovieSpec spec = test::smallScreen(kSeconds);
        spec.container = QStringLiteral("mov");
        test::FixtureTone tone{300.0 + variant++};
        tone.microphone = true;
        spec.audioTracks = {tone};
        const QString recording = test::fixtureMovie(spec);
        ASSERT_FALSE(recording.isEmpty());
        state->applyRecordingInfo(QUrl::fromLocalFile(recording), MovieAsset::probe(recording));
        openEdit(*state, recording);
        DocumentRestore::modify(state->cameras, [](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
        DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
        DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{});
        DocumentRestore::set(state->sourceSystemAudioTrackIndex, std::nullopt);
        DocumentRestore::set(state->sourceMicrophoneTrackIndex, 0);
        DocumentRestore::set(state->noiseReduction, true);
        DocumentRestore::set(state->volumeNormalization, c.normalise);
        if (c.bed != Bed::none) {
            const std::vector<float> bed = c.bed == Bed::synth ? synthBed(kSeconds, seed) : drumBed(kSeconds, seed);
            const QString bedPath = QDir(tempHome.path(QStringLiteral("sounds"))).filePath(QStringLiteral("bed-%1.wav").arg(variant));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(bedPath).path()));
            auto writer = AudioFileWriter::create(bedPath, 48000, 2);
            ASSERT_TRUE(writer);
            ASSERT_TRUE((*writer)->write(bed.data(), std::int64_t(bed.size() / 2)));
            ASSERT_TRUE((*writer)->finish());
            auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::audioClip, 0.0, kSeconds, 0);
            AudioClipData clip;
            clip.url = QUrl::fromLocalFile(bedPath);
            TimelineItemWrite::set(item->audioClip, clip);
            DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{item});
        }
        // The preview plays the cleaned microphone, with its measured gain when normalising.
        const auto playsCleaned = [&] {
            const auto composition = state->composition();
            if (!composition || !preview->isReady() || state->audioEnhanceProgress())
                return false;
            const auto paths = composition->composition().sourcePaths();
            return std::any_of(paths.begin(), paths.end(), [&](const QString& p) { return p != recording; })
                   && (!c.normalise || state->micLoudnessGainOfCleanedMicrophone());
        };
        ASSERT_TRUE(waitUntil(playsCleaned, std::chrono::seconds(60))) << "the preview never played the cleaned microphone";

        const QString movie = exportMovie(processing);
        ASSERT_FALSE(movie.isEmpty());
        const std::vector<float> exported = decodedSound(movie);

        const std::size_t exportStart = firstSound(exported);
        ASSERT_LT(exportStart, exported.size() / 2) << "the export is silent";
        const std::vector<float> exportedBand = belowTenKilohertz(exported);
        const auto windowEnd = std::size_t((kSeconds - 0.3) * 48000) - exportStart;
        // On a loaded machine the sound server may run dry, or the recording of its sink lose what
        // it could not take in time: what is heard then jumps or breaks, which says nothing of its
        // gain. Such a window matches the export nowhere near the sample; it is counted, not
        // compared, and a take with too many is heard again.
        struct Heard {
            std::vector<float> samples;
            std::size_t start = 0;
            std::vector<std::pair<double, double>> differences; // (seconds, dB) of each window compared
            std::vector<double> disturbed;
            std::int64_t lastLag = 0;
        };
        const auto hear = [&](Heard& heard) {
            heard = {};
            MonitorTake take(QDir(tempHome.path(QStringLiteral("sounds"))).filePath(QStringLiteral("heard.raw")), sink);
            ASSERT_TRUE(waitUntil([&] { return take.frames() > 4800; }, std::chrono::seconds(10))) << "parec records nothing";
            // From the start, once the preview has the export's gain for this edit, as the editor
            // has it by the time the user plays.
            preview->seek(0);
            ASSERT_TRUE(waitUntil([&] { return preview->playsAtExportGain() && state->currentTime() < 0.01; }, std::chrono::seconds(60)))
                << "the preview never had the export's gain";
            preview->togglePlayback();
            ASSERT_TRUE(waitUntil([&] { return state->isPlaying(); }, std::chrono::seconds(10)));
            ASSERT_TRUE(waitUntil([&] { return !state->isPlaying() || state->currentTime() >= kSeconds - 0.05; }, std::chrono::seconds(30)));
            // What is still in the server's queue is heard too.
            const std::int64_t ended = take.frames();
            ASSERT_TRUE(waitUntil([&] { return take.frames() >= ended + 24000; }, std::chrono::seconds(10)));
            if (state->isPlaying())
                preview->togglePlayback();
            heard.samples = take.stop();
            const std::vector<float>& previewed = heard.samples;

            // Aligned to the sample: the lag that best matches a stretch of the two.
            const std::size_t roughStart = firstSound(previewed, 4800);
            ASSERT_LT(roughStart, previewed.size() / 2) << "nothing was heard";
            const std::size_t span = 9600;
            std::int64_t bestLag = 0;
            double best = -1e300;
            for (std::int64_t lag = -960; lag <= 960; ++lag) {
                const std::int64_t from = std::int64_t(roughStart) + 24000 + lag;
                if (from < 0 || std::size_t(from) + span >= previewed.size() / 2)
                    continue;
                double sum = 0;
                for (std::size_t i = 0; i < span; ++i)
                    sum += double(previewed[2 * (std::size_t(from) + i)]) * exported[2 * (exportStart + 24000 + i)];
                if (sum > best) {
                    best = sum;
                    bestLag = lag;
                }
            }
            heard.start = std::size_t(std::int64_t(roughStart) + bestLag);
            const std::vector<float> previewedBand = belowTenKilohertz(previewed);
            // The likeness of 100 ms of the two, 1 for the same shape at any gain.
            const auto likeness = [&](std::size_t exportAt, std::int64_t previewAt) {
                if (previewAt < 0 || std::size_t(previewAt) + 4800 > previewedBand.size())
                    return -1.0;
                double both = 0, ours = 0, theirs = 0;
                for (std::size_t i = 0; i < 4800; ++i) {
                    const double p = previewedBand[std::size_t(previewAt) + i], e = exportedBand[exportAt + i];
                    both += p * e;
                    ours += p * p;
                    theirs += e * e;
                }
                return both / std::sqrt(ours * theirs + 1e-30);
            };
            // Every 100 ms window from 0.2 s to 0.3 s before the end that is not near silence.
            std::int64_t lag = 0;
            for (std::size_t at = 9600; at + 4800 <= windowEnd; at += 4800) {
                const double exportLevel = monoLevelDb(exportedBand, exportStart + at, 4800);
                if (exportLevel < -50)
                    continue;
                const auto previewAt = [&](std::int64_t l) { return std::int64_t(heard.start + at) + l; };
                double like = likeness(exportStart + at, previewAt(lag));
                if (like < 0.99)
                    for (std::int64_t l = lag - 2400, from = lag; l <= from + 2400; ++l)
                        if (const double d = likeness(exportStart + at, previewAt(l)); d > like) {
                            like = d;
                            lag = l;
                        }
                // Heard whole, quiet material's likeness is 0.98 or more; 0.97 is a break of a few
                // milliseconds, a tenth of a decibel.
                if (like < 0.97) {
                    heard.disturbed.push_back(double(at) / 48000);
                    continue;
                }
                heard.differences.emplace_back(double(at) / 48000,
                                               monoLevelDb(previewedBand, std::size_t(previewAt(lag)), 4800) - exportLevel);
            }
            heard.lastLag = lag;
        };
        Heard heard;
        for (int attempt = 1; attempt <= 4; ++attempt) {
            hear(heard);
            if (HasFatalFailure())
                return;
            std::printf("%s, take %d: %zu windows compared, %zu disturbed", c.name, attempt, heard.differences.size(),
                        heard.disturbed.size());
            for (std::size_t i = 0; i < heard.disturbed.size(); ++i)
                std::printf("%s%.1f s", i == 0 ? " (at " : ", ", heard.disturbed[i]);
            std::printf("%s, the last window %.1f ms later than the first\n", heard.disturbed.empty() ? "" : ")",
                        double(heard.lastLag) / 48);
            if (heard.disturbed.size() * 4 <= heard.differences.size())
                break;
        }
        ASSERT_LE(heard.disturbed.size() * 4, heard.differences.size()) << "no take was heard whole enough to judge its gain";
        double lowest = 1e9, highest = -1e9;
        for (const auto& [at, difference] : heard.differences) {
            lowest = std::min(lowest, difference);
            highest = std::max(highest, difference);
            EXPECT_NEAR(difference, 0.0, 0.3) << "at " << at << " s";
        }
        const std::vector<float>& previewed = heard.samples;
        const std::size_t previewStart = heard.start;
        const std::size_t length = std::size_t(kSeconds * 48000) - exportStart;
        std::printf("%s: export %.2f LUFS, preview %.2f LUFS; preview - export per 100 ms window below 10 kHz %+.2f … %+.2f dB\n", c.name,
                    loudnessOf(std::vector<float>(exported.begin() + 2 * std::ptrdiff_t(exportStart), exported.begin() + 2 * std::ptrdiff_t(exportStart + length))),
                    loudnessOf(std::vector<float>(previewed.begin() + 2 * std::ptrdiff_t(previewStart), previewed.begin() + 2 * std::ptrdiff_t(std::min(previewStart + length, previewed.size() / 2)))),
                    lowest, highest);
        QFile::remove(movie);
        state->teardown();
    }
}

// The picture of one text item at output frame `frameIndex`, its ink the difference from the
// same picture without it.
struct Ink {
    double weight = 0;   // sum of the difference, levels
    double strongest = 0;
    QPointF centre;      // weighted
    double spreadX = 0;  // weighted standard deviation across
    QRectF box;          // of the pixels more than 40 levels off
};

Ink inkOf(const QImage& with, const QImage& without)
{
    Ink ink;
    double sx = 0, sy = 0, sxx = 0;
    QRect box;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const QColor a = with.pixelColor(x, y);
            const QColor b = without.pixelColor(x, y);
            const double d = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            if (d <= 3)
                continue;
            ink.weight += d;
            ink.strongest = std::max(ink.strongest, d);
            sx += d * x;
            sy += d * y;
            sxx += d * x * x;
            if (d > 40)
                box |= QRect(x, y, 1, 1);
        }
    if (ink.weight > 0) {
        ink.centre = QPointF(sx / ink.weight, sy / ink.weight);
        ink.spreadX = std::sqrt(std::max(sxx / ink.weight - ink.centre.x() * ink.centre.x(), 0.0));
    }
    ink.box = box;
    return ink;
}

class TextAnimationTest : public testing::Test {
protected:
    std::shared_ptr<EditorState> state = EditorState::create();
    std::shared_ptr<TimelineItem> text;

    void SetUp() override
    {
        openEdit(*state, QStringLiteral("/media/recording.mov"));
        DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
        DocumentRestore::modify(state->cameras, [](std::vector<CameraTrack>& cameras) { cameras[0].enabled = false; });
        DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{});
        // In from 0.5 s (frame 15) to 0.9 s (frame 27), out from 1.1 s (frame 33) to 1.5 s.
        text = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::textOverlay, 0.5, 1.0, 0);
        TextOverlayData data;
        data.text = QStringLiteral("IIIIIIII");
        data.fontSize = 240;
        data.textColor = QColor(Qt::green);
        data.shadowEnabled = false;
        data.position = OverlayPosition::center;
        data.animationDuration = 0.4;
        TimelineItemWrite::set(text->textOverlay, data);
        DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{text});
    }

    void set(const std::function<void(TextOverlayData&)>& change)
    {
        TimelineItemWrite::modify(text->textOverlay, [&](std::optional<TextOverlayData>& d) { change(*d); });
    }

    // Measured over a still screen: under a moving one the text's own ink would change.
    Ink inkAt(int frameIndex)
    {
        const QImage with = exportedFrame(*state, frameIndex, Screen::still);
        TimelineItemWrite::set(text->isVisible, false);
        const QImage without = exportedFrame(*state, frameIndex, Screen::still);
        TimelineItemWrite::set(text->isVisible, true);
        return inkOf(with, without);
    }
};

TEST_F(TextAnimationTest, eachNamedEntranceAndExitDrawsAsItsNameSays)
{
    const double across = 0.1 * 320; // a slide's travel on the 320 × 180 canvas
    const double down = 0.1 * 180;
    struct Case {
        OverlayAnimation animation;
        QPointF middleOffset{0, 0}; // where the text stands halfway in, from its place
        QPointF exitOffset{0, 0};   // halfway out
    };
    const Case cases[] = {
        {OverlayAnimation::fadeIn, {}, {}},
        {OverlayAnimation::slideUp, {0, down / 2}, {0, -down / 2}},
        {OverlayAnimation::slideDown, {0, -down / 2}, {0, down / 2}},
        {OverlayAnimation::slideLeft, {across / 2, 0}, {-across / 2, 0}},
        {OverlayAnimation::slideRight, {-across / 2, 0}, {across / 2, 0}},
        {OverlayAnimation::scaleUp, {}, {}},
        {OverlayAnimation::typewriter, {}, {}},
        {OverlayAnimation::none, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toRawString(c.animation).toStdString());
        set([&](TextOverlayData& d) {
            d.animationIn = c.animation;
            d.animationOut = c.animation;
        });
        const Ink start = inkAt(15);
        const Ink middle = inkAt(21);
        const Ink end = inkAt(27);
        const Ink leaving = inkAt(39);
        ASSERT_GT(end.weight, 0);
        const bool whole = c.animation == OverlayAnimation::none;
        if (whole)
            EXPECT_NEAR(start.weight, end.weight, end.weight * 0.02) << "shown whole from its first instant";
        else
            EXPECT_EQ(start.weight, 0) << "nothing at the first instant";
        // A typewriter's half-written text stands where the whole text puts it (checked below).
        if (c.animation != OverlayAnimation::typewriter) {
            const QPointF moved = middle.centre - end.centre;
            EXPECT_NEAR(moved.x(), c.middleOffset.x(), 1.0);
            EXPECT_NEAR(moved.y(), c.middleOffset.y(), 1.0);
            const QPointF away = leaving.centre - end.centre;
            EXPECT_NEAR(away.x(), c.exitOffset.x(), 1.0);
            EXPECT_NEAR(away.y(), c.exitOffset.y(), 1.0);
        }
        switch (c.animation) {
        case OverlayAnimation::none:
            EXPECT_NEAR(middle.weight, end.weight, end.weight * 0.02);
            break;
        case OverlayAnimation::scaleUp:
            EXPECT_NEAR(middle.spreadX / end.spreadX, 0.75, 0.05) << "three quarters grown halfway in";
            EXPECT_NEAR(leaving.spreadX / end.spreadX, 1.25, 0.05) << "grown on halfway out";
            break;
        case OverlayAnimation::typewriter:
            // Half the characters, drawn at full strength where the whole text puts them.
            EXPECT_NEAR(middle.weight / end.weight, 0.5, 0.06);
            EXPECT_GE(middle.strongest, end.strongest * 0.95);
            EXPECT_NEAR(middle.box.left(), end.box.left(), 1.0);
            EXPECT_NEAR(middle.box.right(), end.box.left() + end.box.width() / 2, end.box.width() * 0.1);
            EXPECT_NEAR(leaving.weight / end.weight, 0.5, 0.06);
            break;
        default:
            // Faded halfway.
            EXPECT_LT(middle.strongest, end.strongest * 0.7);
            break;
        }
    }
}

TEST_F(TextAnimationTest, alignmentPlacesEachLineLeftCentredOrRight)
{
    set([](TextOverlayData& d) {
        d.text = QStringLiteral("I\nIIIIIIII");
        d.fontSize = 200;
        d.animationDuration = 0;
    });
    std::map<int, double> firstLine;
    for (const int alignment : {0, 1, 2}) {
        set([&](TextOverlayData& d) { d.alignment = alignment; });
        const QImage with = exportedFrame(*state, 30);
        TimelineItemWrite::set(text->isVisible, false);
        const QImage without = exportedFrame(*state, 30);
        TimelineItemWrite::set(text->isVisible, true);
        const Ink all = inkOf(with, without);
        ASSERT_GT(all.weight, 0);
        // The short first line: the ink of the upper half of the block.
        const int middle = int(all.box.center().y());
        const Ink top = inkOf(with.copy(0, 0, with.width(), middle), without.copy(0, 0, without.width(), middle));
        firstLine[alignment] = top.centre.x() - all.box.left();
    }
    EXPECT_LT(firstLine[0] + 20, firstLine[1]) << "left of centre";
    EXPECT_LT(firstLine[1] + 20, firstLine[2]) << "centre left of right";
}


// The same look through the preview and through the export, field by field of the look table.
using test::frameAt;
using LevelDifference = test::Difference;
constexpr auto levelDifference = &test::compare;

// Look fields the inspector does not offer: they may draw nothing.
const std::set<std::string> notOfferedByTheInspector{"backgroundStyle"};

class LookTableTest : public test::TempHomeTest {
protected:
    const BuildModels models;
    std::shared_ptr<EditorState> state = EditorState::create();
    EditorPlayback playback;
    std::unique_ptr<PreviewView> view;
    QString recording;

    static std::optional<ExportInputs> inputs(const EditorState& s)
    {
        AppSettings settings;
        settings.quickExportFrameRate = QuickExportFrameRate::fps30;
        return makeEditorExportJob(s, settings, std::nullopt);
    }

    void SetUp() override
    {
        recording = test::fixtureMovie(test::smallScreen(recordingLength));
        test::FixtureMovieSpec camera;
        camera.width = 160;
        camera.height = 120;
        camera.duration = recordingLength;
        const QString webcam = test::fixtureMovie(camera);
        ASSERT_FALSE(recording.isEmpty() || webcam.isEmpty());
        playback = attachEditorPlayback(state, AudioMixer::create(std::make_unique<NullAudioOutput>()));
        state->applyRecordingInfo(QUrl::fromLocalFile(recording), MovieAsset::probe(recording));
        openLikeTheEditor();
        state->loadWebcamVideo(0, QUrl::fromLocalFile(webcam), 0);
        ASSERT_TRUE(waitUntil([&] { return playback.preview->isReady(); }, std::chrono::seconds(30)));
        view = std::make_unique<PreviewView>(state, inputs);
        // The canvas inside is the recording's 320 × 180, as the export's.
        view->resize(360, 220);
        view->show();
    }

    void TearDown() override
    {
        view.reset();
        state->teardown();
    }

    // The edit as the editor opens it: the pointer's smoothed path is baked before the user looks.
    void openLikeTheEditor()
    {
        openEdit(*state, recording);
        state->rebakeCursorMotion();
        ASSERT_TRUE(waitUntil([&] { return state->bakedCursorMotion().has_value(); }, std::chrono::seconds(30)));
    }

    bool springAtRest() const
    {
        const PreviewCameraState& s = state->previewSpring();
        return std::abs(s.camVX) < 1e-4 && std::abs(s.camVY) < 1e-4 && std::abs(s.camZoomV) < 1e-4;
    }

    // The paused preview's picture at edited time `t`.
    QImage previewAt(double t)
    {
        playback.preview->seek(t);
        const bool settled = waitUntil(
            [&] {
                const auto& cameras = state->cameras();
                const bool camera = !cameras[0].enabled || !cameras[0].player
                                    || frameAt(cameras[0].player, state->currentSourceTime());
                return frameAt(state->player(), state->currentSourceTime()) && camera && springAtRest()
                       && view->isUpToDate();
            },
            std::chrono::seconds(30));
        EXPECT_TRUE(settled) << "the preview did not settle at " << t;
        return view->picture();
    }

    // The export's picture of output frame `frameIndex`: the job the editor's export gathers, its
    // frames built in order from the recording's own decoded frames, the camera's frame of the
    // preview, drawn.
    QImage exportedAt(int frameIndex)
    {
        const auto job = inputs(*state);
        if (!job) {
            ADD_FAILURE() << "no export job";
            return {};
        }
        const ExportConfig& config = job->config;
        const ExportRenderSetup setup =
            makeExportRenderSetup(config, QSizeF(320, 180), 320, 180, QUrl::fromLocalFile(recording));
        ExportFrameBuilder builder(config, setup, job->regions, job->cursorEvents,
                                   exportCursorMotion(job->bakedCursorMotion, config, job->cursorEvents, recordingLength, 320, 180));
        const ExportTimeline timeline(recordingLength, config);
        auto reader = VideoFrameReader::open(recording);
        if (!reader) {
            ADD_FAILURE() << reader.error().message.toStdString();
            return {};
        }
        QImage camera;
        if (const auto& player = state->cameras()[0].player)
            if (const auto frame = player->currentFrame())
                camera = frame->image;
        std::optional<VideoFrame> current;
        std::optional<VideoFrame> next = (*reader)->nextFrame();
        FrameDescription frame;
        for (int i = 0; i <= frameIndex; ++i) {
            const ExportFrameClock clock = timeline.clock(i);
            while (next && next->time <= clock.t + 1e-6) {
                current = std::move(next);
                next = (*reader)->nextFrame();
            }
            ExportFrameMedia media;
            if (current)
                media.screen = current->image;
            if (!camera.isNull())
                media.webcam1 = WebcamFrame{camera, QSizeF(camera.size()), true, {}};
            frame = builder.build(clock, media);
        }
        return FrameRenderer().render(frame, setup.canvas);
    }
};

TEST_F(LookTableTest, everyLookFieldShowsInThePreviewAndTheExportAlike)
{
    const auto changes = pictureChanges();
    for (const ExportLookRow& row : exportLookRows()) {
        const std::string key(row.key);
        SCOPED_TRACE(key);
        if (row.reach == ExportLookReach::notDrawn) {
            EXPECT_TRUE(notOfferedByTheInspector.contains(key)) << "the inspector offers a control that draws nothing";
            continue;
        }
        const auto found = changes.find(key);
        if (found == changes.end() || !drawableHere(key))
            continue;
        // A fresh look for every field: nothing of the one before stays.
        view->resize(360, 220);
        const auto fresh = EditorState::create();
        forEachLookField([&](const auto& field) { field.model.set(*state, field.model.get(*fresh)); });
        openLikeTheEditor();
        DocumentRestore::modify(state->cameras, [](std::vector<CameraTrack>& cameras) { cameras[0].enabled = true; });
        if (found->second.prepare)
            found->second.prepare(*state);
        const int index = found->second.frameIndex;
        // The timeline's time of that output frame: both pictures show the same moment. The export
        // plays the timeline `speed` times faster.
        const auto editedTime = [&] { return index / 30.0 * ExportTimeline::exportSpeed(state->speed()); };
        const QImage previewBefore = previewAt(editedTime());
        const QImage exportBefore = exportedAt(index);
        found->second.change(*state);
        QImage previewAfter = previewAt(editedTime());
        const QImage exportAfter = exportedAt(index);
        // A new aspect ratio gives the canvas another shape: the view is sized so that the preview's
        // canvas has the export's pixels.
        if (previewAfter.size() != exportAfter.size()) {
            view->resize(exportAfter.size() + (view->size() - previewAfter.size()));
            previewAfter = previewAt(editedTime());
        }
        ASSERT_FALSE(previewAfter.isNull() || exportAfter.isNull());
        const LevelDifference change = levelDifference(previewBefore, previewAfter);
        const LevelDifference apart = levelDifference(previewAfter, exportAfter);
        std::cout << "look field " << key << ": preview vs export " << apart.mean << " levels mean, "
                  << apart.farShare * 100 << " % of pixels off; the field moves the preview " << change.mean
                  << " levels\n";
        EXPECT_NE(previewBefore, previewAfter) << "the preview does not change";
        EXPECT_NE(exportBefore, exportAfter) << "the export does not change";
        // One frame builder and renderer draw both: they agree to the pixel but for rounding.
        EXPECT_LT(apart.mean, 0.25) << "preview and export differ";
        EXPECT_LT(apart.farShare, 0.005) << "preview and export differ";
    }
}


TEST_F(LookTableTest, textEntrancesAndExitsShowInThePreviewAsTheExportDrawsThem)
{
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{});
    auto text = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::textOverlay, 0.5, 1.0, 0);
    TextOverlayData data;
    data.text = QStringLiteral("Slide\nand type");
    data.fontSize = 200;
    data.position = OverlayPosition::center;
    data.animationDuration = 0.4;
    data.alignment = 2;
    TimelineItemWrite::set(text->textOverlay, data);
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{text});
    for (const auto animation : {OverlayAnimation::slideUp, OverlayAnimation::slideLeft, OverlayAnimation::scaleUp,
                                 OverlayAnimation::typewriter}) {
        SCOPED_TRACE(toRawString(animation).toStdString());
        TimelineItemWrite::modify(text->textOverlay, [&](std::optional<TextOverlayData>& d) {
            d->animationIn = animation;
            d->animationOut = animation;
        });
        std::map<int, QImage> shown;
        // Start, middle and end of the entrance; middle of the exit.
        for (const int frame : {15, 21, 27, 39}) {
            SCOPED_TRACE(frame);
            shown[frame] = previewAt(frame / 30.0);
            const LevelDifference apart = levelDifference(shown[frame], exportedAt(frame));
            EXPECT_LT(apart.mean, 1.0);
            EXPECT_LT(apart.farShare, 0.02);
        }
        EXPECT_NE(shown[21], shown[27]) << "the middle of the entrance is not its end";
        EXPECT_NE(shown[39], shown[27]) << "the middle of the exit is not the text at rest";
    }
}

// A blur the text scan made: boxes in the recording's picture that change with the text (a line's
// height, then a scroll's widened box, then the line again), under a zoom. The preview shows each
// box where and as tall as the export draws it.
TEST_F(LookTableTest, aScannedBlurShowsEachOfItsBoxesInThePreviewAsTheExportDrawsThem)
{
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{});
    ZoomRegion zoom;
    zoom.startTime = 0;
    zoom.zoomInTime = 0.3;
    zoom.zoomOutTime = 2.5;
    zoom.endTime = 2.9;
    zoom.zoomLevel = 1.6;
    zoom.centerX = 0.4;
    zoom.centerY = 0.45;
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom});
    auto blur = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::blurRegion, 0.2, 2.4, 0);
    BlurRegionData data;
    data.style = BlurRegionData::BlurStyle::solid;
    data.animateIn = false;
    data.isContentSpace = true;
    data.extraPadding = 0.01;
    data.keyframes = {{0.0, 0.20, 0.30, 0.30, 0.05}, {0.6, 0.20, 0.30, 0.30, 0.05}, {0.7, 0.20, 0.22, 0.30, 0.20},
                      {1.0, 0.20, 0.22, 0.30, 0.20}, {1.1, 0.20, 0.40, 0.30, 0.05}, {2.4, 0.20, 0.40, 0.30, 0.05}};
    data.x = 0.2;
    data.y = 0.3;
    data.width = 0.3;
    data.height = 0.05;
    TimelineItemWrite::set(blur->blurRegion, data);
    // A line, the widened box of the scroll, the line where the scroll left it.
    const int frames[] = {15, 27, 45};
    std::map<int, QImage> unblurred;
    for (const int frame : frames)
        unblurred[frame] = previewAt(frame / 30.0);
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{blur});
    std::map<int, LevelDifference> covered;
    for (const int frame : frames) {
        SCOPED_TRACE(frame);
        const QImage shown = previewAt(frame / 30.0);
        covered[frame] = levelDifference(unblurred[frame], shown);
        const LevelDifference apart = levelDifference(shown, exportedAt(frame));
        EXPECT_LT(apart.mean, 1.0);
        EXPECT_LT(apart.farShare, 0.02);
    }
    // The scroll's box is four lines tall: it covers several times the line's pixels.
    EXPECT_GT(covered[15].farShare, 0.01) << "the line's box is not drawn";
    EXPECT_GT(covered[27].farShare, 1.8 * covered[15].farShare) << "the scroll's box is no taller than the line's";
    EXPECT_NEAR(covered[45].farShare, covered[15].farShare, 0.5 * covered[15].farShare) << "the line after the scroll is not a line's box";
}

} // namespace
} // namespace kelvara

#include "export/ExportFrameBuilder.h"

#include "export/ExportMediaSources.h"
#include "render/FrameRenderer.h"
#include "support/MediaFixtures.h"

#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace kelvara {
namespace {

using test::fullscreen;

const QUrl recording = QUrl::fromLocalFile(QStringLiteral("/projects/demo.kelvara/recording.mov"));

ExportVideoClip clip(double start, double duration)
{
    ExportVideoClip c;
    c.sourceURL = recording;
    c.sourceStartTime = start;
    c.sourceDuration = duration;
    return c;
}

ExportFrameClock clockAt(double t, int fps = 30)
{
    const int index = static_cast<int>(std::lround(t * fps));
    return ExportFrameClock{index, t, t, static_cast<double>(index) / fps};
}

QImage screenImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(90, 140, 200));
    QPainter p(&image);
    p.setPen(QPen(Qt::white, 2));
    for (int y = 8; y < size.height(); y += 16)
        p.drawLine(0, y, size.width(), y);
    return image;
}

std::optional<int> frameNumber(const QImage& image)
{
    return test::fixtureFrameNumber(image);
}

TEST(ExportFrameBuilder, webcamFollowsTheRecordingTimeOfTheClipThatPlays)
{
    // Two clips played out of order: 2–3 s of the recording, then 0–1 s. The webcam shows the
    // moment of the recording that plays, not the position on the clip track.
    test::FixtureMovieSpec spec;
    spec.duration = 3.0;
    const QString webcam = test::fixtureMovie(spec);
    ASSERT_FALSE(webcam.isEmpty());
    ExportConfig config;
    config.videoClips = {clip(2.0, 1.0), clip(0.0, 1.0)};
    config.webcamStartOffset = 0.2;
    auto sources = ExportMediaSources::open(config, webcam, std::nullopt);
    ASSERT_TRUE(sources);
    ExportFrameBuilder builder(config, makeExportRenderSetup(config, QSizeF(640, 360), 640, 360, recording), {}, {},
                               std::nullopt);
    struct Step {
        double t;
        int frame; // the webcam frame shown at recording time − 0.2 s, at 30 fps
    };
    const Step steps[] = {{0.0, 54}, {0.5, 69}, {0.9, 81}, {1.2, 0}, {1.5, 9}, {1.9, 21}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        const auto media = (*sources)->frameMedia(config, clockAt(s.t), builder.recordingTime(s.t), QImage());
        ASSERT_TRUE(media.webcam1.inUse);
        const auto number = frameNumber(media.webcam1.image);
        ASSERT_TRUE(number);
        EXPECT_NEAR(*number, s.frame, 1);
    }
}

TEST(ExportFrameBuilder, webcamHoldsWhileFootageOfAnotherFilePlays)
{
    test::FixtureMovieSpec spec;
    spec.duration = 2.0;
    const QString webcam = test::fixtureMovie(spec);
    ExportConfig config;
    ExportVideoClip other = clip(0, 1);
    other.sourceURL = QUrl::fromLocalFile(QStringLiteral("/elsewhere/b-roll.mov"));
    config.videoClips = {clip(0.5, 1.0), other};
    auto sources = ExportMediaSources::open(config, webcam, std::nullopt);
    ASSERT_TRUE(sources);
    ExportFrameBuilder builder(config, makeExportRenderSetup(config, QSizeF(640, 360), 640, 360, recording), {}, {},
                               std::nullopt);
    const auto before = (*sources)->frameMedia(config, clockAt(0.9), builder.recordingTime(0.9), QImage());
    EXPECT_FALSE(builder.recordingTime(1.5));
    const auto during = (*sources)->frameMedia(config, clockAt(1.5), builder.recordingTime(1.5), QImage());
    EXPECT_EQ(frameNumber(during.webcam1.image), frameNumber(before.webcam1.image));
    EXPECT_NEAR(*frameNumber(before.webcam1.image), 42, 1);
}

TEST(ExportFrameBuilder, videoItemPlaysItsMovieFromTheItemStart)
{
    test::FixtureMovieSpec spec;
    spec.duration = 3.0;
    const QString movie = test::fixtureMovie(spec);
    ExportConfig config;
    ExportOverlayItem video;
    video.type = QStringLiteral("Video");
    video.startTime = 1.0;
    video.duration = 3.0;
    video.animationDuration = 0;
    video.videoURL = QUrl::fromLocalFile(movie);
    config.overlayItems = {video};
    auto sources = ExportMediaSources::open(config, std::nullopt, std::nullopt);
    ASSERT_TRUE(sources);
    ExportFrameBuilder builder(config, makeExportRenderSetup(config, QSizeF(640, 360), 640, 360), {}, {}, std::nullopt);
    struct Step {
        double te;
        std::optional<int> frame;
    };
    const Step steps[] = {{0.5, std::nullopt}, {1.5, 15}, {2.2, 36}, {3.9, 87}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.te);
        const auto media = (*sources)->frameMedia(config, clockAt(s.te), s.te, QImage());
        const FrameDescription f = builder.build(clockAt(s.te), media);
        ASSERT_EQ(f.overlays.size(), s.frame ? 1u : 0u);
        if (!s.frame)
            continue;
        const auto& picture = std::get<PictureOverlay>(f.overlays[0].content);
        EXPECT_NEAR(*frameNumber(picture.image), *s.frame, 1);
        EXPECT_EQ(picture.rect, QRectF(320 - 80, 180 - 60, 160, 120));
    }

    // Inside a double-speed stretch the movie runs on the recording's clock, as its sound is
    // mixed: the item starts at edited 1 s, source 2 s, and at source 3 s shows its second 1.
    ExportConfig fast = config;
    fast.videoClips = {clip(0, 10)};
    SpeedSegment doubled;
    doubled.startTime = 0;
    doubled.endTime = 10;
    doubled.speed = 2;
    doubled.easeIn = doubled.easeOut = false;
    fast.speedSegments = {doubled};
    auto fastSources = ExportMediaSources::open(fast, std::nullopt, std::nullopt);
    ASSERT_TRUE(fastSources);
    const ExportFrameClock at{45, 3.0, 1.5, 1.5};
    const auto media = (*fastSources)->frameMedia(fast, at, 3.0, QImage());
    ASSERT_EQ(media.overlayFrames.size(), 1u);
    EXPECT_NEAR(*frameNumber(media.overlayFrames[0]), 30, 1);
}

TEST(ExportFrameBuilder, fullScreenMomentSwapsOnlyAShownWebcam)
{
    ExportConfig config;
    config.webcamFullscreenRegions = {fullscreen(0, 0.5, 3, 4)};
    const ExportRenderSetup setup = makeExportRenderSetup(config, QSizeF(1280, 720), 1280, 720);
    const QImage camera(64, 48, QImage::Format_ARGB32_Premultiplied);
    struct Case {
        bool enabled;
        bool movie;
        bool swapped;
    };
    const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        config.webcamEnabled = c.enabled;
        ExportFrameBuilder builder(config, setup, {}, {}, std::nullopt);
        ExportFrameMedia media;
        media.screen = screenImage(QSize(1280, 720));
        if (c.movie)
            media.webcam1 = WebcamFrame{camera, QSizeF(64, 48), true, {}};
        const FrameDescription f = builder.build(clockAt(1.0), media);
        const auto screen = std::find_if(f.layers.begin(), f.layers.end(),
                                         [](const CanvasLayer& l) { return std::holds_alternative<ScreenLayer>(l); });
        ASSERT_NE(screen, f.layers.end());
        const QSizeF display = std::get<ScreenLayer>(*screen).displaySize;
        EXPECT_EQ(display == QSizeF(1280, 720), !c.swapped);
        EXPECT_EQ(f.background.kind == BackgroundDescription::Kind::gradient, c.swapped);
        // The screen lies above the webcam once it is half way.
        EXPECT_EQ(f.layers.size() > 1 && std::holds_alternative<ScreenLayer>(f.layers.back()), c.swapped);
    }
}

TEST(ExportFrameBuilder, everyLayerOnDrawsTheSameFrameEachTime)
{
    ExportConfig config;
    config.quality = ExportQuality::original;
    config.background = BackgroundStyle::ocean;
    config.padding = 0.08;
    config.cornerRadius = 24;
    config.cameraTransform.rotationY = 0.2;
    config.webcamBorderBeamEnabled = true;
    CameraExportConfig second;
    second.position = QStringLiteral("Bottom Left");
    second.size = 0.12;
    second.roundness = 0.5;
    second.opacity = 0.9;
    second.borderWidth = 2;
    second.borderOpacity = 0.5;
    second.shadow = true;
    second.shadowRadius = 8;
    second.shadowOpacity = 0.3;
    config.camera2 = second;
    ExportOverlayItem text;
    text.type = QStringLiteral("Text");
    text.duration = 10;
    text.text = QStringLiteral("Kelvara");
    text.textShadow = true;
    ExportOverlayItem redaction;
    redaction.type = QStringLiteral("Blur");
    redaction.duration = 10;
    ExportOverlayItem hidden = redaction;
    hidden.blurIsContentSpace = true;
    hidden.blurStyle = QStringLiteral("Pixelate");
    config.overlayItems = {redaction, hidden, text};
    const ZoomRegion zoom = test::zoomRegion(0, 0.5, 4, 5, 2);
    std::vector<CursorEvent> events(3);
    events[1].timestamp = 0.9;
    events[1].x = 900;
    events[1].y = 300;
    events[1].isClick = true;
    events[2].timestamp = 1.2;
    events[2].x = 1000;
    events[2].y = 400;
    // An odd source size: the canvas is made even.
    const ExportRenderSetup setup = makeExportRenderSetup(config, QSizeF(1279, 719), 1279, 719);
    ASSERT_EQ(setup.canvas, QSize(1280, 720));
    ExportFrameMedia media;
    media.screen = screenImage(QSize(1279, 719));
    media.webcam1 = WebcamFrame{screenImage(QSize(320, 240)), QSizeF(320, 240), true, {}};
    media.webcam2 = WebcamFrame{screenImage(QSize(320, 240)), QSizeF(320, 240), true, {}};

    const auto frameAt = [&](double t) {
        ExportFrameBuilder builder(config, setup, {zoom}, events, std::nullopt);
        FrameDescription last;
        for (int i = 0; i <= static_cast<int>(t * 30); ++i)
            last = builder.build(clockAt(i / 30.0), media);
        return last;
    };
    const FrameDescription f = frameAt(1.0);
    EXPECT_EQ(f.size, QSizeF(1280, 720));
    EXPECT_EQ(f.layers.size(), 3u);
    EXPECT_TRUE(f.pointer);
    EXPECT_TRUE(f.ripple);
    EXPECT_EQ(f.canvasEffects.size(), 1u);
    EXPECT_EQ(std::get<ScreenLayer>(f.layers[0]).contentEffects.size(), 1u);
    FrameRenderer renderer;
    const QImage once = renderer.render(f, setup.canvas);
    EXPECT_TRUE(renderer.render(frameAt(1.0), setup.canvas) == once);
}

} // namespace
} // namespace kelvara

#include "export/ScreenLayerStep.h"

#include "render/FrameRenderer.h"

#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

namespace kelvara {
namespace {

struct Scene {
    ExportConfig config;
    ExportRenderSetup setup;
    BubblePlacement bubble; // at rest: no swap
};

Scene scene(QSizeF source, double padding = 0, AspectRatio aspect = AspectRatio::original)
{
    Scene s;
    s.config.padding = padding;
    s.config.aspectRatio = aspect;
    s.setup = makeExportRenderSetup(s.config, source, source.width(), source.height());
    s.bubble = placeFirstBubble(s.config, s.setup, 0, 1, QSizeF(), true);
    return s;
}

TEST(ScreenLayerStep, unzoomedScreenShowsWholeAtItsFittedSize)
{
    Scene s = scene(QSizeF(1600, 1000), 0.1, AspectRatio::widescreen);
    s.config.cornerRadius = 20;
    const ScreenPlacement p = placeScreen(s.config, s.setup, ZoomFrame{}, s.bubble, CameraTransform{});
    EXPECT_EQ(p.display, s.setup.fitted.size());
    EXPECT_EQ(p.centre, QPointF(s.setup.canvas.width() / 2.0, s.setup.canvas.height() / 2.0));
    EXPECT_EQ(p.sourceRect, QRectF(0, 0, 1600, 1000));
    EXPECT_NEAR(p.cornerRadius, 20 * s.setup.fitted.width() / 1600, 1e-9);
    EXPECT_FALSE(p.cameraInEffect);
}

TEST(ScreenLayerStep, zoomWithinThePaddingEnlargesTheWholeScreenUnpanned)
{
    const Scene s = scene(QSizeF(1920, 1080), 0.25);
    const ScreenPlacement p = placeScreen(s.config, s.setup, ZoomFrame{1.4, 0.3, 0.7}, s.bubble, CameraTransform{});
    EXPECT_NEAR(p.display.width(), 1.4 * s.setup.fitted.width(), 1e-9);
    EXPECT_NEAR(p.display.height(), 1.4 * s.setup.fitted.height(), 1e-9);
    EXPECT_EQ(p.sourceRect, QRectF(0, 0, 1920, 1080));
    // Beyond the canvas the box stops at the canvas and the picture is cropped, never stretched.
    const ScreenPlacement big = placeScreen(s.config, s.setup, ZoomFrame{2.5, 0.3, 0.7}, s.bubble, CameraTransform{});
    EXPECT_NEAR(big.display.width(), 1920, 1e-9);
    EXPECT_NEAR(big.sourceRect.width(), 1920 / (2.5 / 1.5), 1e-6);
    EXPECT_NEAR(big.sourceRect.width() / big.sourceRect.height(), big.display.width() / big.display.height(), 1e-9);
}

TEST(ScreenLayerStep, zoomedPictureKeepsItsShapeOnAnotherCanvasShape)
{
    // A wide recording on a square canvas: zoomed past the canvas width but not its height, the
    // box is wider than tall by another ratio than the recording; the shown part follows the box.
    const Scene s = scene(QSizeF(1920, 1080), 0, AspectRatio::square);
    const ScreenPlacement p = placeScreen(s.config, s.setup, ZoomFrame{1.5, 0.5, 0.5}, s.bubble, CameraTransform{});
    ASSERT_LT(p.display.height(), p.display.width());
    EXPECT_NEAR(p.sourceRect.width() / p.sourceRect.height(), p.display.width() / p.display.height(), 1e-9);
    EXPECT_NEAR(p.sourceRect.width(), 1920 / 1.5, 1e-6);
}

TEST(ScreenLayerStep, zoomNearAnEdgeStaysOnTheRecording)
{
    const Scene s = scene(QSizeF(1920, 1080));
    for (QPointF centre : {QPointF(0.05, 0.95), QPointF(0.99, 0.01), QPointF(0.25, 0.25)}) {
        const ScreenPlacement p =
            placeScreen(s.config, s.setup, ZoomFrame{4, centre.x(), centre.y()}, s.bubble, CameraTransform{});
        EXPECT_GE(p.sourceRect.left(), -1e-9);
        EXPECT_GE(p.sourceRect.top(), -1e-9);
        EXPECT_LE(p.sourceRect.right(), 1920 + 1e-9);
        EXPECT_LE(p.sourceRect.bottom(), 1080 + 1e-9);
        EXPECT_NEAR(p.sourceRect.width(), 480, 1e-9);
    }
}

TEST(ScreenLayerStep, pointerFollowsTheZoomAboutTheCanvasCentre)
{
    const Scene s = scene(QSizeF(1920, 1080));
    const ZoomFrame zoom{2, 0.4, 0.6};
    const ScreenPlacement p = placeScreen(s.config, s.setup, zoom, s.bubble, CameraTransform{});
    for (QPointF u : {QPointF(0.4, 0.6), QPointF(0.3, 0.5), QPointF(0.55, 0.75)}) {
        const QPointF mapped = mapRecordingPoint(p, s.setup, u);
        EXPECT_NEAR(mapped.x(), 960 + 3840 * (u.x() - 0.4), 1e-6);
        EXPECT_NEAR(mapped.y(), 540 + 2160 * (u.y() - 0.6), 1e-6);
    }
}

TEST(ScreenLayerStep, pointerLandsOnTheDrawnScreenUnderZoomAndTilt)
{
    // A recording with one bright dot: wherever zoom and camera put the screen, the pointer mapped
    // for that dot's place lands on the dot as drawn.
    const Scene s = scene(QSizeF(640, 360), 0.1);
    QImage recording(640, 360, QImage::Format_ARGB32_Premultiplied);
    const QPointF dot(0.62, 0.41);
    CameraTransform tilt;
    tilt.rotationY = 0.35;
    tilt.rotationX = 0.2;
    tilt.rotationZ = 0.1;
    tilt.translateX = 0.05;
    for (const CameraTransform& camera : {CameraTransform{}, tilt}) {
        recording.fill(Qt::black);
        {
            QPainter p(&recording);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(dot.x() * 640, dot.y() * 360), 3, 3);
        }
        Scene tilted = s;
        tilted.config.cameraTransform = camera;
        tilted.setup.staticCameraIsIdentity = camera.isIdentity();
        const ScreenPlacement p = placeScreen(tilted.config, tilted.setup, ZoomFrame{1.6, 0.55, 0.45}, tilted.bubble, camera);
        FrameDescription f;
        f.size = QSizeF(tilted.setup.canvas);
        f.layers.emplace_back(makeScreenLayer(p, recording, {}));
        const QImage out = FrameRenderer().render(f, tilted.setup.canvas);
        double sx = 0, sy = 0, total = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const double v = qGreen(out.pixel(x, y));
                if (v > 60) {
                    sx += (x + 0.5) * v;
                    sy += (y + 0.5) * v;
                    total += v;
                }
            }
        ASSERT_GT(total, 0);
        const QPointF mapped = mapRecordingPoint(p, tilted.setup, dot);
        EXPECT_NEAR(sx / total, mapped.x(), 1.5);
        EXPECT_NEAR(sy / total, mapped.y(), 1.5);
    }
}

TEST(ScreenLayerStep, fullSwapPutsTheScreenInTheBubble)
{
    Scene s = scene(QSizeF(1920, 1080));
    s.config.cornerRadius = 30;
    BubblePlacement b = s.bubble;
    b.progress = 1;
    b.size = QSizeF(300, 300);
    b.centre = QPointF(200, 880);
    b.radius = 150;
    const ScreenPlacement p = placeScreen(s.config, s.setup, ZoomFrame{}, b, CameraTransform{});
    EXPECT_EQ(p.display, QSizeF(300, 300));
    EXPECT_EQ(p.centre, QPointF(200, 880));
    EXPECT_DOUBLE_EQ(p.cornerRadius, 150);
    // The square box shows the middle of the recording, not a squeezed whole.
    EXPECT_NEAR(p.sourceRect.width(), 1080, 1e-9);
    EXPECT_NEAR(p.sourceRect.center().x(), 960, 1e-9);
}

TEST(ScreenLayerStep, perspectiveDistanceAloneIsNoCamera)
{
    Scene s = scene(QSizeF(1920, 1080));
    CameraTransform far;
    far.perspectiveDistance = 2;
    s.config.cameraTransform = far;
    s.setup = makeExportRenderSetup(s.config, QSizeF(1920, 1080), 1920, 1080);
    const ScreenPlacement p = placeScreen(s.config, s.setup, ZoomFrame{}, s.bubble, far);
    EXPECT_FALSE(p.cameraInEffect);
    EXPECT_TRUE(p.displayToCanvas.isAffine());
}

TEST(ScreenLayerStep, pointerSampleFromTheRawSamplesStaysOnTheScreen)
{
    std::vector<CursorEvent> events(2);
    events[0].timestamp = 0;
    events[0].x = -100;
    events[0].y = 500;
    events[1].timestamp = 1;
    events[1].x = 2200;
    events[1].y = 1200;
    events[1].cursorType = CursorType::iBeam;
    const PointerSample start = samplePointer(false, std::nullopt, events, 0.0, 1920, 1080);
    EXPECT_TRUE(start.present);
    EXPECT_DOUBLE_EQ(start.x, 0);
    EXPECT_NEAR(start.y, 1 - 500.0 / 1080, 1e-12);
    const PointerSample end = samplePointer(true, std::nullopt, events, 1.0, 1920, 1080);
    EXPECT_DOUBLE_EQ(end.x, 1);
    EXPECT_DOUBLE_EQ(end.y, 0);
    EXPECT_EQ(end.type, CursorType::iBeam);
    EXPECT_FALSE(samplePointer(false, std::nullopt, {}, 0.5, 1920, 1080).present);
    EXPECT_FALSE(samplePointer(false, std::nullopt, events, std::nullopt, 1920, 1080).present);
}

TEST(ScreenLayerStep, zoomCameraTakesTheFirstFrameAtOnceAndThenSprings)
{
    ExportConfig config;
    const std::vector<ZoomRegion> regions{test::zoomRegion(0, 0.001, 5, 6, 2, 0.3, 0.3)};
    // The edit starts inside the region, then a cut jumps past its end.
    ZoomCameraPath camera(exportZoomCameraModel(
        config, regions, [](double te) { return te > 0 ? 7.0 : 1.0; }, [](double) { return PointerSample{}; }));
    const ZoomFrame first = zoomFrame(camera.at(0));
    EXPECT_DOUBLE_EQ(first.zoom, 2);
    // Out of the region the zoom springs back towards 1 over a few frames, never below it, at a
    // slow frame rate too.
    double previous = 2;
    for (int i = 1; i <= 30; ++i) {
        const ZoomFrame z = zoomFrame(camera.at(i / 10.0));
        EXPECT_LE(z.zoom, previous + 1e-9);
        EXPECT_GE(z.zoom, 1.0);
        previous = z.zoom;
    }
    EXPECT_LT(previous, 1.01);
}


TEST(ScreenLayerStep, rolledScreenTurnsWithItsRoundedCorners)
{
    // The rounded box turns as a whole; its corners are not cut by the untilted box.
    Scene s = scene(QSizeF(640, 360), 0.2);
    CameraTransform roll;
    roll.rotationZ = 0.1;
    s.config.cameraTransform = roll;
    s.config.cornerRadius = 0;
    s.setup.staticCameraIsIdentity = false;
    const ScreenPlacement p = placeScreen(s.config, s.setup, ZoomFrame{}, s.bubble, roll);
    ASSERT_TRUE(p.projected);
    FrameDescription f;
    f.size = QSizeF(s.setup.canvas);
    QImage white(640, 360, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    f.layers.emplace_back(makeScreenLayer(p, white, {}));
    const QImage out = FrameRenderer().render(f, s.setup.canvas);
    // The turned top-right corner reaches above the untilted box; the untilted corner is empty.
    const QPointF corner = mapRecordingPoint(p, s.setup, QPointF(0.98, 0.02));
    const QRectF untilted(p.centre - QPointF(p.display.width() / 2, p.display.height() / 2), p.display);
    ASSERT_LT(corner.y(), untilted.top());
    EXPECT_EQ(qAlpha(out.pixel(static_cast<int>(corner.x()), static_cast<int>(corner.y()))), 255);
    EXPECT_EQ(qAlpha(out.pixel(static_cast<int>(untilted.right()) - 2, static_cast<int>(untilted.top()) + 2)), 0);
}

} // namespace
} // namespace kelvara

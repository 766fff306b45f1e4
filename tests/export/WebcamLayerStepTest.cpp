#include "export/WebcamLayerStep.h"

#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <numbers>

namespace kelvara {
namespace {

using test::fullscreen;

const QSize canvas(1920, 1080);

ExportRenderSetup setupFor(const ExportConfig& config)
{
    return makeExportRenderSetup(config, QSizeF(1920, 1080), 1920, 1080);
}

TEST(WebcamLayerStep, bubbleSitsInItsCornerWithAMarginOfTheCanvasWidth)
{
    struct Case {
        const char* position;
        const char* aspect;
        QSizeF size;
        QPointF centre; // y from the top
    };
    const Case cases[] = {
        {"Bottom Left", "4:5", {345.6, 432}, {220.8, 1080 - 264}},
        {"Top Right", "16:9", {345.6, 194.4}, {1699.2, 1080 - 934.8}},
        {"Bottom Right", "1:1", {345.6, 345.6}, {1920 - 172.8 - 48, 1080 - 172.8 - 48}},
        {"Top Left", "1:1", {345.6, 345.6}, {172.8 + 48, 172.8 + 48}},
        {"bottom right", "1:1", {345.6, 345.6}, {172.8 + 48, 1080 - 172.8 - 48}}, // not a known corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        ExportConfig config;
        config.webcamPosition = QString::fromLatin1(c.position);
        config.webcamAspect = QString::fromLatin1(c.aspect);
        const BubblePlacement b = placeFirstBubble(config, setupFor(config), 0, 1, QSizeF(1280, 720), true);
        EXPECT_NEAR(b.size.width(), c.size.width(), 1e-9);
        EXPECT_NEAR(b.size.height(), c.size.height(), 1e-9);
        EXPECT_NEAR(b.centre.x(), c.centre.x(), 1e-9);
        EXPECT_NEAR(b.centre.y(), c.centre.y(), 1e-9);
    }
}

TEST(WebcamLayerStep, roundnessAboveFourFifthsRoundsFully)
{
    const QSizeF size(300, 200);
    EXPECT_DOUBLE_EQ(bubbleRadius(1.0, size), 100);
    EXPECT_DOUBLE_EQ(bubbleRadius(0.81, size), 100);
    EXPECT_DOUBLE_EQ(bubbleRadius(0.8, size), 80);
    EXPECT_DOUBLE_EQ(bubbleRadius(0, size), 0);
}

TEST(WebcamLayerStep, screenSwapsOnlyWithAShownWebcam)
{
    // With the first webcam switched off or without a movie, a full-screen moment must not shrink
    // the screen into an empty corner.
    ExportConfig config;
    config.webcamFullscreenRegions = {fullscreen(1, 2, 3, 4)};
    const ExportRenderSetup setup = setupFor(config);
    const BubblePlacement shown = placeFirstBubble(config, setup, 2.5, 1, QSizeF(1280, 720), true);
    EXPECT_DOUBLE_EQ(shown.progress, 1);
    EXPECT_TRUE(shown.backgroundNeeded);
    const BubblePlacement hidden = placeFirstBubble(config, setup, 2.5, 1, QSizeF(1280, 720), false);
    EXPECT_DOUBLE_EQ(hidden.progress, 0);
    EXPECT_FALSE(hidden.backgroundNeeded);
}

// Both cameras take every field of their look from their part of the export description: a
// field left out of either falls back to the look's default, which none of these values is.
TEST(WebcamLayerStep, bothCamerasTakeEveryFieldOfTheirLook)
{
    ExportConfig first;
    first.webcamPosition = QStringLiteral("Top Right");
    first.webcamAspect = QStringLiteral("4:5");
    first.webcamSize = 0.31;
    first.webcamRoundness = 0.42;
    first.webcamMirror = true;
    first.webcamBackgroundRemoval = true;
    first.webcamOpacity = 0.77;
    first.webcamBorderWidth = 5.5;
    first.webcamBorderOpacity = 0.66;
    first.webcamBorderColorR = 0.2;
    first.webcamBorderColorG = 0.4;
    first.webcamBorderColorB = 0.6;
    first.webcamBorderBeamEnabled = true;
    first.webcamBorderBeamSpeed = 2.5;
    first.webcamBorderBeamColorR = 0.9;
    first.webcamBorderBeamColorG = 0.1;
    first.webcamBorderBeamColorB = 0.3;
    first.webcamShadow = true;
    first.webcamShadowRadius = 21;
    first.webcamShadowOpacity = 0.55;
    first.webcamShadowYOffset = -3;
    CameraExportConfig second;
    second.position = first.webcamPosition;
    second.aspect = first.webcamAspect;
    second.size = first.webcamSize;
    second.roundness = first.webcamRoundness;
    second.mirror = first.webcamMirror;
    second.backgroundRemoval = first.webcamBackgroundRemoval;
    second.opacity = first.webcamOpacity;
    second.borderWidth = first.webcamBorderWidth;
    second.borderOpacity = first.webcamBorderOpacity;
    second.borderColorR = first.webcamBorderColorR;
    second.borderColorG = first.webcamBorderColorG;
    second.borderColorB = first.webcamBorderColorB;
    second.borderBeamEnabled = first.webcamBorderBeamEnabled;
    second.borderBeamSpeed = first.webcamBorderBeamSpeed;
    second.borderBeamColorR = first.webcamBorderBeamColorR;
    second.borderBeamColorG = first.webcamBorderBeamColorG;
    second.borderBeamColorB = first.webcamBorderBeamColorB;
    second.shadow = first.webcamShadow;
    second.shadowRadius = first.webcamShadowRadius;
    second.shadowOpacity = first.webcamShadowOpacity;
    second.shadowYOffset = first.webcamShadowYOffset;
    for (const WebcamLook& look : {firstWebcamLook(first), secondWebcamLook(second)}) {
        EXPECT_EQ(look.position, QStringLiteral("Top Right"));
        EXPECT_EQ(look.aspect, QStringLiteral("4:5"));
        EXPECT_EQ(look.size, 0.31);
        EXPECT_EQ(look.roundness, 0.42);
        EXPECT_TRUE(look.mirror);
        EXPECT_TRUE(look.backgroundRemoval);
        EXPECT_EQ(look.opacity, 0.77);
        EXPECT_EQ(look.borderWidth, 5.5);
        EXPECT_EQ(look.borderOpacity, 0.66);
        EXPECT_EQ(look.borderColour, exportColour(0.2, 0.4, 0.6));
        EXPECT_TRUE(look.beamEnabled);
        EXPECT_EQ(look.beamSpeed, 2.5);
        EXPECT_EQ(look.beamColour, exportColour(0.9, 0.1, 0.3));
        EXPECT_TRUE(look.shadow);
        EXPECT_EQ(look.shadowRadius, 21);
        EXPECT_EQ(look.shadowOpacity, 0.55);
        EXPECT_EQ(look.shadowYOffset, -3);
    }
}

TEST(WebcamLayerStep, bubbleGrowsToTheScreenAndItsDecorationsFadeOnTheWay)
{
    ExportConfig config;
    config.webcamBorderBeamEnabled = true;
    config.webcamBorderOpacity = 0.4;
    const WebcamLook look = firstWebcamLook(config);
    const QSizeF rest(300, 300);
    const QPointF corner(200, 880);
    const QSizeF screen(1920, 1080);
    const QImage frame(16, 16, QImage::Format_ARGB32_Premultiplied);
    struct Case {
        double p;
        bool decorated;
        double borderAlpha;
        bool circle;
    };
    const Case cases[] = {{0, true, 0.4, true}, {0.01, true, 0.4 * 0.98, false}, {0.25, true, 0.2, false},
                          {0.48, false, 0, false}, {1, false, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        const BubbleLayer b = makeBubbleLayer(look, frame, rest, corner, 150, c.p, screen, canvas, 0);
        EXPECT_NEAR(b.rect.width(), 300 + c.p * (1920 - 300), 1e-9);
        EXPECT_NEAR(b.rect.center().x(), 200 + c.p * (960 - 200), 1e-9);
        EXPECT_NEAR(b.rect.center().y(), 880 + c.p * (540 - 880), 1e-9);
        EXPECT_EQ(b.beam.has_value(), c.decorated);
        EXPECT_EQ(b.shadow.has_value(), c.decorated);
        EXPECT_EQ(b.borderWidth > 0, c.decorated);
        if (c.decorated) {
            EXPECT_NEAR(b.borderColour.alphaF(), c.borderAlpha, 0.01);
        }
        EXPECT_EQ(b.softCircle, c.circle && b.rect.width() == b.rect.height());
        EXPECT_NEAR(b.cornerRadius, c.p < 1 ? std::min(150 * (1 - c.p), std::min(b.rect.width(), b.rect.height()) / 2) : 0, 1e-9);
    }
}

TEST(WebcamLayerStep, squareCornersCarryNoBorderOrBeamButAShadow)
{
    ExportConfig config;
    config.webcamRoundness = 0;
    config.webcamBorderBeamEnabled = true;
    const BubbleLayer b = makeBubbleLayer(firstWebcamLook(config), QImage(8, 8, QImage::Format_ARGB32_Premultiplied),
                                          QSizeF(300, 200), QPointF(200, 800), 0, 0, QSizeF(1920, 1080), canvas, 0);
    EXPECT_EQ(b.cornerRadius, 0);
    EXPECT_EQ(b.borderWidth, 0);
    EXPECT_FALSE(b.beam);
    EXPECT_TRUE(b.shadow);
}

TEST(WebcamLayerStep, beamTurnsWithOutputTimeAndKeepsItsLeastWidth)
{
    ExportConfig config;
    config.webcamBorderWidth = 0;
    config.webcamBorderBeamEnabled = true;
    config.webcamBorderBeamSpeed = 0.3;
    const BubbleLayer b = makeBubbleLayer(firstWebcamLook(config), QImage(8, 8, QImage::Format_ARGB32_Premultiplied),
                                          QSizeF(300, 300), QPointF(200, 800), 150, 0, QSizeF(1920, 1080), canvas, 3.0);
    ASSERT_TRUE(b.beam);
    EXPECT_NEAR(b.beam->lineWidth, 2.07, 1e-12);
    EXPECT_NEAR(b.beam->angle, 2 * std::numbers::pi * 0.9, 1e-9);
    EXPECT_EQ(b.borderWidth, 0);
}

TEST(WebcamLayerStep, secondBubbleStacksBesideTheFirstInTheSameCorner)
{
    WebcamLook first;
    WebcamLook second;
    const QSizeF a(300, 200);
    const QSizeF b(200, 100);
    const double gap = 200.0 / 2 + 100.0 / 2 + 0.015 * 1920;
    struct Case {
        const char* firstPosition;
        const char* secondPosition;
        bool firstInUse;
        double shift; // of the second bubble's centre, y downwards
    };
    const Case cases[] = {
        {"Bottom Right", "Bottom Right", true, -gap},
        {"Bottom Left", "Bottom Left", true, -gap},
        {"Top Left", "Top Left", true, gap},
        {"Top Left", "Top Right", true, 0},
        {"Bottom Right", "Bottom Right", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondPosition);
        first.position = QString::fromLatin1(c.firstPosition);
        second.position = QString::fromLatin1(c.secondPosition);
        const QPointF corner = bubbleCornerCentre(second.position, b, canvas);
        const QPointF centre = secondBubbleCentre(second, b, first, a, c.firstInUse, canvas);
        EXPECT_DOUBLE_EQ(centre.x(), corner.x());
        EXPECT_NEAR(centre.y() - corner.y(), c.shift, 1e-9);
    }
}

} // namespace
} // namespace kelvara

#include "ui/preview/PreviewGeometry.h"

#include <QPolygonF>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvara {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

void expectRect(const QRectF& actual, const QRectF& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 0.01);
    EXPECT_NEAR(actual.y(), expected.y(), 0.01);
    EXPECT_NEAR(actual.width(), expected.width(), 0.01);
    EXPECT_NEAR(actual.height(), expected.height(), 0.01);
}

TEST(PreviewGeometry, canvasFitsInsideTheMarginWithTwiceTheSideAllowance)
{
    struct Case {
        const char* name;
        QSizeF area;
        double aspect;
        QRectF expected; // empty: nothing is drawn
    };
    const Case cases[] = {
        // 1000 × 500 inside the margin: 976 × 488 allowed, 549 too tall, so the height decides.
        {"height limited", {1016, 516}, 16.0 / 9, {508 - 433.78, 258 - 244, 867.56, 488}},
        {"width limited", {360, 400}, 16.0 / 9, {20, 200 - 90, 320, 180}},
        {"exact fit", {360, 220}, 16.0 / 9, {20, 20, 320, 180}},
        {"portrait", {500, 416}, 9.0 / 16, {250 - 109.125, 14, 218.25, 388}},
        {"area below the margins", {40, 28}, 1, {}},
        {"zero area", {0, 0}, 1, {}},
        {"zero aspect", {800, 600}, 0, {}},
        {"negative aspect", {800, 600}, -1, {}},
        {"aspect not a number", {800, 600}, nan, {}},
        {"infinite aspect", {800, 600}, inf, {}},
        {"infinite area", {inf, 600}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF canvas = previewCanvasRect(c.area, c.aspect);
        if (c.expected.isEmpty())
            EXPECT_TRUE(canvas.isEmpty());
        else
            expectRect(canvas, c.expected);
    }
}

// What the rounded clip leaves out, and nothing more: the picture is copied whole and these are
// painted over it in the background's colour.
TEST(PreviewGeometry, theCanvasCornersAreWhatARoundedClipLeavesOut)
{
    const QRectF canvas(8.5, 20, 300, 160);
    const QPainterPath corners = canvasCorners(canvas, 10);
    QPainterPath rounded;
    rounded.addRoundedRect(canvas, 10, 10);
    for (const QPointF p : {canvas.topLeft() + QPointF(1, 1), canvas.topRight() + QPointF(-1, 1), canvas.bottomRight() + QPointF(-1, -1),
                            canvas.bottomLeft() + QPointF(1, -1)}) {
        EXPECT_TRUE(corners.contains(p)) << p.x() << "," << p.y();
        EXPECT_FALSE(rounded.contains(p)) << p.x() << "," << p.y();
    }
    for (const QPointF p : {canvas.center(), canvas.topLeft() + QPointF(5, 5), canvas.topLeft() + QPointF(12, 1),
                            canvas.bottomRight() + QPointF(-5, -5), canvas.bottomLeft() + QPointF(1, -12)})
        EXPECT_FALSE(corners.contains(p)) << p.x() << "," << p.y();
    // Four squares of 10 less their quarter circles.
    const QPolygonF outline = corners.toFillPolygon();
    double area = 0;
    for (const QPolygonF& part : corners.toSubpathPolygons()) {
        double twice = 0;
        for (int i = 0; i < part.size(); ++i) {
            const QPointF a = part[i], b = part[(i + 1) % part.size()];
            twice += a.x() * b.y() - b.x() * a.y();
        }
        area += std::abs(twice) / 2;
    }
    // (the arcs are flattened into polygons)
    EXPECT_NEAR(area, 4 * (100 - M_PI * 100 / 4), 2.5);
    EXPECT_FALSE(outline.isEmpty());
    // A radius larger than half the short side is cut to it; none for no radius.
    EXPECT_TRUE(canvasCorners(canvas, 0).isEmpty());
    EXPECT_LE(canvasCorners(canvas, 500).boundingRect().height(), canvas.height() + 1e-9);
}

TEST(PreviewGeometry, dragsKeepTheBoxOnTheCanvas)
{
    struct Case {
        const char* name;
        bool resize;
        QRectF box;
        QPointF delta;
        std::optional<double> aspect;
        QRectF expected;
        BoxCorner corner = {}; // the bottom-right one
    };
    const Case cases[] = {
        {"move inside", false, {0.2, 0.2, 0.4, 0.2}, {0.1, 0.1}, {}, {0.3, 0.3, 0.4, 0.2}},
        {"move past the right edge", false, {0.2, 0.2, 0.4, 0.2}, {5, 0}, {}, {0.6, 0.2, 0.4, 0.2}},
        {"move past the top edge", false, {0.2, 0.2, 0.4, 0.2}, {0, -5}, {}, {0.2, 0, 0.4, 0.2}},
        {"box wider than the canvas stays at the left", false, {-0.1, 0, 1.2, 0.5}, {0.3, 0}, {}, {0, 0, 1.2, 0.5}},
        {"move by nothing usable", false, {0.2, 0.2, 0.4, 0.2}, {nan, 0}, {}, {0.2, 0.2, 0.4, 0.2}},
        {"grow inside", true, {0.2, 0.2, 0.4, 0.2}, {0.1, 0.1}, {}, {0.2, 0.2, 0.5, 0.3}},
        {"grow past the corner", true, {0.2, 0.2, 0.4, 0.2}, {5, 5}, {}, {0.2, 0.2, 0.8, 0.8}},
        {"shrink below the least side", true, {0.2, 0.2, 0.4, 0.2}, {-5, -5}, {}, {0.2, 0.2, 0.02, 0.02}},
        {"shape kept", true, {0.1, 0.1, 0.2, 0.1}, {0.2, 0}, 2.0, {0.1, 0.1, 0.4, 0.2}},
        {"shape kept at the bottom edge", true, {0.1, 0.6, 0.2, 0.1}, {0.6, 0}, 2.0, {0.1, 0.6, 0.8, 0.4}},
        // The other corners keep the opposite one where it is.
        {"top-left grows up and left", true, {0.2, 0.2, 0.4, 0.2}, {-0.1, -0.1}, {}, {0.1, 0.1, 0.5, 0.3}, {-1, -1}},
        {"top-left past the corner", true, {0.2, 0.2, 0.4, 0.2}, {-5, -5}, {}, {0, 0, 0.6, 0.4}, {-1, -1}},
        {"top-right shrinks to the least side", true, {0.2, 0.2, 0.4, 0.2}, {-5, 5}, {}, {0.2, 0.38, 0.02, 0.02}, {1, -1}},
        {"bottom-left past the left edge", true, {0.2, 0.2, 0.4, 0.2}, {-5, 0.1}, {}, {0, 0.2, 0.6, 0.3}, {-1, 1}},
        {"shape kept from the top-left", true, {0.5, 0.3, 0.2, 0.1}, {-0.4, 0}, 2.0, {0.1, 0.1, 0.6, 0.3}, {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(c.resize ? resizedInsideCanvas(c.box, c.delta, 0.02, c.aspect, c.corner)
                            : movedInsideCanvas(c.box, c.delta),
                   c.expected);
    }
}

TEST(PreviewGeometry, itemBoxesFollowTheExportsPlacesAndRefuseUnusableSizes)
{
    ExportOverlayItem blur;
    blur.type = QStringLiteral("Blur");
    blur.blurX = 0.25;
    blur.blurY = 0.5;
    blur.blurWidth = 0.5;
    blur.blurHeight = 0.25;
    ExportOverlayItem image;
    image.type = QStringLiteral("Image");
    image.imagePositionX = 0.5;
    image.imagePositionY = 0.5;
    image.imageSize = 0.25;
    ExportOverlayItem annotation;
    annotation.type = QStringLiteral("Annotation");
    annotation.annotationStartX = 0.75;
    annotation.annotationStartY = 0.5;
    annotation.annotationEndX = 0.25;
    annotation.annotationEndY = 0.25;
    ExportOverlayItem contentBlur = blur;
    contentBlur.blurIsContentSpace = true;
    ExportOverlayItem sound;
    sound.type = QStringLiteral("Audio");
    ExportOverlayItem badBlur = blur;
    badBlur.blurWidth = nan;

    struct Case {
        const char* name;
        const ExportOverlayItem& item;
        QSizeF canvas;
        double aspect;
        std::optional<QRectF> expected;
    };
    const Case cases[] = {
        {"blur", blur, {800, 400}, 1, QRectF(200, 200, 400, 100)},
        {"image of its own shape", image, {800, 400}, 2, QRectF(300, 150, 200, 100)},
        {"annotation drawn backwards", annotation, {800, 400}, 1, QRectF(200, 100, 400, 100)},
        {"blur on the recording", contentBlur, {800, 400}, 1, std::nullopt},
        {"sound", sound, {800, 400}, 1, std::nullopt},
        {"blur of no size", badBlur, {800, 400}, 1, std::nullopt},
        {"zero canvas", blur, {0, 400}, 1, std::nullopt},
        {"canvas not a number", blur, {nan, 400}, 1, std::nullopt},
        {"image of no shape", image, {800, 400}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto box = overlayItemBox(c.item, 0, c.canvas, c.aspect);
        ASSERT_EQ(box.has_value(), c.expected.has_value());
        if (box)
            expectRect(*box, *c.expected);
    }
}

TEST(PreviewGeometry, anAnnotationIsTakenWithinAFrameAroundItsPoints)
{
    struct Case {
        const char* name;
        QRectF points; // start to end, as drawn
        double lineWidth;
        QRectF expected;
    };
    const Case cases[] = {
        // A level line spans no height: it is still taken 12 points above and below.
        {"level line", {100, 50, 200, 0}, 3, {88, 38, 224, 24}},
        {"thin box", {10, 20, 30, 40}, 3, {-2, 8, 54, 64}},
        {"end before start", {40, 60, -30, -40}, 3, {-2, 8, 54, 64}},
        {"one point", {70, 70, 0, 0}, 3, {58, 58, 24, 24}},
        {"six points wide", {0, 0, 100, 100}, 6, {-12, -12, 124, 124}},
        {"ten points wide", {0, 0, 100, 100}, 10, {-16, -16, 132, 132}},
        {"width not a number", {0, 0, 100, 100}, nan, {-12, -12, 124, 124}},
        {"points not finite", {0, 0, inf, 100}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(annotationHitFrame(c.points, c.lineWidth), c.expected);
    }
}

TEST(PreviewGeometry, aContentRegionShowsThroughThePicturesMappingCutToItsShownPart)
{
    QTransform tilt;
    tilt.setMatrix(1.1, 0.05, 0.0004, -0.1, 0.9, 0.0002, 30, 40, 1);
    struct Case {
        const char* name;
        QRectF rect;
        double radius;
        QRectF shown;
        QTransform toView;
        QRectF bounds;      // empty: nothing shows
        QPointF inside;
        QPointF outside;
    };
    const Case cases[] = {
        {"zoomed twice and moved", {100, 100, 50, 50}, 0, {0, 0, 1000, 1000},
         QTransform::fromScale(2, 2) * QTransform::fromTranslate(10, 20), {210, 220, 100, 100}, {300, 310}, {125, 125}},
        {"cut to the shown part", {900, 100, 200, 50}, 0, {0, 0, 1000, 1000}, {}, {900, 100, 100, 50}, {990, 120},
         {1010, 120}},
        {"rounded corners leave the corner out", {0, 0, 100, 100}, 40, {0, 0, 1000, 1000}, {}, {0, 0, 100, 100},
         {50, 50}, {3, 3}},
        {"tilted", {200, 200, 100, 100}, 0, {0, 0, 1000, 1000}, tilt, tilt.map(QPolygonF(QRectF(200, 200, 100, 100))).boundingRect(),
         tilt.map(QPointF(250, 250)), tilt.map(QPointF(190, 250))},
        {"wholly outside the shown part", {1100, 100, 50, 50}, 0, {0, 0, 1000, 1000}, {}, {}, {}, {}},
        {"empty", {100, 100, 0, 50}, 0, {0, 0, 1000, 1000}, {}, {}, {}, {}},
        {"not a number", {nan, 100, 50, 50}, 0, {0, 0, 1000, 1000}, {}, {}, {}, {}},
        {"infinite radius", {100, 100, 50, 50}, inf, {0, 0, 1000, 1000}, {}, {}, {}, {}},
        {"infinite shown part", {100, 100, 50, 50}, 0, {0, 0, inf, 1000}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPainterPath outline = contentRegionOutline(c.rect, c.radius, c.shown, c.toView);
        if (c.bounds.isEmpty()) {
            EXPECT_TRUE(outline.isEmpty());
            continue;
        }
        expectRect(outline.boundingRect(), c.bounds);
        EXPECT_TRUE(outline.contains(c.inside));
        EXPECT_FALSE(outline.contains(c.outside));
    }
}

TEST(PreviewGeometry, aMoviePlaceholderSymbolIsAQuarterOfTheShorterSideAndAtLeast14)
{
    const struct {
        QSizeF box;
        double side;
    } cases[] = {{{200, 100}, 25}, {{40, 30}, 14}, {{56, 300}, 14}, {{400, 400}, 100}, {{0, 0}, 14}, {{nan, 80}, 14}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(moviePlaceholderSymbolSide(c.box), c.side) << c.box.width() << " x " << c.box.height();
}

TEST(PreviewGeometry, aPlayingClockWaitsForTheNextFrameOnlyWhileItIsNear)
{
    constexpr double frame = 1.0 / 60;
    const struct {
        const char* name;
        double frameTime, frameDuration, now, duration;
        bool waits;
    } cases[] = {
        {"just after a frame of 60 a second", 1.0, frame, 1.001, 10, true},
        {"the next frame due now", 1.0, frame, 1.0 + frame, 10, true},
        {"the next frame a little late", 1.0, frame, 1.0 + 2 * frame, 10, true},
        {"frames stopped coming", 1.0, frame, 1.1, 10, false},
        {"a frame of 30 a second", 1.0, 2 * frame, 1.001, 10, true},
        {"early in a frame standing still", 1.0, 0.5, 1.1, 10, false},
        {"the end of a frame standing still", 1.0, 0.5, 1.49, 10, true},
        {"the last frame", 9.9, 0.1, 9.95, 10, false},
        {"a frame without a duration", 1.0, 0, 1.01, 10, true},
        {"a frame without a duration long ago", 1.0, 0, 1.2, 10, false},
        {"no duration of the item", 1.0, frame, 1.001, nan, false},
        {"no time", 1.0, frame, nan, 10, false},
        {"an endless frame", 1.0, inf, 1.001, 10, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clockWaitsForNextFrame(c.frameTime, c.frameDuration, c.now, c.duration), c.waits) << c.name;
}

// The player converts at the source's own size unless a scaled picture is at most half of it on
// both sides: scaling costs the player several times what a plain conversion does.
TEST(PreviewGeometry, playerOutputIsTheSourceUnlessThePictureIsShownAtAQuarterOrLess)
{
    struct Case {
        const char* name;
        QSizeF shown;
        QSize source;
        QSize expected;
    };
    const Case cases[] = {
        // The editor's preview of a 1080p recording: twice what it shows would be 1600 × 900.
        {"editor window", {800, 450}, {1920, 1080}, {1920, 1080}},
        {"shown larger than the source", {2400, 1350}, {1920, 1080}, {1920, 1080}},
        {"just over a quarter", {481, 270}, {1920, 1080}, {1920, 1080}},
        {"a quarter exactly", {480, 270}, {1920, 1080}, {960, 540}},
        {"a 4K recording in the editor", {800, 450}, {3840, 2160}, {1600, 900}},
        {"odd sides made even", {401.3, 225.6}, {3840, 2160}, {802, 452}},
        {"tall source, wide enough", {100, 500}, {1080, 1920}, {1080, 1920}},
        {"tiny", {0.4, 0.4}, {1920, 1080}, {2, 2}},
        {"nothing shown", {0, 0}, {1920, 1080}, {}},
        {"no source", {800, 450}, {0, 0}, {}},
        {"not finite", {nan, 450}, {1920, 1080}, {}},
        {"infinite", {inf, inf}, {1920, 1080}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(previewPlayerOutputSize(c.shown, c.source), c.expected) << c.name;
}

} // namespace
} // namespace kelvara

#include "export/RegionPasses.h"
#include "export/PointerPass.h"

#include "render/FrameRenderer.h"
#include "render/ScreenGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara {
namespace {

ExportOverlayItem blur(double start = 0, double duration = 10)
{
    ExportOverlayItem i;
    i.type = QStringLiteral("Blur");
    i.startTime = start;
    i.duration = duration;
    return i;
}

TEST(RegionPasses, eachBlurItemBelongsToOnePass)
{
    ExportOverlayItem canvasItem = blur();
    ExportOverlayItem contentItem = blur();
    contentItem.blurIsContentSpace = true;
    ExportOverlayItem hidden = blur();
    hidden.isVisible = false;
    ExportOverlayItem later = blur(6, 2);
    ExportOverlayItem text = blur();
    text.type = QStringLiteral("Text");
    const std::vector<ExportOverlayItem> items{canvasItem, contentItem, hidden, later, text};
    EXPECT_EQ(blurRegionEffects(items, 5, QSizeF(1920, 1080), false).size(), 1u);
    EXPECT_EQ(blurRegionEffects(items, 5, QSizeF(1920, 1080), true).size(), 1u);
    EXPECT_TRUE(blurRegionEffects({}, 5, QSizeF(1920, 1080), false).empty());
}

TEST(RegionPasses, rectangleRoundsOutwardAndThinOnesAreSkipped)
{
    ExportOverlayItem item = blur();
    item.blurX = 0.1;
    item.blurY = 0.2;
    item.blurWidth = 0.3001;
    item.blurHeight = 0.25;
    item.blurCornerRadius = 500;
    auto effects = blurRegionEffects({item}, 5, QSizeF(1000, 500), false);
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].rect, QRectF(100, 100, 301, 125));
    EXPECT_DOUBLE_EQ(effects[0].cornerRadius, 62.5); // half the shorter side
    item.blurWidth = 0.001;                          // 1 pixel wide
    EXPECT_TRUE(blurRegionEffects({item}, 5, QSizeF(1000, 500), false).empty());
}

TEST(RegionPasses, stylesAndStrengths)
{
    struct Case {
        std::optional<QString> style;
        std::optional<double> radius;
        RegionStyle expected;
        double strengthAt1920;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, RegionStyle::gaussian, 20},
        {QStringLiteral("gaussian"), 8.0, RegionStyle::gaussian, 8},
        {QStringLiteral("Pixelate"), 0.0, RegionStyle::pixelate, 2},
        {QStringLiteral("Pixelate"), 20.0, RegionStyle::pixelate, 12},
        {QStringLiteral("Solid Color"), 20.0, RegionStyle::solid, 0},
    };
    for (const Case& c : cases) {
        ExportOverlayItem item = blur();
        item.blurStyle = c.style;
        item.blurRadius = c.radius;
        for (double width : {1920.0, 3840.0}) {
            const auto e = blurRegionEffects({item}, 5, QSizeF(width, width * 9 / 16), false).at(0);
            EXPECT_EQ(e.style, c.expected);
            // A redaction covers the same share of the picture at every output size.
            EXPECT_DOUBLE_EQ(e.strength, c.strengthAt1920 * width / 1920);
        }
    }
}

TEST(RegionPasses, fadeRisesAndFallsOverTheAnimation)
{
    ExportOverlayItem item = blur(2, 1);
    EXPECT_TRUE(blurRegionEffects({item}, 2.0, QSizeF(1920, 1080), false).empty()); // fade 0
    EXPECT_NEAR(blurRegionEffects({item}, 2.15, QSizeF(1920, 1080), false).at(0).opacity, 0.5, 1e-9);
    EXPECT_NEAR(blurRegionEffects({item}, 2.5, QSizeF(1920, 1080), false).at(0).opacity, 1, 1e-9);
    EXPECT_TRUE(blurRegionEffects({item}, 3.0, QSizeF(1920, 1080), false).empty());
    item.animationDuration = 0;
    EXPECT_DOUBLE_EQ(blurRegionEffects({item}, 2.0, QSizeF(1920, 1080), false).at(0).opacity, 1);
}

TEST(RegionPasses, contentItemsFollowTheirKeyframesAndPadding)
{
    ExportOverlayItem item = blur(1, 4);
    item.blurIsContentSpace = true;
    item.blurKeyframes = std::vector<BlurKeyframe>{{0, 0.02, 0.1, 0.2, 0.2}, {2, 0.42, 0.1, 0.2, 0.2}};
    item.blurExtraPadding = 0.05;
    item.animationDuration = 0;
    const auto expectRect = [&](double te, QRectF expected) {
        const QRectF r = blurRegionEffects({item}, te, QSizeF(1000, 1000), true).at(0).rect;
        EXPECT_NEAR(r.left(), expected.left(), 1) << te;
        EXPECT_NEAR(r.top(), expected.top(), 1) << te;
        EXPECT_NEAR(r.right(), expected.right(), 1) << te;
        EXPECT_NEAR(r.bottom(), expected.bottom(), 1) << te;
    };
    expectRect(1.0, QRectF(0, 50, 270, 300));   // the left edge held at 0, not -30
    expectRect(2.0, QRectF(170, 50, 300, 300)); // half way
    // The canvas pass ignores keyframes.
    item.blurIsContentSpace = false;
    EXPECT_EQ(blurRegionEffects({item}, 2.0, QSizeF(1000, 1000), false).at(0).rect, QRectF(300, 300, 400, 200));
}

// Contrast left inside a blurred area of fine stripes, drawn at a canvas `width` wide.
double contrastAfterBlur(int width)
{
    const int height = width * 9 / 16;
    QImage stripes(width, height, QImage::Format_ARGB32_Premultiplied);
    const int period = width / 240; // the same stripes, relative to the canvas, at every size
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(stripes.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = (x / period) % 2 ? 0xffffffffu : 0xff000000u;
    }
    ExportOverlayItem item = blur();
    item.blurRadius = 6;
    FrameDescription f;
    f.size = QSizeF(width, height);
    ScreenLayer screen;
    screen.image = stripes;
    screen.sourceRect = QRectF(0, 0, width, height);
    screen.displaySize = QSizeF(width, height);
    screen.displayToCanvas = flatDisplayToCanvas(screen.displaySize, QPointF(width / 2.0, height / 2.0));
    f.layers.emplace_back(screen);
    f.canvasEffects = blurRegionEffects({item}, 5, QSizeF(width, height), false);
    const QImage out = FrameRenderer().render(f, QSize(width, height));
    // Spread of the values along the middle row of the region.
    const int y = static_cast<int>(height * 0.4);
    double lo = 255, hi = 0;
    for (int x = static_cast<int>(width * 0.4); x < static_cast<int>(width * 0.6); ++x) {
        lo = std::min<double>(lo, qRed(out.pixel(x, y)));
        hi = std::max<double>(hi, qRed(out.pixel(x, y)));
    }
    return hi - lo;
}

TEST(RegionPasses, redactionIsAsStrongAtFourTimesTheWidth)
{
    // Stripes that a 6-pixel blur at 1920 wide all but wipes out stay wiped out at 3840 wide.
    const double small = contrastAfterBlur(960);
    const double large = contrastAfterBlur(3840);
    EXPECT_LT(small, 40);
    EXPECT_NEAR(large, small, 12);
}

} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

// A region reaching past the frame (X plus W above 1, or values from an edited project) is the
// part it covers, so nothing is allocated or rounded off the picture.
TEST(RegionPasses, RegionsPastTheFrameEdgeAreClippedToIt)
{
    struct Case {
        const char* name;
        double x, y, width, height;
        QRectF blurRect;   // on a 1000 × 500 picture
        QRectF focusHole;  // on a 1000 × 500 canvas
    };
    const Case cases[] = {
        {"inside", 0.1, 0.2, 0.3, 0.25, QRectF(100, 100, 300, 125), QRectF(100, 100, 300, 125)},
        {"past the right and bottom", 0.8, 0.6, 1.0, 1.0, QRectF(800, 300, 200, 200), QRectF(800, 300, 200, 200)},
        {"before the left and top", -0.5, -0.2, 0.7, 0.5, QRectF(0, 0, 200, 150), QRectF(0, 0, 200, 150)},
        {"huge", 0.5, 0.5, 1e12, 1e12, QRectF(500, 250, 500, 250), QRectF(500, 250, 500, 250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportOverlayItem region = blur();
        region.blurX = c.x;
        region.blurY = c.y;
        region.blurWidth = c.width;
        region.blurHeight = c.height;
        const auto effects = blurRegionEffects({region}, 5, QSizeF(1000, 500), false);
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_EQ(effects[0].rect, c.blurRect);
        EXPECT_LE(effects[0].cornerRadius, std::min(c.blurRect.width(), c.blurRect.height()) / 2);

        ExportOverlayItem focus;
        focus.type = QStringLiteral("Focus");
        focus.startTime = 0;
        focus.duration = 10;
        focus.focusX = c.x;
        focus.focusY = c.y;
        focus.focusWidth = c.width;
        focus.focusHeight = c.height;
        const auto layers = makeOverlayLayers({focus}, 5, QSize(1000, 500), [](const QUrl&) { return QImage(); }, {});
        ASSERT_EQ(layers.size(), 1u);
        EXPECT_EQ(std::get<FocusOverlay>(layers[0].content).hole, c.focusHole);
    }
}

} // namespace
} // namespace kelvara

#include "render/FrameRenderer.h"

#include "render/CursorSprites.h"
#include "render/ScreenGeometry.h"

#include "PixelProbe.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

namespace kelvara {
namespace {

using test::channelDistance;
using test::colourAt;
using test::solidImage;

// A recording-like picture: coloured quadrants with fine lines.
QImage screenPicture(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, size.width() / 2, size.height() / 2), QColor(220, 40, 40));
    p.fillRect(QRect(size.width() / 2, 0, size.width() / 2, size.height() / 2), QColor(40, 200, 60));
    p.fillRect(QRect(0, size.height() / 2, size.width() / 2, size.height() / 2), QColor(40, 60, 220));
    p.fillRect(QRect(size.width() / 2, size.height() / 2, size.width() / 2, size.height() / 2), QColor(230, 230, 230));
    p.setPen(QPen(Qt::black, 2));
    for (int x = 10; x < size.width(); x += 24)
        p.drawLine(x, 0, x, size.height());
    return image;
}

BackgroundDescription gradientBackground()
{
    BackgroundDescription b;
    b.kind = BackgroundDescription::Kind::gradient;
    b.gradientStart = QColor(20, 20, 30);
    b.gradientEnd = QColor(60, 40, 90);
    return b;
}

// Every layer on, some of them reaching past the canvas edges, on a 640 × 360 reference canvas.
FrameDescription everythingFrame()
{
    FrameDescription f;
    f.size = QSizeF(640, 360);
    f.background = gradientBackground();

    ScreenLayer screen;
    screen.image = screenPicture(QSize(480, 270));
    screen.sourceRect = QRectF(60, 30, 320, 180);
    screen.displaySize = QSizeF(480, 270);
    CameraTransform tilt;
    tilt.rotationY = 0.25;
    tilt.rotationX = -0.1;
    screen.displayToCanvas = *cameraDisplayToCanvas(tilt, screen.displaySize, QPointF(320, 180));
    screen.cornerRadius = 14;
    screen.contentEffects.push_back(RegionEffect{QRectF(100, 60, 120, 60), RegionStyle::gaussian, 6, 8, 1});
    f.layers.emplace_back(screen);

    BubbleLayer bubble;
    bubble.image = screenPicture(QSize(160, 120));
    bubble.rect = QRectF(560, 290, 110, 110); // past the right and bottom edges
    bubble.cornerRadius = 55;
    bubble.softCircle = true;
    bubble.borderWidth = 3;
    bubble.borderColour = QColor(255, 255, 255, 120);
    bubble.beam = BorderBeam{2.5, QColor(100, 180, 255), 1, 1.2};
    bubble.shadow = DropShadow{QColor(0, 0, 0, 100), 8, QPointF(0, 4)};
    f.layers.emplace_back(bubble);

    f.canvasEffects.push_back(RegionEffect{QRectF(-20, 20, 120, 80), RegionStyle::pixelate, 8, 6, 0.8});
    f.canvasEffects.push_back(RegionEffect{QRectF(400, 20, 100, 60), RegionStyle::solid, 0, 10, 0.5});
    f.pointer = PointerDescription{CursorType::arrow, QPointF(636, 4), 48, 48, 0.1, 0.9, 0.8};
    f.ripple = RippleDescription{QPointF(5, 350), 0.1, QColor(255, 220, 0, 230), 40};

    TextOverlay text;
    text.text = QStringLiteral("Hello, frame");
    text.fontPixelSize = 28;
    text.colour = Qt::white;
    text.background = QColor(0, 0, 0, 150);
    text.backgroundCornerRadius = 8;
    text.centre = QPointF(320, 320);
    text.shadow = true;
    f.overlays.push_back(OverlayLayer{text, 0.9});
    AnnotationOverlay arrow;
    arrow.colour = QColor(255, 0, 0);
    arrow.start = QPointF(-30, 200);
    arrow.end = QPointF(200, 250);
    f.overlays.push_back(OverlayLayer{arrow, 1});
    f.overlays.push_back(OverlayLayer{FocusOverlay{QRectF(200, 100, 200, 120), 16, 0.4, 20}, 0.7});
    PictureOverlay picture;
    picture.image = screenPicture(QSize(64, 48));
    picture.rect = QRectF(600, -10, 80, 60);
    picture.cornerRadius = 8;
    picture.shadow = DropShadow{QColor(0, 0, 0, 102), 3, QPointF(0, -2)};
    f.overlays.push_back(OverlayLayer{picture, 1});
    return f;
}

TEST(FrameRenderer, everyLayerDrawsInsideTheCanvasOnly)
{
    // The canvas lies inside a larger buffer whose margins hold a pattern; drawing must leave
    // them exactly as they were.
    const int w = 640, h = 360, guard = 16;
    const int stride = (w + 2 * guard) * 4;
    std::vector<uchar> buffer(static_cast<std::size_t>(stride) * (h + 2 * guard), 0xA5);
    QImage canvas(buffer.data() + guard * stride + guard * 4, w, h, stride, QImage::Format_ARGB32_Premultiplied);
    FrameRenderer renderer;
    renderer.draw(everythingFrame(), canvas);
    for (int y = 0; y < h + 2 * guard; ++y) {
        for (int x = 0; x < (w + 2 * guard) * 4; ++x) {
            const bool inside = y >= guard && y < guard + h && x >= guard * 4 && x < (guard + w) * 4;
            if (!inside) {
                ASSERT_EQ(buffer[static_cast<std::size_t>(y) * stride + x], 0xA5) << "byte " << x << " of row " << y;
            }
        }
    }
}

TEST(FrameRenderer, drawingIsDeterministicAcrossThreads)
{
    const FrameDescription frame = everythingFrame();
    FrameRenderer renderer;
    const QImage reference = renderer.render(frame, QSize(640, 360));
    std::vector<QImage> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = renderer.render(frame, QSize(640, 360)); });
    for (auto& t : threads)
        t.join();
    for (const QImage& r : results)
        EXPECT_TRUE(r == reference);
    // A fresh renderer (empty cache) draws the same picture.
    EXPECT_TRUE(FrameRenderer().render(frame, QSize(640, 360)) == reference);
}

TEST(FrameRenderer, aKeptPartIsUsedOnlyForTheFramesItWasMadeFor)
{
    // Parts kept between frames (the bubble's border, the masks of rounded patches, the screen's
    // shadow on the background) must come back only for what they were made from: after the first
    // frame, each changed frame is drawn as a renderer that never saw the first one draws it.
    const auto bubbleOf = [](FrameDescription& f) -> BubbleLayer& { return std::get<BubbleLayer>(f.layers[1]); };
    const auto screenOf = [](FrameDescription& f) -> ScreenLayer& { return std::get<ScreenLayer>(f.layers[0]); };
    const auto first = [&] {
        FrameDescription f = everythingFrame();
        bubbleOf(f).rect = QRectF(500.25, 230.25, 109.5, 109.5);
        screenOf(f).shadow = DropShadow{QColor(0, 0, 0, 140), 10, QPointF(0, 6)};
        return f;
    };
    const std::vector<std::pair<const char*, std::function<void(FrameDescription&)>>> changes = {
        // Within the same whole pixels: only the place within them differs.
        {"bubble moved by part of a pixel", [&](FrameDescription& f) { bubbleOf(f).rect.translate(0.2, 0.15); }},
        {"bubble moved by whole pixels", [&](FrameDescription& f) { bubbleOf(f).rect.translate(-7, -3); }},
        {"bubble larger", [&](FrameDescription& f) { bubbleOf(f).rect.adjust(0, 0, 6, 6); }},
        {"square bubble", [&](FrameDescription& f) { bubbleOf(f).softCircle = false; bubbleOf(f).cornerRadius = 12; }},
        {"border colour", [&](FrameDescription& f) { bubbleOf(f).borderColour = QColor(255, 0, 0, 200); }},
        {"border width", [&](FrameDescription& f) { bubbleOf(f).borderWidth = 5; }},
        {"patch corner", [](FrameDescription& f) { f.canvasEffects[0].cornerRadius = 11; }},
        {"patch size", [](FrameDescription& f) { f.canvasEffects[1].rect.adjust(0, 0, 13, 7); }},
        {"content patch corner", [&](FrameDescription& f) { screenOf(f).contentEffects[0].cornerRadius = 20; }},
        {"shadow colour", [&](FrameDescription& f) { screenOf(f).shadow->colour = QColor(90, 0, 0, 140); }},
        {"shadow softness", [&](FrameDescription& f) { screenOf(f).shadow->blurRadius = 14; }},
        {"shadow offset", [&](FrameDescription& f) { screenOf(f).shadow->offset = QPointF(3, 6); }},
        {"screen corner", [&](FrameDescription& f) { screenOf(f).cornerRadius = 30; }},
        {"screen inset", [&](FrameDescription& f) { screenOf(f).inset = 12; }},
        {"screen zoomed", [&](FrameDescription& f) { screenOf(f).sourceRect = QRectF(100, 50, 240, 135); }},
        {"screen tilted further",
         [&](FrameDescription& f) {
             CameraTransform tilt;
             tilt.rotationY = 0.3;
             screenOf(f).displayToCanvas = *cameraDisplayToCanvas(tilt, screenOf(f).displaySize, QPointF(320, 180));
         }},
        {"clear background", [](FrameDescription& f) { f.background = BackgroundDescription{}; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        FrameDescription changed = first();
        change(changed);
        const QImage expected = FrameRenderer().render(changed, QSize(640, 360));
        // Twice each: a shadow is kept once it is seen on two frames in a row.
        const FrameRenderer renderer;
        renderer.render(first(), QSize(640, 360));
        renderer.render(first(), QSize(640, 360));
        EXPECT_TRUE(renderer.render(changed, QSize(640, 360)) == expected);
        EXPECT_TRUE(renderer.render(changed, QSize(640, 360)) == expected);
    }
}

TEST(FrameRenderer, aPictureHandedOutStaysAsItIsWhileHeldAndItsMemoryIsUsedAgainOnceLetGo)
{
    FrameDescription red;
    red.size = QSizeF(64, 36);
    red.background.kind = BackgroundDescription::Kind::solid;
    red.background.colour = Qt::red;
    FrameDescription blue = red;
    blue.background.colour = Qt::blue;
    const FrameRenderer renderer;
    const QImage held = renderer.render(red, QSize(64, 36));
    const QImage heldCopy = held.copy();
    const QImage alsoHeld = renderer.render(red, QSize(64, 36));
    const uchar* freed = nullptr;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const QImage drawn = renderer.render(blue, QSize(64, 36));
        EXPECT_EQ(drawn.pixelColor(10, 10), QColor(Qt::blue));
        EXPECT_NE(drawn.constBits(), held.constBits());
        EXPECT_NE(drawn.constBits(), alsoHeld.constBits());
        freed = drawn.constBits();
    }
    EXPECT_TRUE(held == heldCopy);
    EXPECT_EQ(alsoHeld.pixelColor(10, 10), QColor(Qt::red));
    // The last picture let go is drawn into again: no fresh memory each frame.
    const QImage next = renderer.render(red, QSize(64, 36));
    EXPECT_EQ(next.constBits(), freed);
    EXPECT_EQ(next.pixelColor(10, 10), QColor(Qt::red));
}

TEST(FrameRenderer, oneDescriptionDrawnAtTwoSizesMatchesAfterScaling)
{
    // Measure: the 1280 × 720 drawing halved by 2 × 2 means against the 640 × 360 drawing; the mean
    // absolute difference per channel stays below 2.5 levels and under 1.5 % of the pixels differ
    // by more than 32 levels (edges of text and thin strokes land on different pixels).
    const FrameDescription frame = everythingFrame();
    FrameRenderer renderer;
    const QImage small = renderer.render(frame, QSize(640, 360));
    const QImage large = renderer.render(frame, QSize(1280, 720));
    const auto d = test::difference(test::halved(large), small);
    EXPECT_LT(d.mean, 2.5);
    EXPECT_LT(d.shareAbove32, 0.015);
}

TEST(FrameRenderer, flatScreenFillsItsBoxWithRoundedCorners)
{
    FrameDescription f;
    f.size = QSizeF(320, 180);
    f.background.kind = BackgroundDescription::Kind::solid;
    f.background.colour = QColor(10, 20, 30);
    ScreenLayer screen;
    screen.image = solidImage(QSize(100, 50), QColor(200, 100, 0));
    screen.sourceRect = QRectF(0, 0, 100, 50);
    screen.displaySize = QSizeF(200, 100);
    screen.displayToCanvas = flatDisplayToCanvas(screen.displaySize, QPointF(160, 90));
    screen.cornerRadius = 20;
    f.layers.emplace_back(screen);
    const QImage out = FrameRenderer().render(f, QSize(320, 180));
    const QColor inside(200, 100, 0);
    const QColor outside(10, 20, 30);
    EXPECT_LE(channelDistance(colourAt(out, 160, 90), inside), 2);
    EXPECT_LE(channelDistance(colourAt(out, 62, 90), inside), 2);   // left edge, mid-height
    EXPECT_LE(channelDistance(colourAt(out, 57, 90), outside), 2);  // just outside the box
    EXPECT_LE(channelDistance(colourAt(out, 61, 41), outside), 2);  // rounded-off corner
    EXPECT_LE(channelDistance(colourAt(out, 63, 43), outside), 2);  // still outside the arc
    EXPECT_LE(channelDistance(colourAt(out, 75, 55), inside), 2);   // inside the arc
}

TEST(FrameRenderer, bubbleCoversItsCircleMirroredWithBorder)
{
    // Left half red, right half blue; mirrored, blue shows on the left.
    QImage camera = solidImage(QSize(80, 80), Qt::red);
    for (int y = 0; y < 80; ++y)
        for (int x = 40; x < 80; ++x)
            camera.setPixelColor(x, y, Qt::blue);
    FrameDescription f;
    f.size = QSizeF(200, 200);
    BubbleLayer b;
    b.image = camera;
    b.rect = QRectF(50, 50, 100, 100);
    b.cornerRadius = 50;
    b.softCircle = true;
    b.mirror = true;
    b.borderWidth = 4;
    b.borderColour = QColor(0, 255, 0);
    f.layers.emplace_back(b);
    const QImage out = FrameRenderer().render(f, QSize(200, 200));
    EXPECT_GT(colourAt(out, 70, 100).blue(), 200);   // left half shows the right half of the camera
    EXPECT_GT(colourAt(out, 130, 100).red(), 200);
    EXPECT_GT(colourAt(out, 52, 100).green(), 180);  // the ring, just inside the edge
    EXPECT_EQ(colourAt(out, 55, 55).alpha(), 0);     // outside the circle
}

TEST(FrameRenderer, pointerSpritesPutTheirHotSpotOnThePoint)
{
    const QPointF at(100, 100);
    for (CursorType type : {CursorType::arrow, CursorType::iBeam, CursorType::pointingHand, CursorType::openHand,
                            CursorType::closedHand, CursorType::crosshair, CursorType::resizeUpDown}) {
        SCOPED_TRACE(static_cast<int>(type));
        FrameDescription f;
        f.size = QSizeF(200, 200);
        f.pointer = PointerDescription{type, at, 64, 0, 0, 1, 1};
        const QImage out = FrameRenderer().render(f, QSize(200, 200));
        const QRect ink = test::inkBounds(out, [](const QColor& c) { return c.alpha() > 128; });
        ASSERT_FALSE(ink.isEmpty());
        const CursorSpriteShape shape = cursorSpriteShape(type);
        const double h = 64;
        const double w = h * shape.aspect;
        // The sprite's box, as placed, holds the ink; its hot spot fraction is on the point.
        const QRectF box(at.x() - shape.hotSpotX * w, at.y() - shape.hotSpotY * h, w, h);
        EXPECT_TRUE(box.adjusted(-2, -2, 2, 2).contains(QRectF(ink)));
        switch (shape.drawnType) {
        case CursorType::arrow:
            // The tip: the ink starts at the point, reaching right and down from it.
            EXPECT_NEAR(ink.left(), at.x(), 3);
            EXPECT_NEAR(ink.top(), at.y(), 3);
            break;
        case CursorType::pointingHand:
            EXPECT_NEAR(ink.top(), at.y(), 4);
            break;
        default:
            EXPECT_NEAR(QRectF(ink).center().x(), at.x(), 4);
            break;
        }
    }
}

TEST(FrameRenderer, pressScaleShrinksThePointerTowardsItsTip)
{
    FrameDescription f;
    f.size = QSizeF(200, 200);
    f.pointer = PointerDescription{CursorType::arrow, QPointF(60, 60), 80, 0, 0, 1, 1};
    const auto inkOf = [&](double press) {
        f.pointer->pressScale = press;
        const QImage out = FrameRenderer().render(f, QSize(200, 200));
        return test::inkBounds(out, [](const QColor& c) { return c.alpha() > 128; });
    };
    const QRect full = inkOf(1);
    const QRect pressed = inkOf(0.85);
    EXPECT_NEAR(pressed.height(), full.height() * 0.85, 3);
    EXPECT_NEAR(pressed.left(), full.left(), 2);
    EXPECT_NEAR(pressed.top(), full.top(), 2);
}

TEST(FrameRenderer, rippleRingGrowsAndEasesOut)
{
    const double b = 40;
    for (double p : {0.0, 0.3, 0.6}) {
        SCOPED_TRACE(p);
        FrameDescription f;
        f.size = QSizeF(200, 200);
        f.ripple = RippleDescription{QPointF(100, 100), p, QColor(255, 255, 255), b};
        const QImage out = FrameRenderer().render(f, QSize(200, 200));
        const double e = 1 - (1 - p) * (1 - p);
        const double radius = 0.45 * b + e * 0.55 * b;
        // The ring is the strongest ink along the ray outside the flash.
        int best = 0;
        int bestAlpha = -1;
        for (int x = 100 + static_cast<int>(0.4 * b); x < 200; ++x) {
            const int a = colourAt(out, x, 100).alpha();
            if (a > bestAlpha)
                bestAlpha = a, best = x;
        }
        EXPECT_NEAR(best - 100 + 0.5, radius, 1.5);
        EXPECT_NEAR(bestAlpha, 255 * (1 - p * p * p) * 0.35, 20);
    }
}

TEST(FrameRenderer, rippleLooksAsThePaintersRingAndFlashOverAPicture)
{
    // Over a striped picture, at sizes off the pixel grid, with and without the flash: the ring's
    // place, width and softness are the painter's, its colour laid over what lies under it.
    QImage under(180, 140, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < under.height(); ++y)
        for (int x = 0; x < under.width(); ++x)
            under.setPixelColor(x, y, (x / 5 + y / 7) % 2 ? QColor(30, 90, 200) : QColor(240, 240, 230));
    for (const double scale : {1.0, 0.7}) {
        for (const double p : {0.05, 0.3, 0.8}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", progress " << p);
            const RippleDescription ripple{QPointF(90.3, 70.6), p, QColor(255, 200, 40, 230), 70};
            FrameDescription f;
            f.size = QSizeF(under.size()) / scale;
            ScreenLayer screen;
            screen.image = under;
            screen.sourceRect = QRectF(under.rect());
            screen.displaySize = f.size;
            screen.displayToCanvas = flatDisplayToCanvas(f.size, QPointF(f.size.width() / 2, f.size.height() / 2));
            f.layers.emplace_back(screen);
            f.ripple = ripple;
            const QImage ours = FrameRenderer().render(f, under.size());

            // The painter's ring and flash as the renderer once drew them.
            QImage painted = under.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            {
                QPainter painter(&painted);
                painter.scale(scale, scale);
                painter.setRenderHint(QPainter::Antialiasing);
                const double e = 1 - (1 - p) * (1 - p);
                QColor ring = ripple.colour;
                ring.setAlphaF(static_cast<float>((1 - p * p * p) * 0.35 * ripple.colour.alphaF()));
                painter.setPen(QPen(ring, 0.12 * 70 - e * 0.09 * 70));
                painter.drawEllipse(ripple.centre, 0.45 * 70 + e * 0.55 * 70, 0.45 * 70 + e * 0.55 * 70);
                if (p < 0.15) {
                    QColor flash = ripple.colour;
                    flash.setAlphaF(static_cast<float>(0.15 * (1 - p / 0.15) * ripple.colour.alphaF()));
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(flash);
                    painter.drawEllipse(ripple.centre, (1.5 * p + 0.8) * 0.45 * 70, (1.5 * p + 0.8) * 0.45 * 70);
                }
            }
            const auto d = test::difference(ours, painted);
            EXPECT_LT(d.mean, 0.3);
            EXPECT_EQ(d.shareAbove32, 0);
            // The painter lays a circle as a polygon whose sides lie up to a quarter pixel inside
            // it, so an edge pixel may differ by that share of the colours' contrast.
            int largest = 0;
            for (int y = 0; y < ours.height(); ++y)
                for (int x = 0; x < ours.width(); ++x)
                    largest = std::max(largest, channelDistance(colourAt(ours, x, y), colourAt(painted, x, y)));
            EXPECT_LE(largest, 24);
        }
    }
}

TEST(FrameRenderer, regionPatchesTakeTheirPixelsFromBeforeThePass)
{
    // A black patch and a blur over it: the blur shows the original stripes softened, not black.
    FrameDescription f;
    f.size = QSizeF(200, 100);
    ScreenLayer stripes;
    stripes.image = QImage(200, 100, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            stripes.image.setPixelColor(x, y, (x / 4) % 2 ? Qt::white : Qt::black);
    stripes.sourceRect = QRectF(0, 0, 200, 100);
    stripes.displaySize = QSizeF(200, 100);
    stripes.displayToCanvas = flatDisplayToCanvas(stripes.displaySize, QPointF(100, 50));
    f.layers.emplace_back(stripes);
    f.canvasEffects.push_back(RegionEffect{QRectF(20, 20, 120, 60), RegionStyle::solid, 0, 0, 1});
    f.canvasEffects.push_back(RegionEffect{QRectF(80, 20, 100, 60), RegionStyle::gaussian, 6, 0, 1});
    f.canvasEffects.push_back(RegionEffect{QRectF(0, 84, 200, 16), RegionStyle::solid, 0, 0, 0.5});
    const QImage out = FrameRenderer().render(f, QSize(200, 100));
    EXPECT_LE(channelDistance(colourAt(out, 40, 50), Qt::black), 1);
    const QColor blurred = colourAt(out, 120, 50);
    EXPECT_NEAR(blurred.red(), 128, 40); // grey: the stripes averaged
    EXPECT_NEAR(colourAt(out, 121, 50).red(), blurred.red(), 20);
    // Half strength over white is mid grey; over black stays black.
    EXPECT_NEAR(colourAt(out, 6, 90).red(), 128, 10);
    EXPECT_LE(colourAt(out, 2, 90).red(), 2);
}


TEST(FrameRenderer, overlaysSitWhereTheySayAndFade)
{
    FrameDescription f;
    f.size = QSizeF(400, 200);
    f.background.kind = BackgroundDescription::Kind::solid;
    f.background.colour = Qt::white;
    TextOverlay text;
    text.text = QStringLiteral("MMMM");
    text.fontPixelSize = 40;
    text.colour = Qt::black;
    text.centre = QPointF(120, 60);
    AnnotationOverlay circle;
    circle.kind = AnnotationKind::circle;
    circle.colour = QColor(0, 0, 255);
    circle.fillOpacity = 0;
    circle.lineWidth = 2;
    circle.start = QPointF(250, 100);
    circle.end = QPointF(350, 150); // a circle of radius 50 about (300, 125), though the box is not square
    f.overlays.push_back(OverlayLayer{text, 0.5});
    f.overlays.push_back(OverlayLayer{circle, 1});
    const QImage out = FrameRenderer().render(f, QSize(400, 200));
    const QRect ink = test::inkBounds(out, [](const QColor& c) { return c.red() < 200 && c.blue() < 200; });
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(QRectF(ink).center().x(), 120, 3);
    EXPECT_NEAR(QRectF(ink).center().y(), 60, 6);
    // Half faded: the darkest text pixel is mid grey, not black.
    int darkest = 255;
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x)
            darkest = std::min(darkest, colourAt(out, x, y).red());
    EXPECT_NEAR(darkest, 128, 6);
    EXPECT_LT(colourAt(out, 349, 125).red(), 100);  // on the circle, right of its centre
    EXPECT_LT(colourAt(out, 300, 74).red(), 100);   // on the circle, above its centre
    EXPECT_EQ(colourAt(out, 300, 125), QColor(Qt::white));
}

TEST(FrameRenderer, spotlightDimsOutsideItsHoleInSteps)
{
    FrameDescription f;
    f.size = QSizeF(400, 300);
    f.background.kind = BackgroundDescription::Kind::solid;
    f.background.colour = Qt::white;
    f.overlays.push_back(OverlayLayer{FocusOverlay{QRectF(100, 100, 200, 100), 16, 0.5, 20}, 1});
    const QImage out = FrameRenderer().render(f, QSize(400, 300));
    EXPECT_EQ(colourAt(out, 200, 150), QColor(Qt::white));
    // Inside the outer feather ring only the first layer dims; far away all three do.
    const double far = 255 * (1 - 0.175) * (1 - 0.175) * (1 - 0.275);
    EXPECT_NEAR(colourAt(out, 10, 10).red(), far, 3);
    EXPECT_NEAR(colourAt(out, 200, 85).red(), 255 * (1 - 0.175) * (1 - 0.275), 3);
    EXPECT_NEAR(colourAt(out, 200, 95).red(), 255 * (1 - 0.275), 3);
}

TEST(FrameRenderer, aBlurredBackgroundKeepsItsColourUpToTheCanvasEdge)
{
    // A wallpaper of one colour stays that colour everywhere when blurred: the blur extends the
    // picture's edge instead of drawing transparency in from past it.
    FrameDescription f;
    f.size = QSizeF(1280, 720);
    f.background.kind = BackgroundDescription::Kind::image;
    f.background.image = solidImage(QSize(64, 36), QColor(183, 137, 118));
    f.background.blurRadius = 18;
    const QImage out = FrameRenderer().render(f, QSize(1280, 720));
    for (const QPoint p : {QPoint(0, 0), QPoint(1279, 0), QPoint(0, 719), QPoint(1279, 719), QPoint(20, 360), QPoint(640, 2)}) {
        SCOPED_TRACE(testing::Message() << p.x() << ", " << p.y());
        EXPECT_LE(channelDistance(colourAt(out, p.x(), p.y()), QColor(183, 137, 118)), 2);
    }
}

// A laptop-framed recording with the default drop shadow, on white.
FrameDescription laptopFrame(bool reflection)
{
    FrameDescription f;
    f.size = QSizeF(1000, 700);
    f.background.kind = BackgroundDescription::Kind::solid;
    f.background.colour = Qt::white;
    ScreenLayer screen;
    screen.image = screenPicture(QSize(640, 400));
    screen.sourceRect = QRectF(0, 0, 640, 400);
    screen.displaySize = QSizeF(842, 512);
    screen.displayToCanvas = flatDisplayToCanvas(screen.displaySize, QPointF(500, 350));
    screen.shadow = DropShadow{QColor(0, 0, 0, 153), 10, QPointF(0, 6)};
    screen.deviceFrame = DeviceFrame::macbookPro16;
    screen.deviceReflection = reflection;
    f.layers.emplace_back(screen);
    return f;
}

TEST(FrameRenderer, aDevicesShadowFollowsTheDeviceNotItsBox)
{
    const QImage out = FrameRenderer().render(laptopFrame(false), QSize(1000, 700));
    // The box is 842 × 512 at (79, 94); the lid spans artwork x 76–766 above the wider base, so
    // the box's corners beside the lid are empty: plain background, no shadow of the box.
    const QColor white(255, 255, 255);
    for (const QPoint p : {QPoint(79 + 4, 94 + 4), QPoint(79 + 30, 94 + 200), QPoint(79 + 838, 94 + 60), QPoint(79 + 20, 94 + 440)}) {
        SCOPED_TRACE(testing::Message() << p.x() << ", " << p.y());
        EXPECT_LE(channelDistance(colourAt(out, p.x(), p.y()), white), 2);
    }
    // The lid itself casts one, just beside it.
    EXPECT_GT(channelDistance(colourAt(out, 79 + 72, 94 + 250), white), 8);
}

TEST(FrameRenderer, aReflectionGlossesTheBezelAndLeavesTheScreenAlone)
{
    FrameRenderer renderer;
    const QImage plain = renderer.render(laptopFrame(false), QSize(1000, 700));
    const QImage glossy = renderer.render(laptopFrame(true), QSize(1000, 700));
    // The screen opening: artwork (87, 11) to (755, 456) in the box at (79, 94).
    const QRect opening(79 + 88, 94 + 12, 666, 443);
    EXPECT_EQ(plain.copy(opening), glossy.copy(opening));
    // The bezel's top-left border is lighter with the gloss, and no darker anywhere.
    const QColor before = colourAt(plain, 79 + 81, 94 + 100);
    const QColor after = colourAt(glossy, 79 + 81, 94 + 100);
    EXPECT_GT(after.red() - before.red(), 8);
    EXPECT_GT(after.green() - before.green(), 8);
    // The background around the device is untouched.
    EXPECT_EQ(plain.copy(QRect(0, 0, 60, 60)), glossy.copy(QRect(0, 0, 60, 60)));
}

} // namespace
} // namespace kelvara

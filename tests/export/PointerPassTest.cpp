#include "export/PointerPass.h"

#include "core/Text.h"
#include "model/BakedCursorMotion.h"
#include "support/PointerSamples.h"

#include <gtest/gtest.h>

#include <QFont>

#include <numbers>

namespace kelvara {
namespace {

const QSize canvas(1920, 1080);

CursorEvent sample(double t, bool click = false)
{
    CursorEvent e;
    e.timestamp = t;
    e.x = 960;
    e.y = 540;
    e.isClick = click;
    return e;
}

PointerSample centred(CursorType type = CursorType::arrow, double vx = 0)
{
    PointerSample s;
    s.present = true;
    s.type = type;
    s.vx = vx;
    return s;
}

TEST(PointerPass, pressShrinksAndReleasesAfterAClick)
{
    const std::vector<CursorEvent> events{sample(0), sample(1.0, true)};
    const ExportConfig config;
    struct Case {
        double t;
        double scale;
    };
    const Case cases[] = {{1.0, 1}, {1.06, 0.925}, {1.12, 0.85}, {1.34, 1}, {1.35, 1}, {0.9, 1}};
    for (const Case& c : cases) {
        const auto p = makePointer(config, canvas, centred(), QPointF(960, 540), events, c.t);
        ASSERT_TRUE(p);
        EXPECT_NEAR(p->pressScale, c.scale, 1e-9) << c.t;
    }
    ExportConfig off;
    off.cursorPressEffect = false;
    EXPECT_DOUBLE_EQ(makePointer(off, canvas, centred(), QPointF(960, 540), events, 1.12)->pressScale, 1);
}

TEST(PointerPass, idlePointerFadesAfterASecondAndAHalf)
{
    const std::vector<CursorEvent> events{sample(0)};
    ExportConfig config;
    config.autoHideCursor = true;
    struct Case {
        double idle;
        std::optional<double> opacity;
    };
    const Case cases[] = {{1.5, 1.0}, {1.6, 0.6}, {1.625, 0.5}, {1.75, std::nullopt}, {4, std::nullopt}};
    for (const Case& c : cases) {
        const auto p = makePointer(config, canvas, centred(), QPointF(960, 540), events, c.idle);
        ASSERT_EQ(p.has_value(), c.opacity.has_value()) << c.idle;
        if (p) {
            EXPECT_NEAR(p->opacity, *c.opacity, 1e-9);
        }
    }
    // Without samples there is nothing to be idle from.
    EXPECT_DOUBLE_EQ(makePointer(config, canvas, centred(), QPointF(960, 540), {}, 10.0)->opacity, 1);
}

// The export hides a resting pointer that the tracker kept sampling exactly as the preview does.
TEST(PointerPass, aRestingPointerHidesThoughItIsStillSampled)
{
    const std::vector<CursorEvent> events = test::restingPointerSamples();
    ExportConfig config;
    config.autoHideCursor = true;
    for (const auto& c : test::restingPointerOpacities) {
        const auto p = makePointer(config, canvas, centred(), QPointF(960, 540), events, c.t);
        ASSERT_EQ(p.has_value(), c.opacity > 0) << c.t;
        if (p) {
            EXPECT_NEAR(p->opacity, c.opacity, 1e-9) << c.t;
        }
    }
}

TEST(PointerPass, pointerShowsWithinAMarginOfTheCanvasWidth)
{
    const ExportConfig config;
    const double m = 0.15 * 1920;
    struct Case {
        QPointF at;
        bool shown;
    };
    const Case cases[] = {
        {{-m, 540}, true}, {{-m - 0.01, 540}, false}, {{1920 + m, 540}, true},
        {{960, 1080 + m}, true}, // the vertical margin is also a share of the width
        {{960, -m - 0.5}, false}, {{std::nan(""), 540}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(makePointer(config, canvas, centred(), c.at, {}, 0.0).has_value(), c.shown) << c.at.x() << "," << c.at.y();
}

TEST(PointerPass, spriteSizeSnapsAndOnlyTheArrowLeans)
{
    const ExportConfig config; // cursor scale 3
    const auto arrow = makePointer(config, canvas, centred(), QPointF(960, 540), {}, 0.0);
    EXPECT_DOUBLE_EQ(arrow->height, 144); // 145.8 snapped to a multiple of 4
    EXPECT_NEAR(arrow->shadowSize, 145.8, 1e-9);
    EXPECT_DOUBLE_EQ(makePointer(config, canvas, centred(CursorType::iBeam), QPointF(960, 540), {}, 0.0)->height, 96);
    const double limit = std::numbers::pi / 12;
    struct Case {
        CursorType type;
        double vx;
        double tilt; // clockwise as seen
    };
    const Case cases[] = {{CursorType::arrow, 0, 0},        {CursorType::arrow, 1, 0.075},
                          {CursorType::arrow, 100, limit},  {CursorType::arrow, -100, -limit},
                          {CursorType::resizeLeftRight, 100, limit}, {CursorType::iBeam, 100, 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(makePointer(config, canvas, centred(c.type, c.vx), QPointF(960, 540), {}, 0.0)->tilt, c.tilt, 1e-12);
}

TEST(PointerPass, footageOfAnotherFileShowsNoPointerOrRipple)
{
    const std::vector<CursorEvent> events{sample(0, true)};
    const ExportConfig config;
    EXPECT_FALSE(makePointer(config, canvas, centred(), QPointF(960, 540), events, std::nullopt));
    EXPECT_FALSE(makeRipple(config, canvas, events, std::nullopt, 1920, 1080, [](QPointF p) { return p; }));
}

TEST(PointerPass, cursorOffOrNoPointerDataDrawsNoPointerButClicksKeepTheirRipple)
{
    const std::vector<CursorEvent> events{sample(0), sample(1.0, true)};
    ExportConfig off;
    off.cursorEnabled = false;
    EXPECT_FALSE(makePointer(off, canvas, centred(), QPointF(960, 540), events, 1.1));
    EXPECT_TRUE(makeRipple(off, canvas, events, 1.1, 1920, 1080, [](QPointF p) { return p; }));
    // A sample without pointer data stands at the centre only for the zoom.
    EXPECT_FALSE(makePointer(ExportConfig{}, canvas, PointerSample{}, QPointF(960, 540), {}, 1.1));
}

TEST(PointerPass, aPointerThatLeftTheRecordedAreaIsNotDrawnNorAreItsClicks)
{
    // An area 800 × 600: the pointer moves in it, leaves it past the left edge at 1 s (clicking
    // out there at 1.5 s), and comes back in at 2 s.
    std::vector<CursorEvent> events{sample(0), sample(0.5), sample(1.0), sample(1.5, true), sample(2.0, true)};
    for (CursorEvent& e : events) {
        e.x = 400;
        e.y = 300;
    }
    events[1].x = 10;
    events[2].x = -40;
    events[3].x = -300;
    events[3].y = 900;
    const ExportConfig config;
    const auto motion = bakeCursorMotion(events, 3.0, QSizeF(800, 600), CursorBakeParameters{});
    ASSERT_TRUE(motion);
    const struct {
        double t;
        bool pointer;
        bool ripple;
    } cases[] = {{0.7, true, false}, {1.0, false, false}, {1.6, false, false}, {2.0, true, true}, {2.3, true, true}};
    for (const auto& c : cases) {
        for (bool smoothed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.t << " s, " << (smoothed ? "smoothed" : "raw"));
            const PointerSample s = samplePointer(smoothed, motion, events, c.t, 800, 600);
            ASSERT_TRUE(s.present);
            const QPointF at(s.x * canvas.width(), s.y * canvas.height());
            EXPECT_EQ(makePointer(config, canvas, s, at, events, c.t).has_value(), c.pointer);
        }
        EXPECT_EQ(makeRipple(config, canvas, events, c.t, 800, 600, [](QPointF p) { return p; }).has_value(), c.ripple)
            << c.t << " s";
    }
}

TEST(PointerPass, rippleRunsForFourTenthsOfASecondAtTheMappedClick)
{
    std::vector<CursorEvent> events{sample(0), sample(1.0, true)};
    events[1].x = 480;
    events[1].y = 270; // a quarter from the left, three quarters down
    ExportConfig config;
    config.clickHighlightA = 0.8;
    const auto map = [](QPointF p) { return QPointF(p.x() * 1000, p.y() * 100); };
    struct Case {
        double t;
        std::optional<double> progress;
    };
    const Case cases[] = {{1.0, 0.0}, {1.2, 0.5}, {1.399, 0.9975}, {1.41, std::nullopt}, {0.99, std::nullopt}};
    for (const Case& c : cases) {
        const auto r = makeRipple(config, canvas, events, c.t, 1920, 1080, map);
        ASSERT_EQ(r.has_value(), c.progress.has_value()) << c.t;
        if (!r)
            continue;
        EXPECT_NEAR(r->progress, *c.progress, 1e-9);
        EXPECT_NEAR(r->centre.x(), 250, 1e-9);
        EXPECT_NEAR(r->centre.y(), 75, 1e-9);
        EXPECT_NEAR(r->baseSize, 0.045 * 1080 * 3, 1e-9);
        EXPECT_NEAR(r->colour.alphaF(), 0.8, 0.01);
    }
    config.clickHighlightEnabled = false;
    EXPECT_FALSE(makeRipple(config, canvas, events, 1.1, 1920, 1080, map));
    // The click animation ripples clicks of its own.
    config.clickAnimation = true;
    EXPECT_TRUE(makeRipple(config, canvas, events, 1.1, 1920, 1080, map));
}

ExportOverlayItem item(const char* type, double start = 0, double duration = 10)
{
    ExportOverlayItem i;
    i.type = QString::fromLatin1(type);
    i.startTime = start;
    i.duration = duration;
    return i;
}

TEST(PointerPass, overlaysFadeInAndOutOverTheirAnimation)
{
    ExportOverlayItem text = item("Text", 1, 2);
    text.text = QStringLiteral("Hi");
    struct Case {
        std::optional<double> animation;
        double te;
        std::optional<double> opacity;
    };
    const Case cases[] = {{std::nullopt, 1.0, std::nullopt}, {std::nullopt, 1.15, 0.5}, {std::nullopt, 2.0, 1.0},
                          {std::nullopt, 2.85, 0.5},          {std::nullopt, 3.0, std::nullopt}, {0.0, 1.0, 1.0},
                          {-1.0, 2.99, 1.0}};
    for (const Case& c : cases) {
        text.animationDuration = c.animation;
        const auto layers = makeOverlayLayers({text}, c.te, canvas, [](const QUrl&) { return QImage(); }, {});
        ASSERT_EQ(layers.size(), c.opacity ? 1u : 0u) << c.te;
        if (c.opacity) {
            EXPECT_NEAR(layers[0].opacity, *c.opacity, 1e-9);
        }
    }
}

TEST(PointerPass, namedEntrancesAndExitsMoveScaleOrTypeTheTextOverTheirRamp)
{
    // In from 1.0 to 1.4 s, out from 2.6 to 3.0 s. Four characters, one of them a cluster of four
    // code units (a waving hand with a skin tone).
    ExportOverlayItem text = item("Text", 1, 2);
    text.text = QStringLiteral("ab\U0001F44B\U0001F3FDc");
    text.animationDuration = 0.4;
    struct Case {
        const char* in;
        const char* out;
        double te;
        std::optional<double> opacity; // none: nothing drawn
        QPointF offset{0, 0};
        double scale = 1;
        std::optional<QString> typed{};
    };
    const double h = 0.1 * 1080;
    const double w = 0.1 * 1920;
    const Case cases[] = {
        {"None", "None", 1.0, 1.0},
        {"None", "None", 2.99, 1.0},
        {"Fade In", "Fade In", 1.0, std::nullopt},
        {"Fade In", "Fade In", 1.2, 0.5},
        {"Fade In", "Fade In", 1.4, 1.0},
        {"Slide Up", "Slide Up", 1.2, 0.5, {0, h / 2}},
        {"Slide Up", "Slide Up", 1.4, 1.0, {0, 0}},
        {"Slide Up", "Slide Up", 2.8, 0.5, {0, -h / 2}},
        {"Slide Down", "Slide Down", 1.1, 0.25, {0, -h * 0.75}},
        {"Slide Down", "Slide Down", 2.8, 0.5, {0, h / 2}},
        {"Slide Left", "Slide Left", 1.2, 0.5, {w / 2, 0}},
        {"Slide Left", "Slide Left", 2.8, 0.5, {-w / 2, 0}},
        {"Slide Right", "Slide Right", 1.2, 0.5, {-w / 2, 0}},
        {"Slide Right", "Slide Right", 2.8, 0.5, {w / 2, 0}},
        {"Scale Up", "Scale Up", 1.2, 0.5, {}, 0.75},
        {"Scale Up", "Scale Up", 1.4, 1.0, {}, 1.0},
        {"Scale Up", "Scale Up", 2.8, 0.5, {}, 1.25},
        {"Typewriter", "Typewriter", 1.0, 1.0, {}, 1, QString()},
        {"Typewriter", "Typewriter", 1.2, 1.0, {}, 1, QStringLiteral("ab")},
        {"Typewriter", "Typewriter", 1.3, 1.0, {}, 1, QStringLiteral("ab\U0001F44B\U0001F3FD")},
        {"Typewriter", "Typewriter", 1.4, 1.0, {}, 1, std::nullopt},
        {"Typewriter", "Typewriter", 2.8, 1.0, {}, 1, QStringLiteral("ab")},
        // Each ramp follows its own name.
        {"Typewriter", "Slide Up", 2.8, 0.5, {0, -h / 2}},
        {"Slide Up", "Typewriter", 1.2, 0.5, {0, h / 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " / " << c.out << " at " << c.te);
        text.animationInType = QString::fromLatin1(c.in);
        text.animationOutType = QString::fromLatin1(c.out);
        const auto layers = makeOverlayLayers({text}, c.te, canvas, [](const QUrl&) { return QImage(); }, {});
        ASSERT_EQ(layers.size(), c.opacity ? 1u : 0u);
        if (!c.opacity)
            continue;
        EXPECT_NEAR(layers[0].opacity, *c.opacity, 1e-9);
        EXPECT_NEAR(layers[0].offset.x(), c.offset.x(), 1e-9);
        EXPECT_NEAR(layers[0].offset.y(), c.offset.y(), 1e-9);
        EXPECT_NEAR(layers[0].scale, c.scale, 1e-9);
        const auto& t = std::get<TextOverlay>(layers[0].content);
        ASSERT_EQ(t.typedCharacters.has_value(), c.typed.has_value());
        if (c.typed) {
            EXPECT_EQ(t.text.left(c.typed->size()), *c.typed);
            EXPECT_EQ(*t.typedCharacters, characterCount(*c.typed));
        }
    }

    // A picture cannot be typed: it fades instead.
    ExportOverlayItem picture = item("Image", 1, 2);
    picture.imageURL = QUrl::fromLocalFile(QStringLiteral("/p.png"));
    picture.animationDuration = 0.4;
    picture.animationInType = QStringLiteral("Typewriter");
    QImage pixels(10, 10, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::red);
    const auto layers = makeOverlayLayers({picture}, 1.2, canvas, [&](const QUrl&) { return pixels; }, {});
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_NEAR(layers[0].opacity, 0.5, 1e-9);
}

TEST(PointerPass, textAlignmentChoosesWhereEachLineSits)
{
    ExportOverlayItem text = item("Text");
    text.text = QStringLiteral("a\nlonger");
    const auto alignment = [&](std::optional<int> stored) {
        text.textAlignment = stored;
        return std::get<TextOverlay>(makeOverlayLayers({text}, 5, canvas, [](const QUrl&) { return QImage(); }, {})
                                         .at(0)
                                         .content)
            .alignment;
    };
    EXPECT_EQ(alignment(0), TextAlignment::left);
    EXPECT_EQ(alignment(1), TextAlignment::centre);
    EXPECT_EQ(alignment(2), TextAlignment::right);
    EXPECT_EQ(alignment(std::nullopt), TextAlignment::centre);
    EXPECT_EQ(alignment(7), TextAlignment::centre);
}

TEST(PointerPass, textSizeFollowsTheCanvasWidthWithAFloor)
{
    ExportOverlayItem text = item("Text");
    text.text = QStringLiteral("Hi");
    text.fontWeight = QStringLiteral("light");
    text.textBgColorR = 0.1;
    text.textBgColorG = 0.2; // two of three: no badge
    const auto at = [&](QSize size) {
        return std::get<TextOverlay>(
            makeOverlayLayers({text}, 5, size, [](const QUrl&) { return QImage(); }, {}).at(0).content);
    };
    EXPECT_DOUBLE_EQ(at(QSize(1280, 720)).fontPixelSize, 32);
    EXPECT_DOUBLE_EQ(at(QSize(320, 180)).fontPixelSize, 10);
    EXPECT_EQ(at(QSize(1280, 720)).fontWeight, QFont::Bold);
    EXPECT_FALSE(at(QSize(1280, 720)).background);
    text.textBgColorB = 0.3;
    EXPECT_NEAR(at(QSize(1280, 720)).background->alphaF(), 0.6, 0.01);
    text.text = QString();
    EXPECT_TRUE(makeOverlayLayers({text}, 5, canvas, [](const QUrl&) { return QImage(); }, {}).empty());
}

TEST(PointerPass, annotationShapesAndTheirDefaults)
{
    struct Case {
        std::optional<QString> shape;
        std::optional<AnnotationKind> kind;
    };
    const Case cases[] = {{std::nullopt, AnnotationKind::arrow},
                          {QStringLiteral("Circle"), AnnotationKind::circle},
                          {QStringLiteral("Highlight"), AnnotationKind::highlight},
                          {QStringLiteral("Star"), std::nullopt},
                          {QStringLiteral("Callout"), std::nullopt}}; // a callout without text
    for (const Case& c : cases) {
        ExportOverlayItem a = item("Annotation");
        a.annotationShape = c.shape;
        const auto layers = makeOverlayLayers({a}, 5, canvas, [](const QUrl&) { return QImage(); }, {});
        ASSERT_EQ(layers.size(), c.kind ? 1u : 0u);
        if (!c.kind)
            continue;
        const auto& overlay = std::get<AnnotationOverlay>(layers[0].content);
        EXPECT_EQ(overlay.kind, *c.kind);
        EXPECT_EQ(overlay.start, QPointF(0.3 * 1920, 0.3 * 1080));
        EXPECT_EQ(overlay.colour, QColor(255, 0, 0));
        EXPECT_DOUBLE_EQ(overlay.lineWidth, 3);
    }
}

TEST(PointerPass, unreadablePictureIsLeftOutAndTheRestIsDrawn)
{
    ExportOverlayItem missing = item("Image");
    missing.imageURL = QUrl::fromLocalFile(QStringLiteral("/nonexistent/picture.png"));
    ExportOverlayItem present = item("Image");
    present.imageURL = QUrl::fromLocalFile(QStringLiteral("/pictures/wide.png"));
    present.imageOpacity = 0.5;
    present.imageShadow = true;
    ExportOverlayItem focus = item("Focus");
    const auto picture = [](const QUrl& url) {
        if (url.path().endsWith(QLatin1String("wide.png")))
            return QImage(200, 100, QImage::Format_ARGB32_Premultiplied);
        return QImage();
    };
    const auto layers = makeOverlayLayers({missing, present, focus}, 5, canvas, picture, {});
    ASSERT_EQ(layers.size(), 2u);
    const auto& p = std::get<PictureOverlay>(layers[0].content);
    EXPECT_EQ(p.rect, QRectF(960 - 240, 540 - 120, 480, 240));
    EXPECT_DOUBLE_EQ(p.pictureOpacity, 0.5);
    ASSERT_TRUE(p.shadow);
    EXPECT_EQ(p.shadow->offset, QPointF(0, -2));
    EXPECT_TRUE(std::holds_alternative<FocusOverlay>(layers[1].content));
}

TEST(PointerPass, videoItemsShowTheirMovieFrame)
{
    ExportOverlayItem video = item("Video", 2, 5);
    video.videoURL = QUrl::fromLocalFile(QStringLiteral("/movies/clip.mov"));
    video.videoSize = 0.5;
    video.videoPositionX = 0.5;
    video.videoPositionY = 0.5;
    const std::vector<QImage> frames{QImage(160, 90, QImage::Format_ARGB32_Premultiplied)};
    const auto layers = makeOverlayLayers({video}, 4, canvas, [](const QUrl&) { return QImage(); }, frames);
    ASSERT_EQ(layers.size(), 1u);
    const auto& p = std::get<PictureOverlay>(layers[0].content);
    EXPECT_EQ(p.rect, QRectF(480, 270, 960, 540));
    EXPECT_EQ(p.image.size(), QSize(160, 90));
    EXPECT_FALSE(p.still); // a new frame every frame: not worth keeping scaled
    // No frame yet: nothing drawn.
    EXPECT_TRUE(makeOverlayLayers({video}, 4, canvas, [](const QUrl&) { return QImage(); }, std::vector<QImage>(1)).empty());
}

} // namespace
} // namespace kelvara

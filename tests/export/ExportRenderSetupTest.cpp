#include "export/ExportRenderSetup.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(ExportRenderSetup, canvasIsCappedCutToShapeAndEven)
{
    struct Case {
        QSizeF source;
        ExportQuality quality;
        AspectRatio aspect;
        QSize canvas;
    };
    const Case cases[] = {
        {{1921, 1081}, ExportQuality::original, AspectRatio::original, {1922, 1082}},
        {{1921.7, 1081.2}, ExportQuality::original, AspectRatio::original, {1922, 1082}},
        {{2880, 1800}, ExportQuality::fhd1080, AspectRatio::vertical, {608, 1080}},
        {{1920, 1080}, ExportQuality::hd720, AspectRatio::square, {720, 720}},
        {{1280, 720}, ExportQuality::original, AspectRatio::widescreen, {1280, 720}},
        {{1441, 901}, ExportQuality::original, AspectRatio::classic, {1202, 902}},
        {{3840, 2160}, ExportQuality::uhd4k, AspectRatio::original, {3840, 2160}},
        {{1, 1}, ExportQuality::original, AspectRatio::original, {2, 2}},
        {{0, 0}, ExportQuality::original, AspectRatio::ultrawide, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.width() << "x" << c.source.height());
        const QSize canvas = exportCanvasSize(c.source, c.quality, c.aspect);
        EXPECT_EQ(canvas, c.canvas);
        EXPECT_EQ(canvas.width() % 2, 0);
        EXPECT_EQ(canvas.height() % 2, 0);
    }
}

TEST(ExportRenderSetup, screenIsFittedInsideThePadding)
{
    EXPECT_EQ(screenContentRect(true, 0.1, QSizeF(1920, 1080), QSizeF(1440, 900)), QRectF(240, 90, 1440, 900));
    EXPECT_EQ(screenContentRect(false, 0.1, QSizeF(1920, 1080), QSizeF(1440, 900)), QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(screenContentRect(true, 0, QSizeF(1080, 1080), QSizeF(1920, 1080)), QRectF(0, 236.25, 1080, 607.5));

    const ExportRenderSetup same = makeExportRenderSetup(ExportConfig{}, QSizeF(1920.4, 1080), 1920, 1080);
    EXPECT_FALSE(same.fitNeeded);
    ExportConfig padded;
    padded.padding = 0.05;
    padded.background = BackgroundStyle::sand;
    const ExportRenderSetup fit = makeExportRenderSetup(padded, QSizeF(1920, 1080), 1920, 1080);
    EXPECT_TRUE(fit.fitNeeded);
    EXPECT_TRUE(fit.backgroundVisible);
}

TEST(ExportRenderSetup, webcamAspectFromItsSettingOrTheCamera)
{
    struct Case {
        const char* aspect;
        QSizeF camera;
        double ratio;
    };
    const Case cases[] = {
        {"4:5", {1280, 720}, 0.8},          {"1:1", {1280, 720}, 1.0},    {"16:9", {640, 640}, 16.0 / 9.0},
        {"Native", {1280, 720}, 16.0 / 9.0}, {"native", {640, 480}, 4.0 / 3.0}, {"Native", {0, 0}, 1.0},
        {"", {640, 0}, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(webcamAspectRatio(QString::fromLatin1(c.aspect), c.camera), c.ratio) << c.aspect;
}

TEST(ExportRenderSetup, blurStrengthFollowsThePictureWidth)
{
    EXPECT_DOUBLE_EQ(regionStrengthForWidth(20, 1920), 20);
    EXPECT_DOUBLE_EQ(regionStrengthForWidth(20, 3840), 40);
    EXPECT_DOUBLE_EQ(regionStrengthForWidth(20, 960), 10);
}

} // namespace
} // namespace kelvara

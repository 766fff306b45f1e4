#include "platform/media/PictureScaler.h"

#include <QColor>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace kelvara {
namespace {

// Flat colours, saturated ones and those at the ends of the range included, come back as they
// were at the new size: the scaler loses no level and no colour on its way through YUV.
TEST(PictureScaler, flatColoursKeepTheirLevelsAtTheNewSize)
{
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(128, 128, 128),
                            qRgb(3, 2, 1),   qRgb(252, 253, 254), qRgb(250, 120, 10)};
    PictureScaler scaler;
    for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        for (const QRgb colour : colours) {
            SCOPED_TRACE(QColor(colour).name().toStdString());
            QImage source(600, 338, format);
            source.fill(colour);
            auto scaled = scaler.scale(source, QSize(200, 113));
            ASSERT_TRUE(scaled) << scaled.error().message.toStdString();
            ASSERT_EQ(scaled->size(), QSize(200, 113));
            EXPECT_EQ(scaled->format(), format);
            int worst = 0;
            for (int y = 0; y < scaled->height(); ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(scaled->constScanLine(y));
                for (int x = 0; x < scaled->width(); ++x) {
                    worst = std::max({worst, std::abs(qRed(row[x]) - qRed(colour)), std::abs(qGreen(row[x]) - qGreen(colour)),
                                      std::abs(qBlue(row[x]) - qBlue(colour))});
                }
            }
            EXPECT_LE(worst, 1);
        }
    }
}

// Colour changes from one column to the next survive a reduction: each pixel keeps its own colour
// rather than sharing it with its neighbour, as a 4:2:2 picture would.
TEST(PictureScaler, colourStripesKeepTheirOwnColours)
{
    // Stripes 8 pixels wide, red and blue, halved to 4: the middles stay red and blue.
    QImage source(256, 64, QImage::Format_RGB32);
    for (int x = 0; x < source.width(); ++x)
        for (int y = 0; y < source.height(); ++y)
            source.setPixel(x, y, (x / 8) % 2 ? qRgb(0, 0, 255) : qRgb(255, 0, 0));
    PictureScaler scaler;
    auto scaled = scaler.scale(source, QSize(128, 32));
    ASSERT_TRUE(scaled);
    for (int stripe = 1; stripe + 1 < 32; ++stripe) {
        SCOPED_TRACE(stripe);
        const QRgb middle = scaled->pixel(stripe * 4 + 2, 16);
        const bool blue = stripe % 2;
        EXPECT_GE(blue ? qBlue(middle) : qRed(middle), 235);
        EXPECT_LE(blue ? qRed(middle) : qBlue(middle), 20);
    }
}

TEST(PictureScaler, refusesPicturesItCannotScale)
{
    PictureScaler scaler;
    EXPECT_FALSE(scaler.scale(QImage(), QSize(10, 10)));
    EXPECT_FALSE(scaler.scale(QImage(20, 20, QImage::Format_Grayscale8), QSize(10, 10)));
    EXPECT_FALSE(scaler.scale(QImage(20, 20, QImage::Format_RGB32), QSize(0, 10)));
}

} // namespace
} // namespace kelvara

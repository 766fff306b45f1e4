#include "render/Blur.h"

#include "PixelProbe.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kelvara {
namespace {

using test::solidImage;

// A black left half and a white right half, 400 × 8.
QImage stepImage()
{
    QImage image = solidImage(QSize(400, 8), Qt::black);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 200; x < image.width(); ++x)
            image.setPixelColor(x, y, Qt::white);
    return image;
}

// Where the row first rises through `level` (0-1), between pixel centres.
std::optional<double> crossing(const QImage& image, int row, double level)
{
    for (int x = 1; x < image.width(); ++x) {
        const double a = image.pixelColor(x - 1, row).redF();
        const double b = image.pixelColor(x, row).redF();
        if (a < level && b >= level)
            return x - 1 + (level - a) / (b - a);
    }
    return std::nullopt;
}

TEST(Blur, stepEdgeSpreadsByTheRequestedSigma)
{
    // The 16 % and 84 % points of a blurred step lie one sigma either side of it, on every path
    // (exact kernel, box passes, reduced grid).
    const QImage step = stepImage();
    for (double sigma : {1.5, 4.0, 12.0, 40.0}) {
        SCOPED_TRACE(sigma);
        const QImage blurred = blurredArea(step, step.rect(), sigma);
        ASSERT_EQ(blurred.size(), step.size());
        const auto low = crossing(blurred, 4, 0.1587);
        const auto high = crossing(blurred, 4, 0.8413);
        ASSERT_TRUE(low && high);
        EXPECT_NEAR(*high - *low, 2 * sigma, 0.15 * 2 * sigma + 0.6);
        EXPECT_NEAR((*high + *low) / 2, 199.5, 0.6 + 0.05 * sigma);
    }
}

TEST(Blur, edgesRepeatOutwardSoAFlatPictureStaysFlat)
{
    const QImage flat = solidImage(QSize(60, 40), QColor(200, 80, 30));
    // The area reaches past the picture on every side; nothing darkens there.
    for (double sigma : {2.0, 9.0, 50.0}) {
        const QImage blurred = blurredArea(flat, QRect(-20, -20, 100, 80), sigma);
        for (int y = 0; y < blurred.height(); y += 7)
            for (int x = 0; x < blurred.width(); x += 7)
                ASSERT_LE(test::channelDistance(blurred.pixelColor(x, y), QColor(200, 80, 30)), 1)
                    << "sigma " << sigma << " at " << x << "," << y;
    }
}

TEST(Blur, aRandomPictureBlursAlikeMirroredAndTurned)
{
    // Coloured noise (seed printed), odd-sized so that no pass's steps line up with its mirror.
    // The blur has no direction: blurring the mirrored picture gives the mirrored blur exactly,
    // and blurring the picture with rows and columns swapped gives the swapped blur (the passes
    // then round in another order, so within a level or two).
    const quint32 seed = qEnvironmentVariableIsSet("KELVARA_TEST_SEED")
                             ? static_cast<quint32>(qEnvironmentVariableIntValue("KELVARA_TEST_SEED"))
                             : 20261213u;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator random(seed);
    QImage noise(91, 67, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            const quint32 v = random.generate();
            const int a = 64 + static_cast<int>(v >> 26) * 3;
            noise.setPixel(x, y, qPremultiply(qRgba(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, a)));
        }
    const auto swapped = [](const QImage& image) {
        QImage out(image.height(), image.width(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                out.setPixel(y, x, image.pixel(x, y));
        return out;
    };
    const auto largestApart = [](const QImage& a, const QImage& b) {
        int largest = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            }
        return largest;
    };
    for (double sigma : {1.5, 4.0, 12.0}) {
        SCOPED_TRACE(sigma);
        const QImage blurred = blurredArea(noise, noise.rect(), sigma);
        if (sigma < 6) {
            // Cells of the reduced grid used for wide blurs start at the top left: only narrower
            // blurs mirror exactly.
            const QImage mirrored = blurredArea(noise.mirrored(true, true), noise.rect(), sigma);
            EXPECT_TRUE(mirrored.mirrored(true, true) == blurred);
        }
        const QImage swappedBlur = swapped(blurredArea(swapped(noise), QRect(0, 0, noise.height(), noise.width()), sigma));
        ASSERT_EQ(swappedBlur.size(), blurred.size());
        EXPECT_LE(largestApart(swappedBlur, blurred), 2);
    }
}

TEST(Blur, pixelCellsAreMeansOnAGridCentredOnTheRegion)
{
    QImage ramp(100, 20, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < ramp.width(); ++x)
            ramp.setPixelColor(x, y, QColor(x * 2, 0, 0));
    const QImage cells = pixelatedArea(ramp, QRect(0, 0, 100, 20), 10, QPointF(50, 10));
    // One cell spans 45..54: its colour is the mean of those pixels, and it changes at the bounds.
    EXPECT_NEAR(cells.pixelColor(50, 10).red(), 99, 1);
    EXPECT_EQ(cells.pixelColor(45, 10), cells.pixelColor(54, 10));
    EXPECT_NE(cells.pixelColor(44, 10), cells.pixelColor(45, 10));
    EXPECT_NE(cells.pixelColor(54, 10), cells.pixelColor(55, 10));
}

TEST(Blur, marginBlurSpreadsInkEvenlyAndKeepsItsAmount)
{
    QImage dot = solidImage(QSize(3, 3), Qt::transparent);
    dot.setPixelColor(1, 1, Qt::white);
    const QImage spread = blurredWithMargin(dot, 2);
    const int m = marginAdded(dot, spread);
    ASSERT_GE(m, 6);
    ASSERT_EQ(spread.width(), 3 + 2 * m);
    double mass = 0;
    for (int y = 0; y < spread.height(); ++y)
        for (int x = 0; x < spread.width(); ++x)
            mass += qAlpha(spread.pixel(x, y));
    EXPECT_NEAR(mass, 255, 255 * 0.1);
    const int c = m + 1;
    EXPECT_EQ(qAlpha(spread.pixel(c - 2, c)), qAlpha(spread.pixel(c + 2, c)));
    EXPECT_EQ(qAlpha(spread.pixel(c, c - 2)), qAlpha(spread.pixel(c, c + 2)));
    EXPECT_GT(qAlpha(spread.pixel(c, c)), qAlpha(spread.pixel(c + 2, c)));
}

} // namespace
} // namespace kelvara

#pragma once

// Small measurements on drawn pictures for the drawing tests. QPainter blends in gamma-encoded
// sRGB, so expectations are given with tolerances in 0-255 levels.

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace kelvara::test {

// Straight (not premultiplied) colour of a pixel.
inline QColor colourAt(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

inline int channelDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()),
                     std::abs(a.alpha() - b.alpha())});
}

// The picture reduced to half its size, each pixel the mean of a 2 × 2 block (premultiplied).
inline QImage halved(const QImage& image)
{
    QImage out(image.width() / 2, image.height() / 2, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        const auto* r0 = reinterpret_cast<const QRgb*>(image.constScanLine(2 * y));
        const auto* r1 = reinterpret_cast<const QRgb*>(image.constScanLine(2 * y + 1));
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p[4] = {r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1]};
            int s[4] = {0, 0, 0, 0};
            for (QRgb q : p) {
                s[0] += qRed(q);
                s[1] += qGreen(q);
                s[2] += qBlue(q);
                s[3] += qAlpha(q);
            }
            dst[x] = qRgba((s[0] + 2) / 4, (s[1] + 2) / 4, (s[2] + 2) / 4, (s[3] + 2) / 4);
        }
    }
    return out;
}

struct Difference {
    double mean = 0;            // mean absolute difference per channel, 0-255
    double shareAbove32 = 0;    // share of pixels with some channel more than 32 apart
};

inline Difference difference(const QImage& a, const QImage& b)
{
    Difference d;
    if (a.size() != b.size())
        return {255, 1};
    double total = 0;
    long long above = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = std::abs(qRed(ra[x]) - qRed(rb[x]));
            const int dg = std::abs(qGreen(ra[x]) - qGreen(rb[x]));
            const int db = std::abs(qBlue(ra[x]) - qBlue(rb[x]));
            const int da = std::abs(qAlpha(ra[x]) - qAlpha(rb[x]));
            total += dr + dg + db + da;
            if (std::max({dr, dg, db, da}) > 32)
                ++above;
        }
    }
    const double pixels = static_cast<double>(a.width()) * a.height();
    d.mean = total / (4 * pixels);
    d.shareAbove32 = above / pixels;
    return d;
}

// Bounding box of the pixels for which `ink` holds.
inline QRect inkBounds(const QImage& image, const std::function<bool(const QColor&)>& ink)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (ink(image.pixelColor(x, y)))
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

inline QImage solidImage(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

} // namespace kelvara::test

#pragma once

// Finds where the playhead is drawn, from pixels alone: two pictures of the same timeline, one with
// the playhead at some time and one with it far outside the picture, differ only in the playhead.
// Each track's playhead is the centre of that difference across the track's rows.

#include <QImage>
#include <QRect>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace kelvara::test {

// The x at the centre of what differs between `here` and `away` inside `band`, each column
// weighted by how much it differs; none when nothing differs there.
inline std::optional<double> centreOfChange(const QImage& here, const QImage& away, const QRect& band)
{
    const QImage a = here.convertToFormat(QImage::Format_RGB32);
    const QImage b = away.convertToFormat(QImage::Format_RGB32);
    if (a.size() != b.size())
        return std::nullopt;
    const QRect area = band.intersected(a.rect());
    double weighted = 0;
    double total = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = rowA[x];
            const QRgb q = rowB[x];
            const int d = std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            // Pixel centres lie half a pixel right of their index.
            weighted += d * (x + 0.5);
            total += d;
        }
    }
    if (!(total > 0))
        return std::nullopt;
    return weighted / total;
}

} // namespace kelvara::test

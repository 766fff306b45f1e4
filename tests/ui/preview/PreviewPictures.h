#pragma once

// Comparing the preview's pictures with the export's: how far two pictures lie apart, and whether
// a player shows the frame of a time.

#include "platform/player/Player.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kelvara::test {

struct Difference {
    double mean = 0;      // levels, over every channel of every pixel
    double farShare = 0;  // pixels with a channel more than 16 levels off
};

inline Difference compare(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size())
        return {255, 1};
    double sum = 0;
    std::int64_t far = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int d[3] = {std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                              std::abs(qBlue(p[col]) - qBlue(q[col]))};
            sum += d[0] + d[1] + d[2];
            far += std::max({d[0], d[1], d[2]}) > 16 ? 1 : 0;
        }
    }
    const double pixels = double(x.width()) * x.height();
    return {sum / (3 * pixels), double(far) / pixels};
}

inline bool frameAt(const std::shared_ptr<Player>& player, double t)
{
    if (!player)
        return false;
    const auto frame = player->currentFrame();
    return frame && frame->time <= t + 1e-6 && t < frame->time + std::max(frame->duration, 1e-3);
}

} // namespace kelvara::test

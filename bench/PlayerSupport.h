#pragma once

// What the player benchmarks share: an exact seek waited for, and the spread of timings.

#include "platform/player/Player.h"

#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvara::bench {

// Seeks exactly and runs the event loop until the seek lands or a later one takes over.
inline bool seekAndWait(Player& player, double time)
{
    QEventLoop loop;
    bool landed = false;
    player.seek(time, 0, 0, [&](bool done) {
        landed = done;
        loop.quit();
    });
    loop.exec();
    return landed;
}

// The value below which `fraction` of `values` lie, interpolated; not a number for none.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const double at = fraction * double(values.size() - 1);
    const auto low = std::size_t(std::floor(at));
    const auto high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (at - double(low));
}

} // namespace kelvara::bench

#include "platform/capture/BlurZones.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvara {

void BlurZoneList::set(BlurZoneSet zones)
{
    std::lock_guard lock(m_mutex);
    m_zones = std::move(zones);
}

BlurZoneSet BlurZoneList::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_zones;
}

BlurZoneList& BlurZoneList::shared()
{
    static BlurZoneList list;
    return list;
}

namespace {

// One box pass along a line of `count` samples `step` apart (three channels of four bytes),
// edges clamped; `line` is scratch of count × 3.
void boxLine(std::uint8_t* first, int count, std::int64_t step, int radius, std::vector<int>& line)
{
    line.resize(std::size_t(count) * 3);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            line[std::size_t(i) * 3 + c] = first[i * step + c];
    const int window = 2 * radius + 1;
    for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int k = -radius; k <= radius; ++k)
            sum += line[std::size_t(std::clamp(k, 0, count - 1)) * 3 + c];
        for (int i = 0; i < count; ++i) {
            first[i * step + c] = std::uint8_t(sum / window);
            const int out = std::clamp(i - radius, 0, count - 1);
            const int in = std::clamp(i + radius + 1, 0, count - 1);
            sum += line[std::size_t(in) * 3 + c] - line[std::size_t(out) * 3 + c];
        }
    }
}

} // namespace

void applyBlurZones(std::uint8_t* bgra, std::int64_t bytesPerLine, int width, int height, const std::vector<QRect>& zones,
                    double intensity)
{
    if (!bgra || width <= 0 || height <= 0)
        return;
    const double s = std::isnan(intensity) ? 0.0 : std::clamp(intensity, 0.0, 1.0);
    if (s <= 0)
        return;
    const QRect picture(0, 0, width, height);
    std::vector<int> line;
    std::vector<std::uint8_t> work;
    for (const QRect& zone : zones) {
        const QRect r = zone.intersected(picture);
        if (r.isEmpty())
            continue;
        // The radius follows the zone, as a window's blur hides its contents whatever its size.
        const int radius = std::clamp(std::min(r.width(), r.height()) / 4, 4, 32);
        // What lies around the zone blurs into it, as behind a blurring window; the edges of the
        // work area are far enough away not to show.
        const QRect area = r.adjusted(-3 * radius, -3 * radius, 3 * radius, 3 * radius).intersected(picture);
        const std::int64_t stride = std::int64_t(area.width()) * 4;
        work.resize(std::size_t(stride) * area.height());
        for (int y = 0; y < area.height(); ++y)
            std::copy_n(bgra + (area.y() + y) * bytesPerLine + std::int64_t(area.x()) * 4, stride, work.data() + y * stride);
        // Three box passes each way come close to a Gaussian.
        for (int pass = 0; pass < 3; ++pass) {
            for (int y = 0; y < area.height(); ++y)
                boxLine(work.data() + y * stride, area.width(), 4, radius, line);
            for (int x = 0; x < area.width(); ++x)
                boxLine(work.data() + std::int64_t(x) * 4, area.height(), stride, radius, line);
        }
        const double keep = 1.0 - 0.15 * s;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            std::uint8_t* row = bgra + y * bytesPerLine + std::int64_t(r.x()) * 4;
            const std::uint8_t* blurred = work.data() + (y - area.y()) * stride + std::int64_t(r.x() - area.x()) * 4;
            for (int x = 0; x < r.width() * 4; ++x) {
                if (x % 4 == 3)
                    continue;
                const double mixed = row[x] * (1.0 - s) + blurred[x] * s;
                row[x] = std::uint8_t(std::lround(std::clamp(mixed * keep, 0.0, 255.0)));
            }
        }
    }
}

} // namespace kelvara

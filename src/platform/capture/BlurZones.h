#pragma once

// The on-screen blur zones a recording blurs: rectangles in root pixels and one strength, set by
// the blur-zone windows on the main thread and read by the capture thread for every picture.
// The zone windows themselves are our own windows, left out of the picture; what lay under them
// is blurred here before the picture is encoded.

#include <QRect>

#include <cstdint>
#include <mutex>
#include <vector>

namespace kelvara {

struct BlurZoneSet {
    std::vector<QRect> zones;  // root pixels
    double intensity = 1.0;    // 0..1
    bool operator==(const BlurZoneSet&) const = default;
};

// Thread-safe.
class BlurZoneList {
public:
    void set(BlurZoneSet zones);
    BlurZoneSet snapshot() const;
    static BlurZoneList& shared();

private:
    mutable std::mutex m_mutex;
    BlurZoneSet m_zones;
};

// Blurs each zone (picture coordinates, clipped to the picture) of a BGRA picture in place: a
// strong blur mixed in by `intensity`, then darkened by intensity × 15 %, as the zone windows
// show it on screen. Pixels outside the zones are untouched.
void applyBlurZones(std::uint8_t* bgra, std::int64_t bytesPerLine, int width, int height, const std::vector<QRect>& zones,
                    double intensity);

} // namespace kelvara

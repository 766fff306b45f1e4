#include "editor/PointerSample.h"

#include <algorithm>

namespace kelvara {

namespace {

double clamp01(double v)
{
    return std::min(std::max(v, 0.0), 1.0);
}

} // namespace

bool isOnRecordedScreen(const CursorEvent& event, double screenWidth, double screenHeight)
{
    const bool across = !(screenWidth > 0) || (event.x >= 0 && event.x <= screenWidth);
    const bool down = !(screenHeight > 0) || (event.y >= 0 && event.y <= screenHeight);
    return across && down;
}

PointerSample samplePointer(bool cursorSmoothing, const std::optional<BakedCursorMotion>& motion,
                            std::span<const CursorEvent> events, std::optional<double> recordingTime,
                            double screenWidth, double screenHeight)
{
    if (!recordingTime)
        return {};
    // The recording keeps where the pointer went outside an area or window; the paths between
    // samples are limited to the screen, so drawn there it would stick to the edge.
    bool offScreen = false;
    if (!events.empty()) {
        const auto after = std::upper_bound(events.begin(), events.end(), *recordingTime,
                                            [](double t, const CursorEvent& e) { return t < e.timestamp; });
        offScreen = !isOnRecordedScreen(after == events.begin() ? events.front() : *std::prev(after), screenWidth,
                                        screenHeight);
    }
    if (cursorSmoothing && motion) {
        if (const auto s = motion->sample(*recordingTime))
            return PointerSample{true, s->x, s->y, s->vx, s->vy, s->cursorType, offScreen};
    }
    const auto p = interpolatedCursorPosition(events, *recordingTime);
    if (!p)
        return {};
    PointerSample sample;
    sample.present = true;
    sample.x = screenWidth > 0 ? clamp01(p->x / screenWidth) : 0.5;
    sample.y = screenHeight > 0 ? clamp01(1 - p->y / screenHeight) : 0.5;
    sample.type = p->cursorType;
    sample.offScreen = offScreen;
    return sample;
}

std::optional<CameraPointer> cameraPointer(const PointerSample& sample)
{
    if (!sample.present)
        return std::nullopt;
    return CameraPointer{sample.x, sample.y, sample.vx, sample.vy};
}

} // namespace kelvara

// Zoom regions: adding at the playhead, level, ramps, resizing and deleting the selection. The
// selection follows its region when an addition re-sorts the list.

#include "editor/EditorState.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelvara {

namespace {

constexpr double zoomRamp = 0.3;
constexpr double minimumZoomRegionLength = 0.4;

bool isValidIndex(int index, std::size_t count)
{
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

} // namespace

void EditorState::addZoomRegionAround(double lead, double length, double level)
{
    const double t = sourceTimeFromEdited(currentTime());

    // The latest pointer sample at or before the playhead, in the footage shown there.
    double centerX = 0.5;
    double centerY = 0.5;
    if (const auto recordingTime = recordingTimeAt(t)) {
        const auto& events = cursorEvents();
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->timestamp <= *recordingTime) {
                centerX = frameFraction(it->x, screenWidth());
                centerY = 1 - frameFraction(it->y, screenHeight());
                break;
            }
        }
    }

    const double start = std::max(t - lead, 0.0);
    const double end = std::min(t + length, duration());
    // Too short for a zoom at all; a region shorter than two ramps gets shorter ramps rather than
    // crossing ones.
    if (!(end - start >= minimumZoomRegionLength))
        return;
    const double ramp = std::min(zoomRamp, (end - start) / 2);

    ZoomRegion region;
    region.startTime = start;
    region.zoomInTime = start + ramp;
    region.zoomOutTime = end - ramp;
    region.endTime = end;
    region.zoomLevel = level;
    region.centerX = centerX;
    region.centerY = centerY;

    pushUndoForEdit();
    std::vector<ZoomRegion> regions = zoomRegions();
    regions.push_back(region);
    storeSortedZoomRegions(std::move(regions), selectedZoomIndex());
    startPreviewDisplayLink();
}

void EditorState::storeSortedZoomRegions(std::vector<ZoomRegion> regions, std::optional<int> selected)
{
    std::vector<std::size_t> order(regions.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&regions](std::size_t a, std::size_t b) { return regions[a].startTime < regions[b].startTime; });
    std::vector<ZoomRegion> sorted;
    sorted.reserve(regions.size());
    for (const std::size_t i : order)
        sorted.push_back(regions[i]);

    zoomRegions = std::move(sorted);
    if (selected && isValidIndex(*selected, order.size())) {
        const auto at = std::find(order.begin(), order.end(), static_cast<std::size_t>(*selected));
        selectedZoomIndex = static_cast<int>(at - order.begin());
    } else {
        selectedZoomIndex = selected;
    }
}

void EditorState::sortZoomRegions()
{
    storeSortedZoomRegions(zoomRegions(), selectedZoomIndex());
}

void EditorState::addZoomRegionAtPlayhead()
{
    addZoomRegionAround(0.5, 2.0, zoomLevel());
}

void EditorState::addZoomRegionWithLevel(double level)
{
    addZoomRegionAround(0.3, 2.5, level);
}

void EditorState::setZoomRegionLevel(int index, double level)
{
    if (!isValidIndex(index, zoomRegions().size()) || zoomRegions()[static_cast<std::size_t>(index)].zoomLevel == level)
        return;
    pushUndoForEdit();
    zoomRegions.modify(
        [&](std::vector<ZoomRegion>& regions) { regions[static_cast<std::size_t>(index)].zoomLevel = level; });
    startPreviewDisplayLink();
}

void EditorState::setZoomRegionRamp(int index, double ramp)
{
    if (!isValidIndex(index, zoomRegions().size()))
        return;
    pushUndoForEdit();
    zoomRegions.modify([&](std::vector<ZoomRegion>& regions) {
        ZoomRegion& r = regions[static_cast<std::size_t>(index)];
        double d = std::min(ramp, (r.endTime - r.startTime) / 2);
        if (!(d > 0))
            d = 0;
        r.zoomInTime = r.startTime + d;
        r.zoomOutTime = r.endTime - d;
    });
    startPreviewDisplayLink();
}

void EditorState::resizeZoomRegion(int index, std::optional<double> newStart, std::optional<double> newEnd)
{
    if (!isValidIndex(index, zoomRegions().size()))
        return;
    const ZoomRegion& current = zoomRegions()[static_cast<std::size_t>(index)];
    const double s = std::max(newStart.value_or(current.startTime), 0.0);
    const double e = std::min(newEnd.value_or(current.endTime), duration());
    if (!(e - s >= minimumZoomRegionLength))
        return;
    const double r = std::min(0.15 * (e - s), zoomRamp);
    pushUndoForEdit();
    zoomRegions.modify([&](std::vector<ZoomRegion>& regions) {
        ZoomRegion& region = regions[static_cast<std::size_t>(index)];
        region.startTime = s;
        region.zoomInTime = s + r;
        region.zoomOutTime = e - r;
        region.endTime = e;
    });
    startPreviewDisplayLink();
}

void EditorState::deleteSelectedZoomRegion()
{
    const std::optional<int> selected = selectedZoomIndex();
    if (!selected || !isValidIndex(*selected, zoomRegions().size()))
        return;
    pushUndoForEdit();
    zoomRegions.modify([&](std::vector<ZoomRegion>& regions) { regions.erase(regions.begin() + *selected); });
    selectedZoomIndex = std::nullopt;
    startPreviewDisplayLink();
}

void EditorState::moveZoomRegion(int index, double start)
{
    if (!isValidIndex(index, zoomRegions().size()) || !std::isfinite(start))
        return;
    const ZoomRegion& current = zoomRegions()[static_cast<std::size_t>(index)];
    const double length = current.endTime - current.startTime;
    // The lower bound last: a region longer than the recording sits at 0.
    const double s = std::max(std::min(start, duration() - length), 0.0);
    if (s == current.startTime)
        return;
    pushUndoForEdit();
    zoomRegions.modify([&](std::vector<ZoomRegion>& regions) {
        ZoomRegion& r = regions[static_cast<std::size_t>(index)];
        const double shift = s - r.startTime;
        r.startTime += shift;
        r.zoomInTime += shift;
        r.zoomOutTime += shift;
        r.endTime = s + length;
    });
    // A paused preview shows the moved zoom at once.
    startPreviewDisplayLink();
}

void EditorState::deleteZoomRegion(int index)
{
    if (!isValidIndex(index, zoomRegions().size()))
        return;
    pushUndoForEdit();
    zoomRegions.modify([&](std::vector<ZoomRegion>& regions) { regions.erase(regions.begin() + index); });
    if (const std::optional<int> selected = selectedZoomIndex()) {
        if (*selected == index)
            selectedZoomIndex = std::nullopt;
        else if (*selected > index)
            selectedZoomIndex = *selected - 1;
    }
    startPreviewDisplayLink();
}

void EditorState::deleteAllZoomRegions()
{
    if (zoomRegions().empty())
        return;
    pushUndoForEdit();
    zoomRegions = std::vector<ZoomRegion>{};
    selectedZoomIndex = std::nullopt;
    startPreviewDisplayLink();
}

} // namespace kelvara

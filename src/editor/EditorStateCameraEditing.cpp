// Camera regions: adding over the marks or around the playhead, resizing, moving, the transform
// the camera controls edit, and the transform the preview shows.

#include "editor/EditorState.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

constexpr double minimumCameraRegionLength = 0.4;

// 0.15 s up to 1 s, 15 % up to 4 s, 0.6 s beyond; never more than half the region, so the two
// eases of a short region cannot cross.
double cameraEase(double length)
{
    const double ease = std::min(std::max(0.15 * length, 0.15), 0.6);
    return std::min(ease, std::max(length, 0.0) / 2);
}

CameraRegion withTimes(CameraRegion region, double start, double end)
{
    const double e = cameraEase(end - start);
    region.startTime = start;
    region.camInTime = start + e;
    region.camOutTime = end - e;
    region.endTime = end;
    return region;
}

} // namespace

std::pair<double, double> EditorState::cameraRegionRange() const
{
    if (markIn() && markOut() && *markOut() - *markIn() > 0.4) {
        const double start = std::max(sourceTimeFromEdited(*markIn()), 0.0);
        const double end = std::min(sourceTimeFromEdited(*markOut()), duration());
        return {start, end};
    }
    const double t = currentSourceTime();
    return {std::max(t - 1.5, 0.0), std::min(t + 1.5, duration())};
}

void EditorState::addCameraRegion(CameraTransform transform)
{
    const auto [start, end] = cameraRegionRange();
    // A recording too short for a region gets none rather than one with crossed eases.
    if (!(end - start >= minimumCameraRegionLength))
        return;
    pushUndoForEdit();
    CameraRegion region;
    region.transform = transform;
    region.easing = CameraEasing::easeInOut;
    region = withTimes(region, start, end);
    const QUuid id = region.id;
    auto regions = cameraRegions();
    regions.push_back(region);
    cameraRegions = std::move(regions);
    sortCameraRegions();
    selectCameraRegion(id);
}

void EditorState::sortCameraRegions()
{
    auto regions = cameraRegions();
    std::stable_sort(regions.begin(), regions.end(),
                     [](const CameraRegion& a, const CameraRegion& b) { return a.startTime < b.startTime; });
    cameraRegions = std::move(regions);
}

void EditorState::deleteCameraRegion(QUuid id)
{
    pushUndoForEdit();
    auto regions = cameraRegions();
    std::erase_if(regions, [&id](const CameraRegion& r) { return r.id == id; });
    cameraRegions = std::move(regions);
    if (selectedCameraRegionID() == id)
        selectedCameraRegionID = std::nullopt;
}

void EditorState::deleteAllCameraRegions()
{
    if (cameraRegions().empty())
        return;
    pushUndoForEdit();
    cameraRegions = std::vector<CameraRegion>{};
    selectedCameraRegionID = std::nullopt;
}

void EditorState::resizeCameraRegion(QUuid id, std::optional<double> newStart, std::optional<double> newEnd)
{
    auto regions = cameraRegions();
    const auto it = std::find_if(regions.begin(), regions.end(), [&id](const CameraRegion& r) { return r.id == id; });
    if (it == regions.end())
        return;
    const double start = std::max(newStart.value_or(it->startTime), 0.0);
    const double end = std::min(newEnd.value_or(it->endTime), duration());
    if (!(end - start >= minimumCameraRegionLength))
        return;
    *it = withTimes(*it, start, end);
    if (regions == cameraRegions())
        return;
    pushUndoForEdit();
    cameraRegions = std::move(regions);
}

void EditorState::moveCameraRegion(QUuid id, double delta)
{
    auto regions = cameraRegions();
    const auto it = std::find_if(regions.begin(), regions.end(), [&id](const CameraRegion& r) { return r.id == id; });
    if (it == regions.end() || std::isnan(delta))
        return;
    const double length = it->endTime - it->startTime;
    const double newStart = std::max(std::min(it->startTime + delta, duration() - length), 0.0);
    const double shift = newStart - it->startTime;
    it->startTime += shift;
    it->camInTime += shift;
    it->camOutTime += shift;
    it->endTime += shift;
    if (shift == 0)
        return;
    pushUndoForEdit();
    cameraRegions = std::move(regions);
}

void EditorState::setCameraRegionTransform(QUuid id, CameraTransform transform)
{
    auto regions = cameraRegions();
    const auto it = std::find_if(regions.begin(), regions.end(), [&id](const CameraRegion& r) { return r.id == id; });
    if (it == regions.end())
        return;
    if (it->transform == transform)
        return;
    it->transform = transform;
    pushUndoForEdit();
    cameraRegions = std::move(regions);
}

void EditorState::setCameraRegionEasing(QUuid id, CameraEasing easing)
{
    auto regions = cameraRegions();
    const auto it = std::find_if(regions.begin(), regions.end(), [&id](const CameraRegion& r) { return r.id == id; });
    if (it == regions.end())
        return;
    if (it->easing == easing)
        return;
    it->easing = easing;
    pushUndoForEdit();
    cameraRegions = std::move(regions);
}

CameraTransform EditorState::activeCameraTransform() const
{
    if (const auto& selected = selectedCameraRegionID()) {
        for (const auto& region : cameraRegions())
            if (region.id == *selected)
                return region.transform;
    }
    return cameraTransform();
}

void EditorState::setActiveCameraTransform(CameraTransform transform)
{
    if (const auto& selected = selectedCameraRegionID()) {
        auto regions = cameraRegions();
        for (auto& region : regions) {
            if (region.id == *selected) {
                if (region.transform == transform)
                    return;
                region.transform = transform;
                pushUndoForEdit();
                cameraRegions = std::move(regions);
                return;
            }
        }
    }
    cameraTransform.set(transform);
}

void EditorState::updatePreviewCameraTransform(double t)
{
    if (cameraRegions().empty())
        previewCameraTransform = cameraTransform();
    else
        previewCameraTransform = cameraTransformAtTime(cameraRegions(), t);
}

} // namespace kelvara

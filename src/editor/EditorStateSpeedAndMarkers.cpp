// Speed segments and webcam full-screen moments over the marked range, timeline markers, and
// loop playback of the preview.

#include "editor/EditorState.h"

#include "editor/EditorRuntime.h"
#include "core/Identifiers.h"
#include "core/MainThread.h"
#include "model/SystemColors.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

void EditorState::addSpeedSegment(double newSpeed)
{
    const auto range = markedRange();
    if (!range)
        return;
    const double s = sourceTimeFromEdited(range->first);
    const double e = sourceTimeFromEdited(range->second);
    pushUndoForEdit();
    std::vector<SpeedSegment> segments = speedSegments();
    std::erase_if(segments, [s, e](const SpeedSegment& seg) { return seg.startTime >= s - 0.01 && seg.endTime <= e + 0.01; });
    SpeedSegment segment;
    segment.id = newUuid();
    segment.startTime = s;
    segment.endTime = e;
    // Stored within the offered range, as the time map plays it: timeline, preview and export agree.
    segment.speed = TimeMap::offeredSpeed(newSpeed);
    segment.easeIn = true;
    segment.easeOut = true;
    segments.push_back(segment);
    std::stable_sort(segments.begin(), segments.end(),
                     [](const SpeedSegment& a, const SpeedSegment& b) { return a.startTime < b.startTime; });
    speedSegments = std::move(segments);
    markIn = std::nullopt;
    markOut = std::nullopt;
}

void EditorState::setSpeedSegmentSpeed(QUuid id, double newSpeed)
{
    const auto& segments = speedSegments();
    const auto it = std::find_if(segments.begin(), segments.end(), [&id](const SpeedSegment& s) { return s.id == id; });
    if (it == segments.end())
        return;
    const auto index = static_cast<std::size_t>(it - segments.begin());
    pushUndoForEdit();
    speedSegments.modify([&](std::vector<SpeedSegment>& list) { list[index].speed = TimeMap::offeredSpeed(newSpeed); });
}

void EditorState::removeSpeedSegment(QUuid id)
{
    pushUndoForEdit();
    speedSegments.modify([&id](std::vector<SpeedSegment>& list) {
        std::erase_if(list, [&id](const SpeedSegment& s) { return s.id == id; });
    });
}

bool EditorState::addWebcamFullscreenRegion(int camera, double transition)
{
    const auto range = markedRange();
    if (!range || camera < 0 || static_cast<std::size_t>(camera) >= cameras().size())
        return false;
    pushUndoForEdit();
    const double s = sourceTimeFromEdited(range->first);
    const double e = sourceTimeFromEdited(range->second);
    const double length = e - s;
    const double wanted = transition > 0 ? transition : 0.0;
    const double d = length >= 0 ? std::min(wanted, length / 2) : std::min(wanted, 0.0);

    WebcamFullscreenRegion region;
    region.id = newUuid();
    region.startTime = s;
    region.expandTime = s + d;
    region.collapseTime = e - d;
    region.endTime = e;

    cameras.modify([&](std::vector<CameraTrack>& tracks) {
        CameraTrack& track = tracks[static_cast<std::size_t>(camera)];
        // The selection stays on the region it named, wherever the sort puts it.
        std::optional<QUuid> selected;
        if (const auto index = track.selectedFullscreenIndex;
            index && *index >= 0 && static_cast<std::size_t>(*index) < track.fullscreenRegions.size())
            selected = track.fullscreenRegions[static_cast<std::size_t>(*index)].id;
        track.fullscreenRegions.push_back(region);
        std::stable_sort(track.fullscreenRegions.begin(), track.fullscreenRegions.end(),
                         [](const WebcamFullscreenRegion& a, const WebcamFullscreenRegion& b) {
                             return a.startTime < b.startTime;
                         });
        if (selected) {
            const auto it = std::find_if(track.fullscreenRegions.begin(), track.fullscreenRegions.end(),
                                         [&selected](const WebcamFullscreenRegion& r) { return r.id == *selected; });
            track.selectedFullscreenIndex = static_cast<int>(it - track.fullscreenRegions.begin());
        }
    });
    return true;
}

void EditorState::removeWebcamFullscreenRegion(int camera, QUuid id)
{
    if (camera < 0 || static_cast<std::size_t>(camera) >= cameras().size())
        return;
    pushUndoForEdit();
    cameras.modify([&](std::vector<CameraTrack>& tracks) {
        CameraTrack& track = tracks[static_cast<std::size_t>(camera)];
        std::optional<QUuid> selected;
        if (const auto index = track.selectedFullscreenIndex;
            index && *index >= 0 && static_cast<std::size_t>(*index) < track.fullscreenRegions.size())
            selected = track.fullscreenRegions[static_cast<std::size_t>(*index)].id;
        std::erase_if(track.fullscreenRegions, [&id](const WebcamFullscreenRegion& r) { return r.id == id; });
        if (!track.selectedFullscreenIndex)
            return;
        const auto it = selected ? std::find_if(track.fullscreenRegions.begin(), track.fullscreenRegions.end(),
                                                [&selected](const WebcamFullscreenRegion& r) { return r.id == *selected; })
                                 : track.fullscreenRegions.end();
        if (it == track.fullscreenRegions.end())
            track.selectedFullscreenIndex = std::nullopt;
        else
            track.selectedFullscreenIndex = static_cast<int>(it - track.fullscreenRegions.begin());
    });
}

void EditorState::addMarker(QString label)
{
    TimelineMarker marker;
    marker.id = newUuid();
    marker.time = currentTime();
    marker.label = label.isEmpty() ? QStringLiteral("Marker %1").arg(timelineMarkers().size() + 1) : label;
    marker.color = systemYellowColor();
    pushUndoForEdit();
    std::vector<TimelineMarker> markers = timelineMarkers();
    markers.push_back(marker);
    std::stable_sort(markers.begin(), markers.end(),
                     [](const TimelineMarker& a, const TimelineMarker& b) { return a.time < b.time; });
    timelineMarkers = std::move(markers);
}

void EditorState::removeMarker(QUuid id)
{
    const auto& markers = timelineMarkers();
    if (std::none_of(markers.begin(), markers.end(), [&id](const TimelineMarker& m) { return m.id == id; }))
        return;
    pushUndoForEdit();
    timelineMarkers.modify([&id](std::vector<TimelineMarker>& list) {
        std::erase_if(list, [&id](const TimelineMarker& m) { return m.id == id; });
    });
}

void EditorState::removeLoopObserver()
{
    if (const auto observer = std::exchange(m_runtime->loopObserver, nullptr))
        observer->remove();
}

void EditorState::updateLoopObserver()
{
    removeLoopObserver();
    if (!loopPlayback() || isTornDown()) {
        m_loopPlayerConnection.disconnect();
        return;
    }
    // A rebuild replaces the preview player; follow it so looping keeps working afterwards.
    if (!m_loopPlayerConnection.isConnected()) {
        m_loopPlayerConnection = player.observe([weak = weak_from_this()]() {
            if (const auto self = weak.lock(); self && self->loopPlayback())
                self->updateLoopObserver();
        });
    }
    // Without a player there is nothing to watch yet; the observation above installs the
    // observer when one arrives. Only the main preview player is watched, never the camera or
    // sound-item players.
    const auto& services = playbackServices();
    if (const auto mainPlayer = player(); mainPlayer && services) {
        auto observer = services->observePlayedToEnd(mainPlayer.get(), [weak = weak_from_this()]() {
            postToMainThread([weak]() {
                if (const auto self = weak.lock(); self && !self->isTornDown())
                    self->restartLoopPlayback();
            });
        });
        if (observer)
            m_runtime->loopObserver = std::move(observer);
    }
}

void EditorState::restartLoopPlayback()
{
    const auto& services = playbackServices();
    const auto mainPlayer = player();
    if (mainPlayer && services)
        services->seekPlayerExactly(mainPlayer.get(), 0);
    syncCameraPlayers(0, true, false);
    syncAudioClipPlayers(0, true, false);
    if (!services)
        return;
    if (mainPlayer)
        services->setPlayerRate(mainPlayer.get(), speed());
    for (const auto& track : cameras())
        if (track.player)
            services->setPlayerRate(track.player.get(), speed());
}

} // namespace kelvara

#include "project/ProjectRestore.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/MediaLibraryItem.h"
#include "editor/TimeMap.h"
#include "model/TimelineItemWrite.h"
#include "project/ProjectSnapshot.h"
#include "project/TimelineItemConversion.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara {

namespace {

// A file that is missing, or that opening refused, is kept offline: its path is saved back as it
// was and nothing reads it.
bool isOfflineMedia(const ProjectSnapshot& p, const QString& path)
{
    return p.refusedMediaPaths.contains(path) || !isReadableFile(path);
}

void markOfflineMedia(const ProjectSnapshot& p, TimelineItem& item)
{
    const auto mark = [&](auto& payload) {
        if (payload() && isOfflineMedia(p, payload()->url.toLocalFile()))
            TimelineItemWrite::modify(payload, [](auto& data) { data->isOffline = true; });
    };
    mark(item.imageOverlay);
    mark(item.videoOverlay);
    mark(item.audioClip);
}

bool validSpan(double start, double end)
{
    return start >= 0 && end >= start;
}

std::vector<WebcamFullscreenRegion> validRegions(const std::vector<WebcamFullscreenRegion>& regions)
{
    std::vector<WebcamFullscreenRegion> kept;
    for (const auto& region : regions)
        if (validSpan(region.startTime, region.endTime))
            kept.push_back(region);
    return kept;
}

// The cut list as adding cuts one by one leaves it: in range, longer than 0.05 s, sorted, merged.
// While the recording's length is not known yet (0), the document's length bounds the cuts.
std::vector<CutPair> normalizedCuts(const std::vector<CutRegionSnap>& stored, double limit)
{
    std::vector<CutPair> pairs;
    pairs.reserve(stored.size());
    for (const CutRegionSnap& cut : stored)
        pairs.emplace_back(cut.start, cut.end);
    return normalizeCutPairs(std::move(pairs), limit > 0 ? limit : std::numeric_limits<double>::infinity());
}

// Pointer samples and key presses outside the recording are no recorded events: a damaged document
// must not have the editor bake or play through millions of seconds. Without a known length there
// is nothing to bound them by; the bake bounds itself.
void keepRecordedEvents(EditorState& state, double recordingLength)
{
    if (!(recordingLength > 0))
        return;
    const auto outside = [recordingLength](const auto& event) {
        return !isRecordedEventTime(event.timestamp, recordingLength);
    };
    if (std::any_of(state.cursorEvents().begin(), state.cursorEvents().end(), outside))
        DocumentRestore::modify(state.cursorEvents, [&](auto& events) { std::erase_if(events, outside); });
    if (std::any_of(state.keyPressEvents().begin(), state.keyPressEvents().end(), outside))
        DocumentRestore::modify(state.keyPressEvents, [&](auto& events) { std::erase_if(events, outside); });
}

void ensureTwoCameraSlots(EditorState& state)
{
    if (state.cameras().size() >= 2)
        return;
    DocumentRestore::modify(state.cameras, [](std::vector<CameraTrack>& tracks) {
        while (tracks.size() < 2) {
            CameraTrack track;
            if (!tracks.empty()) {
                track.enabled = false;
                track.position = WebcamPosition::bottomRight;
            }
            tracks.push_back(track);
        }
    });
}

} // namespace

bool isReadableFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isReadable();
}

QString normalizedKeyboardKitID(const QString& stored)
{
    if (stored == QStringLiteral("cherrybrown") || stored == QStringLiteral("holypanda")
        || stored == QStringLiteral("typewriter"))
        return stored;
    if (stored == QStringLiteral("kbdTypewriter"))
        return QStringLiteral("typewriter");
    if (stored == QStringLiteral("kbdClicky") || stored == QStringLiteral("clicky") || stored == QStringLiteral("crisp")
        || stored == QStringLiteral("hollow"))
        return QStringLiteral("holypanda");
    return QStringLiteral("cherrybrown");
}

void applyProjectSnapshot(const ProjectSnapshot& p, EditorState& s)
{
    ensureTwoCameraSlots(s);
    keepRecordedEvents(s, s.duration() > 0 ? s.duration() : p.duration);

    if (p.canvas)
        applySettingsSnap(*p.canvas, s);
    if (p.background)
        applySettingsSnap(*p.background, s);
    // A wallpaper is kept only while it can be used; one opening refused cannot.
    if (p.background && p.background->systemWallpaperPath && p.refusedMediaPaths.contains(*p.background->systemWallpaperPath))
        DocumentRestore::set(s.systemWallpaperURL, std::optional<QUrl>());
    if (p.cursor)
        applySettingsSnap(*p.cursor, s);
    if (p.webcam)
        applyWebcamSettingsSnap(*p.webcam, 0, s);
    if (p.webcam2)
        applyWebcamSettingsSnap(*p.webcam2, 1, s);
    if (p.webcam2FullscreenRegions) {
        auto regions = validRegions(*p.webcam2FullscreenRegions);
        DocumentRestore::modify(s.cameras, [&](std::vector<CameraTrack>& tracks) { tracks[1].fullscreenRegions = std::move(regions); });
    }
    if (p.zoom)
        applySettingsSnap(*p.zoom, s);
    if (p.audio)
        applySettingsSnap(*p.audio, s);
    if (p.exportSettings)
        applySettingsSnap(*p.exportSettings, s);
    if (p.deviceFrame)
        applySettingsSnap(*p.deviceFrame, s);
    if (p.camera)
        DocumentRestore::set(s.cameraTransform, *p.camera);
    if (p.cameraRegions) {
        std::vector<CameraRegion> regions;
        for (const CameraRegionSnap& r : *p.cameraRegions) {
            if (!validSpan(r.startTime, r.endTime))
                continue;
            CameraRegion region;
            region.id = r.id;
            region.startTime = r.startTime;
            region.camInTime = r.camInTime;
            region.camOutTime = r.camOutTime;
            region.endTime = r.endTime;
            region.transform = CameraTransform{r.rotationX, r.rotationY,  r.rotationZ,          r.scale,
                                               r.translateX, r.translateY, r.perspectiveDistance};
            region.easing = fromRaw<CameraEasing>(r.easing).value_or(CameraEasing::easeInOut);
            regions.push_back(region);
        }
        DocumentRestore::set(s.cameraRegions, std::move(regions));
    }

    auto mark = [](const std::optional<double>& value) -> std::optional<double> {
        return value && *value >= 0 ? value : std::nullopt;
    };
    DocumentRestore::set(s.markIn, mark(p.markIn));
    DocumentRestore::set(s.markOut, mark(p.markOut));

    if (p.cutRegions)
        DocumentRestore::set(s.cutRegions, normalizedCuts(*p.cutRegions, s.duration() > 0 ? s.duration() : p.duration));
    if (p.speed)
        DocumentRestore::set(s.speed, TimeMap::offeredSpeed(*p.speed));

    if (p.timelineItems) {
        std::vector<std::shared_ptr<TimelineItem>> items;
        int lanes = s.overlayTrackCount();
        for (const TimelineItemSnap& record : *p.timelineItems) {
            if (record.startTime < 0 || record.duration < 0)
                continue;
            auto item = makeTimelineItem(record);
            markOfflineMedia(p, *item);
            lanes = std::max(lanes, item->trackIndex() + 1);
            items.push_back(std::move(item));
        }
        DocumentRestore::set(s.timelineItems, std::move(items));
        DocumentRestore::set(s.overlayTrackCount, lanes);
    }
    if (p.timelineMarkers) {
        std::vector<TimelineMarker> markers;
        for (const TimelineMarkerSnap& record : *p.timelineMarkers) {
            if (record.time < 0)
                continue;
            TimelineMarker marker;
            marker.time = record.time;
            marker.label = record.label;
            marker.color = record.color.color();
            markers.push_back(std::move(marker));
        }
        DocumentRestore::set(s.timelineMarkers, std::move(markers));
    }
    if (p.mediaLibrary) {
        std::vector<std::shared_ptr<MediaLibraryItem>> library;
        for (const MediaLibraryItemSnap& record : *p.mediaLibrary) {
            if (record.urlPath.isEmpty())
                continue; // an entry without a file
            const QUrl url = QUrl::fromLocalFile(record.urlPath);
            const auto kind = fromRaw<MediaLibraryKind>(record.kind)
                                  .value_or(mediaLibraryKindForFileURL(url).value_or(MediaLibraryKind::image));
            auto entry = MediaLibraryItem::create(record.id, url, kind, record.name, std::max(0.0, record.duration));
            // A missing file stays in the library as it was stored; loading it would zero its length.
            entry->isOffline = isOfflineMedia(p, record.urlPath);
            if (!entry->isOffline())
                entry->loadDetails();
            library.push_back(std::move(entry));
        }
        DocumentRestore::set(s.mediaLibrary, std::move(library));
    }
    if (p.speedSegments) {
        std::vector<SpeedSegment> segments;
        for (const SpeedSegmentSnap& record : *p.speedSegments) {
            if (!validSpan(record.startTime, record.endTime))
                continue;
            SpeedSegment segment;
            if (record.id)
                segment.id = *record.id;
            segment.startTime = record.startTime;
            segment.endTime = record.endTime;
            segment.speed = TimeMap::offeredSpeed(record.speed);
            segment.easeIn = record.easeIn;
            segment.easeOut = record.easeOut;
            segments.push_back(segment);
        }
        DocumentRestore::set(s.speedSegments, std::move(segments));
    }
    if (p.webcamFullscreenRegions && !s.cameras().empty())
        DocumentRestore::modify(s.cameras, [&](std::vector<CameraTrack>& tracks) {
            tracks[0].fullscreenRegions = validRegions(*p.webcamFullscreenRegions);
        });

    if (p.videoClips && !p.videoClips->empty()) {
        std::vector<VideoClip> clips;
        for (const VideoClipSnap& record : *p.videoClips) {
            // A clip without a file is dropped; a missing or refused one is kept offline.
            if (record.sourceURLPath.isEmpty() || record.sourceStartTime < 0 || !(record.sourceDuration > 0))
                continue;
            VideoClip clip;
            clip.sourceURL = QUrl::fromLocalFile(record.sourceURLPath);
            clip.sourceStartTime = record.sourceStartTime;
            clip.sourceDuration = record.sourceDuration;
            clip.sourceTotalDuration = record.sourceStartTime + record.sourceDuration;
            clip.label = record.label;
            clip.isOffline = isOfflineMedia(p, record.sourceURLPath);
            clips.push_back(std::move(clip));
        }
        if (!clips.empty()) {
            DocumentRestore::set(s.videoClips, std::move(clips));
            s.scheduleCompositionRebuild();
        }
    }
}

} // namespace kelvara

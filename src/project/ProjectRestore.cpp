#include "project/ProjectRestore.h"

#include "editor/EditorState.h"
#include "editor/MediaLibraryItem.h"
#include "editor/TimeMap.h"
#include "project/ProjectSnapshot.h"
#include "project/TimelineItemConversion.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara {

namespace {

QUrl urlOf(const QString& path)
{
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

template <StringRawEnum E>
void assignParsed(Property<E>& property, const QString& raw)
{
    if (auto value = fromRaw<E>(raw))
        property = *value;
}

bool isReadableFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isReadable();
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
        state.cursorEvents.modify([&](auto& events) { std::erase_if(events, outside); });
    if (std::any_of(state.keyPressEvents().begin(), state.keyPressEvents().end(), outside))
        state.keyPressEvents.modify([&](auto& events) { std::erase_if(events, outside); });
}

void ensureTwoCameraSlots(EditorState& state)
{
    if (state.cameras().size() >= 2)
        return;
    state.cameras.modify([](std::vector<CameraTrack>& tracks) {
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

    if (const auto& c = p.canvas) {
        s.padding = c->padding;
        s.cornerRadius = c->cornerRadius;
        s.shadowRadius = c->shadowRadius;
        s.shadowOpacity = c->shadowOpacity;
        s.insetPadding = c->insetPadding;
    }
    if (const auto& b = p.background) {
        assignParsed(s.backgroundType, b->type);
        assignParsed(s.backgroundStyle, b->style);
        assignParsed(s.wallpaperPreset, b->wallpaperPreset);
        s.backgroundBlur = b->blur;
        s.gradientColor1 = b->gradientColor1.color();
        s.gradientColor2 = b->gradientColor2.color();
        s.solidColor = b->solidColor.color();
        if (b->imageURLPath)
            s.backgroundImageURL = std::optional<QUrl>(urlOf(*b->imageURLPath));
        if (b->systemWallpaperPath && isReadableFile(*b->systemWallpaperPath))
            s.systemWallpaperURL = std::optional<QUrl>(QUrl::fromLocalFile(*b->systemWallpaperPath));
        else
            s.systemWallpaperURL = std::optional<QUrl>();
    }
    if (const auto& c = p.cursor) {
        s.cursorEnabled = c->enabled;
        s.cursorSize = c->size;
        s.cursorSmoothing = c->smoothing;
        s.cursorHighlight = c->highlight;
        s.cursorHighlightColor = c->highlightColor.color();
        s.clickAnimation = c->clickAnimation;
        s.cursorPressEffect = c->pressEffect;
        s.autoHideCursor = c->autoHide;
    }
    if (p.webcam)
        applyWebcamSettingsSnap(*p.webcam, 0, s);
    if (p.webcam2)
        applyWebcamSettingsSnap(*p.webcam2, 1, s);
    if (p.webcam2FullscreenRegions) {
        auto regions = validRegions(*p.webcam2FullscreenRegions);
        s.cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[1].fullscreenRegions = std::move(regions); });
    }
    if (const auto& z = p.zoom) {
        s.autoZoom = z->autoZoom;
        s.zoomLevel = z->zoomLevel;
        s.zoomAnimated = z->zoomAnimated;
        s.glideEnabled = z->glideEnabled;
        s.glideSpeed = z->glideSpeed;
    }
    if (const auto& a = p.audio) {
        s.systemAudioVolume = a->systemVolume;
        s.micVolume = a->micVolume;
        // autoAudioEnhance first: its switch-on may be overridden by the document's own flags.
        if (a->autoAudioEnhance)
            s.autoAudioEnhance = *a->autoAudioEnhance;
        s.noiseReduction = a->noiseReduction;
        if (a->volumeNormalization)
            s.volumeNormalization = *a->volumeNormalization;
        if (a->voiceClarity)
            s.voiceClarity = *a->voiceClarity;
        if (a->micWasCapturedWithVoiceIsolation)
            s.micWasCapturedWithVoiceIsolation = *a->micWasCapturedWithVoiceIsolation;
        s.clickSoundEnabled = a->clickSoundEnabled;
        if (a->clickSoundID)
            s.clickSoundID = *a->clickSoundID;
        if (a->clickSoundVolume)
            s.clickSoundVolume = *a->clickSoundVolume;
        if (a->keyboardSoundEnabled)
            s.keyboardSoundEnabled = *a->keyboardSoundEnabled;
        if (a->keyboardSoundKitID)
            s.keyboardSoundKitID = normalizedKeyboardKitID(*a->keyboardSoundKitID);
        else if (a->keyboardSoundID)
            s.keyboardSoundKitID = normalizedKeyboardKitID(*a->keyboardSoundID);
        if (a->keyboardSoundVolume)
            s.keyboardSoundVolume = *a->keyboardSoundVolume;
        if (a->zoomSoundEnabled)
            s.zoomSoundEnabled = *a->zoomSoundEnabled;
        if (a->zoomSoundID)
            s.zoomSoundID = *a->zoomSoundID;
        if (a->zoomSoundVolume)
            s.zoomSoundVolume = *a->zoomSoundVolume;
    }
    if (const auto& e = p.exportSettings) {
        assignParsed(s.exportFormat, e->format);
        assignParsed(s.exportQuality, e->quality);
        assignParsed(s.aspectRatio, e->aspectRatio);
    }
    if (const auto& d = p.deviceFrame) {
        assignParsed(s.deviceFrame, d->frame);
        s.showReflection = d->showReflection;
    }
    if (const auto& c = p.camera) {
        s.cameraTransform = CameraTransform{c->rotationX, c->rotationY, c->rotationZ, c->scale,
                                            c->translateX, c->translateY, c->perspectiveDistance};
    }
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
        s.cameraRegions = std::move(regions);
    }

    auto mark = [](const std::optional<double>& value) -> std::optional<double> {
        return value && *value >= 0 ? value : std::nullopt;
    };
    s.markIn = mark(p.markIn);
    s.markOut = mark(p.markOut);

    if (p.cutRegions)
        s.cutRegions = normalizedCuts(*p.cutRegions, s.duration() > 0 ? s.duration() : p.duration);
    if (p.speed)
        s.speed = TimeMap::offeredSpeed(*p.speed);

    if (p.timelineItems) {
        std::vector<std::shared_ptr<TimelineItem>> items;
        int lanes = s.overlayTrackCount();
        for (const TimelineItemSnap& record : *p.timelineItems) {
            if (record.startTime < 0 || record.duration < 0)
                continue;
            auto item = makeTimelineItem(record);
            lanes = std::max(lanes, item->trackIndex() + 1);
            items.push_back(std::move(item));
        }
        s.timelineItems = std::move(items);
        s.overlayTrackCount = lanes;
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
        s.timelineMarkers = std::move(markers);
    }
    if (p.mediaLibrary) {
        std::vector<std::shared_ptr<MediaLibraryItem>> library;
        for (const MediaLibraryItemSnap& record : *p.mediaLibrary) {
            if (record.urlPath.isEmpty())
                continue; // refused when the project opened
            const QUrl url = QUrl::fromLocalFile(record.urlPath);
            const auto kind = fromRaw<MediaLibraryKind>(record.kind)
                                  .value_or(mediaLibraryKindForFileURL(url).value_or(MediaLibraryKind::image));
            auto entry = MediaLibraryItem::create(record.id, url, kind, record.name, std::max(0.0, record.duration));
            // A missing file stays in the library as it was stored; loading it would zero its length.
            entry->isOffline = !isReadableFile(record.urlPath);
            if (!entry->isOffline())
                entry->loadDetails();
            library.push_back(std::move(entry));
        }
        s.mediaLibrary = std::move(library);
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
        s.speedSegments = std::move(segments);
    }
    if (p.webcamFullscreenRegions)
        s.setWebcamFullscreenRegions(validRegions(*p.webcamFullscreenRegions));

    if (p.videoClips && !p.videoClips->empty()) {
        std::vector<VideoClip> clips;
        for (const VideoClipSnap& record : *p.videoClips) {
            // An empty path was refused when the project opened; a missing file is kept offline.
            if (record.sourceURLPath.isEmpty() || record.sourceStartTime < 0 || !(record.sourceDuration > 0))
                continue;
            VideoClip clip;
            clip.sourceURL = QUrl::fromLocalFile(record.sourceURLPath);
            clip.sourceStartTime = record.sourceStartTime;
            clip.sourceDuration = record.sourceDuration;
            clip.sourceTotalDuration = record.sourceStartTime + record.sourceDuration;
            clip.label = record.label;
            clip.isOffline = !isReadableFile(record.sourceURLPath);
            clips.push_back(std::move(clip));
        }
        if (!clips.empty()) {
            s.videoClips = std::move(clips);
            s.scheduleCompositionRebuild();
        }
    }
}

} // namespace kelvara

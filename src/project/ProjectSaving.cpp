#include "project/ProjectSaving.h"

#include "core/MainThread.h"
#include "editor/EditorState.h"
#include "editor/MediaLibraryItem.h"
#include "platform/system/AtomicFile.h"
#include "project/MediaPaths.h"
#include "project/ProjectFolder.h"
#include "project/TimelineItemConversion.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

namespace kelvara {

namespace {

const CameraTrack& slotOrDefault(const std::vector<CameraTrack>& cameras, std::size_t index)
{
    static const CameraTrack fallback;
    return index < cameras.size() ? cameras[index] : fallback;
}

} // namespace

ProjectSnapshot makeProjectSnapshot(const QString& name, const EditorState& s)
{
    ProjectSnapshot p;
    p.version = ProjectSnapshot::currentVersion;
    p.name = name;
    p.savedAt = QDateTime::currentDateTimeUtc();
    p.screenWidth = s.screenWidth();
    p.screenHeight = s.screenHeight();
    p.duration = s.duration();
    p.hasSystemAudio = s.sourceSystemAudioTrackIndex().has_value();
    p.hasMicrophone = s.sourceMicrophoneTrackIndex().has_value();
    p.cursorEvents = s.cursorEvents();
    p.zoomRegions = s.zoomRegions();

    const CameraTrack& first = slotOrDefault(s.cameras(), 0);
    const CameraTrack& second = slotOrDefault(s.cameras(), 1);
    if (!first.fullscreenRegions.empty())
        p.webcamFullscreenRegions = first.fullscreenRegions;
    if (!s.keyPressEvents().empty())
        p.keyPressEvents = s.keyPressEvents();

    std::vector<VideoClipSnap> clips;
    for (const VideoClip& clip : s.videoClips())
        clips.push_back(VideoClipSnap{storedPathOf(clip.sourceURL), clip.sourceStartTime, clip.sourceDuration, clip.label});
    p.videoClips = std::move(clips);

    std::vector<CutRegionSnap> cuts;
    for (const auto& [start, end] : s.cutRegions())
        cuts.push_back(CutRegionSnap{start, end});
    p.cutRegions = std::move(cuts);

    std::vector<SpeedSegmentSnap> speeds;
    for (const SpeedSegment& segment : s.speedSegments())
        speeds.push_back(
            SpeedSegmentSnap{segment.id, segment.startTime, segment.endTime, segment.speed, segment.easeIn, segment.easeOut});
    p.speedSegments = std::move(speeds);

    std::vector<TimelineItemSnap> items;
    for (const auto& item : s.timelineItems())
        if (item)
            items.push_back(makeTimelineItemSnap(*item));
    p.timelineItems = std::move(items);

    std::vector<TimelineMarkerSnap> markers;
    for (const TimelineMarker& marker : s.timelineMarkers())
        markers.push_back(TimelineMarkerSnap{marker.time, marker.label, CodableColor::fromColor(marker.color)});
    p.timelineMarkers = std::move(markers);

    if (!s.mediaLibrary().empty()) {
        std::vector<MediaLibraryItemSnap> library;
        for (const auto& entry : s.mediaLibrary())
            if (entry)
                library.push_back(MediaLibraryItemSnap{entry->id, storedPathOf(entry->url()), toRawString(entry->kind()),
                                                       entry->name(), entry->duration()});
        p.mediaLibrary = std::move(library);
    }

    p.markIn = s.markIn();
    p.markOut = s.markOut();
    p.speed = s.speed();
    p.canvas = makeSettingsSnap<CanvasSettingsSnap>(s);
    p.background = makeSettingsSnap<BackgroundSettingsSnap>(s);
    p.cursor = makeSettingsSnap<CursorSettingsSnap>(s);
    p.webcam = makeWebcamSettingsSnap(first);
    p.webcam2 = makeWebcamSettingsSnap(second);
    if (!second.fullscreenRegions.empty())
        p.webcam2FullscreenRegions = second.fullscreenRegions;
    p.zoom = makeSettingsSnap<ZoomSettingsSnap>(s);
    p.audio = makeSettingsSnap<AudioSettingsSnap>(s);
    p.exportSettings = makeSettingsSnap<ExportSettingsSnap>(s);
    p.deviceFrame = makeSettingsSnap<DeviceFrameSettingsSnap>(s);
    p.camera = s.cameraTransform();

    if (!s.cameraRegions().empty()) {
        std::vector<CameraRegionSnap> regions;
        for (const CameraRegion& r : s.cameraRegions()) {
            regions.push_back(CameraRegionSnap{r.id, r.startTime, r.camInTime, r.camOutTime, r.endTime,
                                               r.transform.rotationX, r.transform.rotationY, r.transform.rotationZ,
                                               r.transform.scale, r.transform.translateX, r.transform.translateY,
                                               r.transform.perspectiveDistance, toRawString(r.easing)});
        }
        p.cameraRegions = std::move(regions);
    }
    return p;
}

void relativizeProjectMediaPaths(ProjectSnapshot& snapshot, const QUrl& folderURL)
{
    QString prefix = folderURL.toLocalFile();
    if (prefix.isEmpty())
        return;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    // Cut by code units: the text is known to start with the prefix, and a combining mark right
    // after its "/" would make a cut by user-perceived characters take the mark along.
    auto relativize = [&](QString& path) {
        if (path.startsWith(prefix))
            path = QStringLiteral("./") + path.mid(prefix.size());
    };
    if (snapshot.videoClips)
        for (VideoClipSnap& clip : *snapshot.videoClips)
            relativize(clip.sourceURLPath);
    if (snapshot.timelineItems) {
        for (TimelineItemSnap& item : *snapshot.timelineItems) {
            if (item.image)
                relativize(item.image->urlPath);
            if (item.video)
                relativize(item.video->urlPath);
            if (item.audio)
                relativize(item.audio->urlPath);
        }
    }
    if (snapshot.mediaLibrary)
        for (MediaLibraryItemSnap& entry : *snapshot.mediaLibrary)
            relativize(entry.urlPath);
    if (snapshot.background && snapshot.background->imageURLPath)
        relativize(*snapshot.background->imageURLPath);
}

Status writeProjectDocument(ProjectSnapshot snapshot, const QString& targetPath)
{
    const Result<QByteArray> bytes = encodeProjectDocument(std::move(snapshot));
    if (!bytes)
        return Error(bytes.error().kind, QStringLiteral("The project could not be saved: %1").arg(bytes.error().message));
    // A folder that was moved or deleted meanwhile is not made again.
    const QString folder = QFileInfo(targetPath).absolutePath();
    if (!QFileInfo(folder).isDir())
        return Error(QStringLiteral("The project could not be saved: the folder %1 no longer exists").arg(folder));
    if (Status written = writeFileAtomically(targetPath, *bytes); !written)
        return Error(written.error().kind, QStringLiteral("The project could not be saved: %1").arg(written.error().message));
    return ok();
}

void saveProject(const Project& project, const EditorState& state, SaveCompletion completion)
{
    ProjectSnapshot snapshot = makeProjectSnapshot(project.name, state);
    relativizeProjectMediaPaths(snapshot, project.folderURL);
    ProjectDocumentWriter::shared().write(project.documentPath(), std::move(snapshot), std::move(completion));
}

ProjectDocumentWriter& ProjectDocumentWriter::shared()
{
    static ProjectDocumentWriter writer;
    return writer;
}

void ProjectDocumentWriter::write(const QString& requestedPath, ProjectSnapshot snapshot, SaveCompletion completion)
{
    // One queue per document, however its folder is spelled ("a//b", a linked folder).
    const QFileInfo requested(requestedPath);
    const QString folder = requested.absoluteDir().canonicalPath();
    const QString targetPath = folder.isEmpty() ? QDir::cleanPath(requested.absoluteFilePath())
                                                : folder + QLatin1Char('/') + requested.fileName();
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        Queue& queue = m_queues[targetPath];
        if (queue.pending) {
            // A newer snapshot replaces the one still waiting; both callers hear of its write.
            queue.pending->snapshot = std::move(snapshot);
        } else {
            queue.pending = Pending{std::move(snapshot), {}};
        }
        if (completion)
            queue.pending->completions.push_back(std::move(completion));
        if (!queue.running) {
            queue.running = true;
            start = true;
        }
    }
    if (start)
        backgroundThreadPool().start([this, targetPath] { drain(targetPath); });
}

void ProjectDocumentWriter::drain(const QString& targetPath)
{
    for (;;) {
        Pending job;
        {
            std::lock_guard lock(m_mutex);
            Queue& queue = m_queues[targetPath];
            if (!queue.pending) {
                m_queues.erase(targetPath);
                m_idle.notify_all();
                return;
            }
            job = std::move(*queue.pending);
            queue.pending.reset();
        }
        const Status status = writeProjectDocument(std::move(job.snapshot), targetPath);
        for (auto& completion : job.completions)
            postToMainThread([completion = std::move(completion), status] { completion(status); });
    }
}

void ProjectDocumentWriter::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queues.empty(); });
}

} // namespace kelvara

// The timeline's region tracks under the clip track: zoom regions at several levels and one very
// short, camera moves from presets, webcam full-screen moments and overlay items on three lanes.

#include "app/screenshots/ShotSupport.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "model/CameraPreset.h"
#include "model/TimelineItem.h"
#include "model/TimelineItemWrite.h"
#include "ui/editor/EditorWindow.h"
#include "ui/timeline/TimelineView.h"

namespace kelvara::shots {
namespace {

bool regionTracksPage(const ShotContext& context)
{
    DemoEditor demo(context);
    EditorWindow* editor = demo.window();
    if (!editor || !editor->timelineView())
        return false;
    settle(editor);
    EditorState& state = *editor->state();
    auto* timeline = editor->timelineView();
    if (state.duration() <= 0)
        PlaybackRuntime::set(state.duration, 600);
    const double D = state.duration();
    if (state.videoClips().empty()) {
        VideoClip clip;
        clip.sourceURL = state.recordingURL().value_or(QUrl());
        clip.sourceDuration = clip.sourceTotalDuration = D;
        clip.label = QStringLiteral("Walkthrough");
        DocumentRestore::set(state.videoClips, std::vector<VideoClip>{clip});
    }

    // Regions spread over the recording, from a gentle 1.5× to a deep 6×, one very short.
    std::vector<ZoomRegion> regions;
    const std::pair<double, double> spans[] = {{0.05, 1.5}, {0.2, 2.0}, {0.38, 3.0}, {0.55, 6.0}, {0.7, 2.5}, {0.9, 4.0}};
    for (const auto& [at, level] : spans) {
        ZoomRegion r;
        r.startTime = D * at;
        r.endTime = r.startTime + (level == 3.0 ? D * 0.003 : D * 0.08);
        r.zoomInTime = r.startTime + 0.3;
        r.zoomOutTime = r.endTime - 0.3;
        r.zoomLevel = level;
        regions.push_back(r);
    }
    DocumentRestore::set(state.zoomRegions, regions);
    std::vector<CameraRegion> moves;
    for (const auto& [at, preset] : {std::pair{0.12, CameraPreset::cinematic}, std::pair{0.45, CameraPreset::straight},
                                     std::pair{0.78, CameraPreset::showcase}}) {
        CameraRegion r;
        r.startTime = D * at;
        r.endTime = r.startTime + D * 0.12;
        r.camInTime = r.startTime + 0.6;
        r.camOutTime = r.endTime - 0.6;
        r.transform = transform(preset);
        r.easing = CameraEasing::easeInOut;
        moves.push_back(r);
    }
    DocumentRestore::set(state.cameraRegions, moves);
    state.selectZoomRegion(1);
    PlaybackRuntime::set(state.currentTime, D * 0.62);
    timeline->refreshNow();
    settle(editor);
    bool ok = save(context, timeline->grab(), QStringLiteral("region-tracks.png"));

    // The webcam's full-screen moments and items of every kind on three overlay lanes, one of them
    // selected and one hovered; the whole canvas, below the part the window shows.
    if (!state.cameras().empty()) {
        DocumentRestore::modify(state.cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].url = QUrl::fromLocalFile(context.home + QStringLiteral("/camera.mp4")); });
        state.setCameraLook(0, &CameraTrack::enabled, true);
        std::vector<WebcamFullscreenRegion> moments;
        for (const auto& [at, length] : {std::pair{0.08, 0.1}, std::pair{0.5, 0.06}, std::pair{0.8, 0.004}}) {
            WebcamFullscreenRegion m;
            m.id = QUuid::createUuid();
            m.startTime = D * at;
            m.endTime = m.startTime + D * length;
            m.expandTime = m.startTime + 0.5;
            m.collapseTime = m.endTime - 0.5;
            moments.push_back(m);
        }
        DocumentRestore::modify(state.cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = moments; });
        state.selectWebcamFullscreenRegion(0, 1);
    }
    DocumentRestore::set(state.overlayTrackCount, 3);
    std::vector<std::shared_ptr<TimelineItem>> items;
    const struct {
        TimelineItemType type;
        double at, length;
        int lane;
        const char* label;
    } placed[] = {
        {TimelineItemType::textOverlay, 0.02, 0.15, 0, "Welcome"},
        {TimelineItemType::imageOverlay, 0.22, 0.1, 0, "Logo"},
        {TimelineItemType::blurRegion, 0.4, 0.12, 0, "Email address"},
        {TimelineItemType::transition, 0.7, 0.03, 0, "Fade"},
        {TimelineItemType::videoOverlay, 0.1, 0.2, 1, "Product clip"},
        {TimelineItemType::focusRegion, 0.45, 0.08, 1, "Spotlight"},
        {TimelineItemType::annotation, 0.62, 0.1, 1, "Arrow"},
        {TimelineItemType::audioClip, 0.05, 0.35, 2, "Soundtrack"},
        {TimelineItemType::annotation, 0.5, 0.004, 2, "Note"},
    };
    for (const auto& p : placed) {
        auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), p.type, D * p.at, D * p.length, p.lane);
        TimelineItemWrite::set(item->label, QString::fromUtf8(p.label));
        if (p.type == TimelineItemType::annotation && p.length > 0.01) {
            AnnotationData arrow;
            arrow.shape = AnnotationShape::arrow;
            TimelineItemWrite::set(item->annotation, arrow);
        }
        items.push_back(item);
    }
    DocumentRestore::set(state.timelineItems, items);
    state.selectItem(items[4]->id());
    timeline->refreshNow();
    settle(editor);
    ok &= save(context, timeline->canvas()->grab(), QStringLiteral("region-tracks-overlays.png"));
    DocumentRestore::set(state.timelineItems, std::vector<std::shared_ptr<TimelineItem>>{});
    DocumentRestore::set(state.overlayTrackCount, 1);
    DocumentRestore::modify(state.cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = {}; });

    DocumentRestore::set(state.zoomRegions, std::vector<ZoomRegion>{});
    DocumentRestore::set(state.cameraRegions, std::vector<CameraRegion>{});
    timeline->refreshNow();
    settle(editor);
    ok &= save(context, timeline->grab(), QStringLiteral("region-tracks-empty.png"));

    demo.close();
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("region-tracks", regionTracksPage);

} // namespace kelvara::shots

// The timeline's zoom-region and camera-region tracks under the clip track: zoom regions at
// several levels and one very short, camera moves from presets, one of each selected.

#include "app/screenshots/ShotSupport.h"

#include "editor/EditorState.h"
#include "model/CameraPreset.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/timeline/TimelineView.h"

namespace kelvara::shots {
namespace {

bool regionTracksPage(const ShotContext& context)
{
    EditorWindowController controller(EditorPrompts::alerts());
    controller.openProject(makeDemoProject(context.home));
    EditorWindow* editor = controller.window();
    if (!editor || !editor->timelineView())
        return false;
    settle(editor);
    EditorState& state = *editor->state();
    auto* timeline = editor->timelineView();
    if (state.duration() <= 0)
        state.duration = 600;
    const double D = state.duration();
    if (state.videoClips().empty()) {
        VideoClip clip;
        clip.sourceURL = state.recordingURL().value_or(QUrl());
        clip.sourceDuration = clip.sourceTotalDuration = D;
        clip.label = QStringLiteral("Walkthrough");
        state.videoClips = std::vector<VideoClip>{clip};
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
    state.zoomRegions = regions;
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
    state.cameraRegions = moves;
    state.selectedCameraRegionID = moves[0].id;
    state.selectedZoomIndex = 1;
    state.currentTime = D * 0.62;
    timeline->refreshNow();
    settle(editor);
    bool ok = save(context, timeline->grab(), QStringLiteral("region-tracks.png"));

    state.zoomRegions = std::vector<ZoomRegion>{};
    state.cameraRegions = std::vector<CameraRegion>{};
    timeline->refreshNow();
    settle(editor);
    ok &= save(context, timeline->grab(), QStringLiteral("region-tracks-empty.png"));

    controller.requestClose();
    settle(nullptr);
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("region-tracks", regionTracksPage);

} // namespace kelvara::shots

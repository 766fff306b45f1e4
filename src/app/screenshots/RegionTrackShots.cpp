// The timeline's zoom-region track beside the clip track: regions at several levels, one selected,
// one hovered with its handles and delete button.

#include "app/screenshots/ShotSupport.h"

#include "editor/EditorState.h"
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
    state.selectedZoomIndex = 1;
    state.currentTime = D * 0.62;
    timeline->refreshNow();
    settle(editor);
    bool ok = save(context, timeline->grab(), QStringLiteral("region-tracks.png"));

    state.zoomRegions = std::vector<ZoomRegion>{};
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

// The editor's timeline with three clips, a cut, a 2× range, markers, In and Out flags and two
// audio rows, at two zoom levels.

#include "app/screenshots/ShotSupport.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "ui/editor/EditorWindow.h"
#include "ui/timeline/TimelineView.h"

#include <QScrollArea>
#include <QScrollBar>

namespace kelvara::shots {
namespace {

bool timelinePage(const ShotContext& context)
{
    DemoEditor demo(context);
    EditorWindow* editor = demo.window();
    if (!editor || !editor->timelineView())
        return false;
    settle(editor);
    EditorState& state = *editor->state();
    auto* timeline = editor->timelineView();

    // Three clips of the recording, then the edits a user makes.
    std::vector<VideoClip> clips = state.videoClips();
    VideoClip base;
    if (!clips.empty()) {
        base = clips.front();
    } else {
        base.sourceURL = state.recordingURL().value_or(QUrl());
        base.sourceDuration = base.sourceTotalDuration = 600;
    }
    if (state.duration() <= 0)
        PlaybackRuntime::set(state.duration, base.sourceDuration);
    const double third = base.sourceDuration / 3;
    clips.clear();
    const char* labels[] = {"Intro", "Walkthrough", "Wrap-up"};
    for (int i = 0; i < 3; ++i) {
        VideoClip clip = base;
        clip.id = QUuid::createUuid();
        clip.sourceStartTime = i * third;
        clip.sourceDuration = third;
        clip.label = QString::fromLatin1(labels[i]);
        clips.push_back(clip);
    }
    DocumentRestore::set(state.videoClips, clips);
    DocumentRestore::set(state.cutRegions, {{third * 0.4, third * 0.55}});
    DocumentRestore::set(state.speedSegments, {SpeedSegment{QUuid::createUuid(), third * 1.3, third * 1.7, 2.0, true, true}});
    DocumentRestore::set(state.timelineMarkers, {TimelineMarker{QUuid::createUuid(), 60, QStringLiteral("Marker 1"), QColor(255, 204, 0)},
                             TimelineMarker{QUuid::createUuid(), 300, QStringLiteral("Marker 2"), QColor(90, 200, 250)}});
    DocumentRestore::set(state.markIn, 340.0);
    DocumentRestore::set(state.markOut, 420.0);
    PlaybackRuntime::set(state.currentTime, 150.0);
    DocumentRestore::set(state.sourceSystemAudioTrackIndex, 1);
    DocumentRestore::set(state.sourceMicrophoneTrackIndex, 2);
    DocumentRestore::set(state.micVolume, 0.6);
    timeline->viewState().showAudioTrack = true;
    state.selectClip(clips[1].id);
    timeline->refreshNow();
    settle(editor);

    bool ok = save(context, timeline->grab(), QStringLiteral("timeline-fit.png"));
    ok &= save(context, editor->grab(), QStringLiteral("timeline-in-editor.png"));
    state.setTimelineScale(2.5);
    timeline->refreshNow();
    settle(editor);
    timeline->scrollArea()->horizontalScrollBar()->setValue(timeline->scrollArea()->horizontalScrollBar()->maximum() / 3);
    settle(editor);
    ok &= save(context, timeline->grab(), QStringLiteral("timeline-zoomed.png"));

    demo.close();
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("timeline", timelinePage);

} // namespace kelvara::shots

#pragma once

// What the timeline tests build on: an edit of one 60-second screen recording, items added to its
// overlay lanes, and the view's tracks found by their kind.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItem.h"
#include "model/TimelineItemWrite.h"
#include "ui/timeline/CameraRegionTrack.h"
#include "ui/timeline/TimelineView.h"

#include <QUrl>
#include <QUuid>

#include <memory>
#include <stdexcept>

namespace kelvara::test {

// A model whose edit is one 60-second screen recording.
inline std::shared_ptr<EditorState> sixtySecondEdit()
{
    auto state = EditorState::create();
    PlaybackRuntime::set(state->duration, 60);
    VideoClip clip;
    clip.sourceURL = QUrl::fromLocalFile(QStringLiteral("/recordings/screen.mp4"));
    clip.sourceDuration = 60;
    clip.sourceTotalDuration = 60;
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip});
    return state;
}

// An item of `type` on overlay lane `lane`, added to the edit.
inline std::shared_ptr<TimelineItem> addOverlayItem(EditorState& state, TimelineItemType type, double start, double length,
                                                    int lane, const QString& label)
{
    auto made = std::make_shared<TimelineItem>(QUuid::createUuid(), type, start, length, lane);
    TimelineItemWrite::set(made->label, label);
    DocumentRestore::modify(state.timelineItems, [&](auto& list) { list.push_back(made); });
    return made;
}

// The view's track of kind `Track`.
template <class Track>
Track& trackOf(const timeline::TimelineView& view)
{
    for (timeline::TimelineTrack* t : view.canvas()->tracks())
        if (auto* found = dynamic_cast<Track*>(t))
            return *found;
    throw std::logic_error("no such track");
}

// The view's track of the camera regions `kind` lists.
inline timeline::CameraRegionTrack& cameraRegionTrackOf(const timeline::TimelineView& view, const timeline::CameraRegionKind& kind)
{
    for (timeline::TimelineTrack* t : view.canvas()->tracks())
        if (auto* found = dynamic_cast<timeline::CameraRegionTrack*>(t); found && &found->kind() == &kind)
            return *found;
    throw std::logic_error("no such track");
}

// The top of a track in the canvas; -1 while it is not shown.
inline double trackTopOf(const timeline::TimelineView& view, const timeline::TimelineTrack& track)
{
    for (const auto& [t, top] : view.canvas()->layout())
        if (t == &track)
            return top;
    return -1;
}
template <class Track>
double trackTopOf(const timeline::TimelineView& view)
{
    return trackTopOf(view, trackOf<Track>(view));
}

} // namespace kelvara::test

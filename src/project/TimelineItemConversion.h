#pragma once

// Timeline items and webcam slots to their document records and back. Unknown enumeration strings
// fall back per field; nothing here fails.

#include "model/CameraTrack.h"
#include "model/TimelineItem.h"
#include "project/ProjectSnapshot.h"

#include <memory>

namespace kelvara {

class EditorState;

// Items are restored on at most this many overlay lanes; a stored lane beyond it lands on the last.
inline constexpr int kMaximumOverlayLanes = 100;

TimelineItemSnap makeTimelineItemSnap(const TimelineItem& item);
TextOverlaySnap makeTextOverlaySnap(const TextOverlayData& text);
WebcamSettingsSnap makeWebcamSettingsSnap(const CameraTrack& track);

// A new item with the record's id, kind, times, lane, flags and every payload present.
std::shared_ptr<TimelineItem> makeTimelineItem(const TimelineItemSnap& snap);

// Writes the record into slot 0 or 1 of the editor's cameras, field by field (each assignment is
// one change of `cameras`); absent optional keys and unknown strings leave the slot's value.
void applyWebcamSettingsSnap(const WebcamSettingsSnap& snap, int slot, EditorState& state);

} // namespace kelvara

#pragma once

// Timeline items to their document records and back. Unknown enumeration strings fall back per
// field; nothing here fails.

#include "model/TimelineItem.h"
#include "project/ProjectSnapshot.h"

#include <memory>

namespace kelvara {

class EditorState;

// Items are restored on at most this many overlay lanes; a stored lane beyond it lands on the last.
inline constexpr int kMaximumOverlayLanes = 100;

TimelineItemSnap makeTimelineItemSnap(const TimelineItem& item);
TextOverlaySnap makeTextOverlaySnap(const TextOverlayData& text);

// A new item with the record's id, kind, times, lane, flags and every payload present.
std::shared_ptr<TimelineItem> makeTimelineItem(const TimelineItemSnap& snap);

} // namespace kelvara

#pragma once

// The door through which an item's fields are written: the editor's operations and its undo, the
// document's loading, the items a scan makes before they join the edit, and the fixtures of tests,
// benchmarks and screenshots. Views change an item through the editor's operations: the ui layer
// may not include this header (the include scan checks it).

#include "model/TimelineItem.h"

namespace kelvara {

class TimelineItemWrite : public PropertyDoor<TimelineItemWrite> {
public:
    using PropertyDoor::modify;
    using PropertyDoor::set;
    using PropertyDoor::setSilently;
};

} // namespace kelvara

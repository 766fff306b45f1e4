#pragma once

// The door through which the playback layer writes what the preview is doing (its composition and
// players, the playhead, the clocks, the measured loudness), and through which openings and the
// fixtures of tests, benchmarks and screenshots set it up. Views read these fields and ask for
// playback through the model's and the playback layer's operations: the ui layer may not include
// this header (the include scan checks it).

#include "editor/EditorState.h"

namespace kelvara {

class PlaybackRuntime : public PropertyDoor<PlaybackRuntime> {
public:
    using PropertyDoor::modify;
    using PropertyDoor::set;
    using PropertyDoor::setSilently;
};

} // namespace kelvara

// Built only by the layering tests: a view holds the model's headers but not its doors', and a
// door of its own derived from `PropertyDoor` must not reach the writes. Built with
// THROUGH_THE_DOOR the same writes go through the door's header and compile, so a refusal is the
// door's and not a broken probe.

#include "editor/EditorState.h"
#include "model/TimelineItem.h"

#ifdef THROUGH_THE_DOOR
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItemWrite.h"
#endif

#if PROBE == 1
#define DOOR DocumentRestore
#elif PROBE == 2
#define DOOR PlaybackRuntime
#else
#define DOOR TimelineItemWrite
#endif

namespace kelvara {

#ifdef THROUGH_THE_DOOR
using Opener = DOOR;
#else
struct Opener : PropertyDoor<DOOR> {
    using PropertyDoor<DOOR>::set;
};
#endif

void openTheDoor(EditorState& state, TimelineItem& item)
{
#if PROBE == 1
    Opener::set(state.videoClips, std::vector<VideoClip>{});
    (void)item;
#elif PROBE == 2
    Opener::set(state.isPlaying, true);
    (void)item;
#else
    Opener::set(item.startTime, 1.0);
    (void)state;
#endif
}

} // namespace kelvara

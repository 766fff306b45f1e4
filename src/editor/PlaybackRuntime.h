#pragma once

// The door through which the playback layer writes what the preview is doing (its composition and
// players, the playhead, the clocks, the measured loudness), and through which openings and the
// fixtures of tests, benchmarks and screenshots set it up. Views read these fields and ask for
// playback through the model's and the playback layer's operations: the ui layer may not include
// this header (the include scan checks it).

#include "editor/EditorState.h"

#include <type_traits>
#include <utility>

namespace kelvara {

class PlaybackRuntime {
public:
    template <typename T, Equality E>
    static void set(RuntimeProperty<T, E>& property, std::type_identity_t<T> value)
    {
        property.set(std::move(value));
    }
    template <typename T, Equality E, typename F>
    static void modify(RuntimeProperty<T, E>& property, F&& mutate)
    {
        property.modify(std::forward<F>(mutate));
    }
    template <typename T, Equality E>
    static void setSilently(RuntimeProperty<T, E>& property, std::type_identity_t<T> value)
    {
        property.setSilently(std::move(value));
    }
};

} // namespace kelvara

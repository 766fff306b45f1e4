#pragma once

// The life of one take as a state machine: idle → starting → recording (⇄ paused) → stopping →
// done, and from done (the take handed on) the next take starts as from idle. A start that fails
// goes back to idle, as does a discarded take. Every request to start, stop, pause, resume or
// discard a take goes through `takeAction`, whatever sent it (the bar, a key, a menu, a quit), so
// a stop asked for while the take is starting is kept and carried out once it has begun.
// Pure rules; `RecordingManager` holds the phase.

#include "editor/RecordingStatus.h"

#include <optional>

namespace kelvara {

enum class TakePhase { idle, starting, recording, paused, stopping, done };

enum class TakeRequest {
    start,
    stop,
    // Start when no take is under way, else stop the one that is (the record key, the menu).
    toggle,
    pause,
    resume,
    discard,
    // The application quits: the take under way is stopped and kept.
    quit,
};

enum class TakeAction {
    none,
    start,
    stop,
    pause,
    resume,
    discard,
    // Remembered while the take starts, carried out once it has begun.
    stopOnceStarted,
    discardOnceStarted,
};

// What a request does in a phase.
TakeAction takeAction(TakePhase phase, TakeRequest request);

// What a take that is starting does once it has begun: nothing (it records), stop or discard.
enum class OnceStarted { record, stop, discard };
// A later request adds to an earlier one: a discard wins over a stop, and nothing takes either back.
OnceStarted onceStartedAfter(OnceStarted pending, TakeAction action);

enum class TakeEvent {
    startAsked,    // idle or done → starting
    started,       // starting → recording
    startFailed,   // starting → idle
    paused,        // recording → paused
    resumed,       // paused → recording
    endAsked,      // recording or paused → stopping
    handedOn,      // stopping → done
    discarded,     // stopping → idle
};

// The phase an event leads to; none where the event cannot happen in that phase.
std::optional<TakePhase> phaseAfter(TakePhase phase, TakeEvent event);

// What the bar and the menus see.
RecordingStatus statusOf(TakePhase phase);

// Starting, recording, paused or stopping.
bool isUnderWay(TakePhase phase);

} // namespace kelvara

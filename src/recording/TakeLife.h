#pragma once

// The life of one take as a state machine: idle → starting → recording (⇄ paused) → stopping →
// done, and from done (the take handed on) the next take starts as from idle. A start that fails
// goes back to idle, as does a discarded take. Every request to start, stop, pause, resume or
// discard a take goes through `takeAction`, whatever sent it (the bar, a key, a menu, a quit), so
// a stop asked for while the take is starting is kept and carried out once it has begun.
// The rules are pure functions; `Take` holds one take's state by them, and `RecordingManager`
// carries out what they decide.

#include "core/Result.h"
#include "editor/RecordingStatus.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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

// Why a take ends. The user's stop, discard and quit, and what ends a take without the user: its
// source went away, the disk is nearly full, its writer failed.
enum class TakeEnd { stop, discard, quit, sourceEnded, diskFull, writerFailed };
// The request each reason makes: all but a discard keep what was recorded.
TakeRequest requestFor(TakeEnd why);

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
bool isTakeUnderWay(TakePhase phase);
// Recording or paused: the capture runs and the take can be ended.
bool isTakeRunning(TakePhase phase);

// The state of the take under way, or of the last one, in one place: its phase, the stop or
// discard asked for while it started (and who waits for that), the quits waiting for it to end,
// and what the user is told at its end (a writer failure, a reason it was stopped for). Only the
// rules above move it on.
class Take {
public:
    using Done = std::function<void()>;
    using QuitWaiter = std::function<void(Status)>;

    TakePhase phase() const { return m_phase; }
    RecordingStatus status() const { return statusOf(m_phase); }
    bool isUnderWay() const { return isTakeUnderWay(m_phase); }
    bool isRunning() const { return isTakeRunning(m_phase); }
    // What `request` does now.
    TakeAction actionFor(TakeRequest request) const { return takeAction(m_phase, request); }
    // Moves on by `event` where the rules allow it; whether it did.
    bool advance(TakeEvent event);

    // Counts the takes that began: a late answer compares the number it was given.
    std::uint64_t number() const { return m_number; }
    std::uint64_t begin() { return ++m_number; }

    // A new start: nothing asked for it yet, nothing to say at its end.
    void startAfresh();
    // A stop or discard asked for while the take starts; `done` runs once it has been carried out.
    void askOnceStarted(TakeAction action, Done done);
    OnceStarted onceStarted() const { return m_onceStarted; }
    // What was asked while the take started, and who waits for it; forgotten here.
    std::pair<OnceStarted, std::vector<Done>> takeOnceStarted();

    void addQuitWaiter(QuitWaiter waiter) { m_quitWaiters.push_back(std::move(waiter)); }
    bool quitWaits() const { return !m_quitWaiters.empty(); }
    std::vector<QuitWaiter> takeQuitWaiters() { return std::exchange(m_quitWaiters, {}); }

    // The take's movie writer failed; the first failure is the one told.
    void writerFailed(std::optional<Error> error);
    // The writer's failure, when there was one; forgotten here.
    std::optional<std::optional<Error>> takeWriterFailure() { return std::exchange(m_writerFailure, std::nullopt); }
    void stoppedFor(QString reason) { m_stopReason = std::move(reason); }
    const std::optional<QString>& stopReason() const { return m_stopReason; }

private:
    TakePhase m_phase = TakePhase::idle;
    std::uint64_t m_number = 0;
    OnceStarted m_onceStarted = OnceStarted::record;
    std::vector<Done> m_onceStartedDone;
    std::vector<QuitWaiter> m_quitWaiters;
    std::optional<std::optional<Error>> m_writerFailure;
    std::optional<QString> m_stopReason;
};

} // namespace kelvara

#include "recording/TakeLife.h"

namespace kelvara {

TakeAction takeAction(TakePhase phase, TakeRequest request)
{
    const bool ready = phase == TakePhase::idle || phase == TakePhase::done;
    const bool running = isTakeRunning(phase);
    const bool starting = phase == TakePhase::starting;
    switch (request) {
    case TakeRequest::start:
        return ready ? TakeAction::start : TakeAction::none;
    case TakeRequest::toggle:
        if (ready)
            return TakeAction::start;
        [[fallthrough]];
    case TakeRequest::stop:
    case TakeRequest::quit:
        return running ? TakeAction::stop : starting ? TakeAction::stopOnceStarted : TakeAction::none;
    case TakeRequest::pause:
        return phase == TakePhase::recording ? TakeAction::pause : TakeAction::none;
    case TakeRequest::resume:
        return phase == TakePhase::paused ? TakeAction::resume : TakeAction::none;
    case TakeRequest::discard:
        return running ? TakeAction::discard : starting ? TakeAction::discardOnceStarted : TakeAction::none;
    }
    return TakeAction::none;
}

TakeRequest requestFor(TakeEnd why)
{
    switch (why) {
    case TakeEnd::discard:
        return TakeRequest::discard;
    case TakeEnd::quit:
        return TakeRequest::quit;
    case TakeEnd::stop:
    case TakeEnd::sourceEnded:
    case TakeEnd::diskFull:
    case TakeEnd::writerFailed:
        break;
    }
    return TakeRequest::stop;
}

OnceStarted onceStartedAfter(OnceStarted pending, TakeAction action)
{
    if (action == TakeAction::discardOnceStarted)
        return OnceStarted::discard;
    if (action == TakeAction::stopOnceStarted && pending == OnceStarted::record)
        return OnceStarted::stop;
    return pending;
}

std::optional<TakePhase> phaseAfter(TakePhase phase, TakeEvent event)
{
    switch (event) {
    case TakeEvent::startAsked:
        if (phase == TakePhase::idle || phase == TakePhase::done)
            return TakePhase::starting;
        break;
    case TakeEvent::started:
        if (phase == TakePhase::starting)
            return TakePhase::recording;
        break;
    case TakeEvent::startFailed:
        if (phase == TakePhase::starting)
            return TakePhase::idle;
        break;
    case TakeEvent::paused:
        if (phase == TakePhase::recording)
            return TakePhase::paused;
        break;
    case TakeEvent::resumed:
        if (phase == TakePhase::paused)
            return TakePhase::recording;
        break;
    case TakeEvent::endAsked:
        if (phase == TakePhase::recording || phase == TakePhase::paused)
            return TakePhase::stopping;
        break;
    case TakeEvent::handedOn:
        if (phase == TakePhase::stopping)
            return TakePhase::done;
        break;
    case TakeEvent::discarded:
        if (phase == TakePhase::stopping)
            return TakePhase::idle;
        break;
    }
    return std::nullopt;
}

RecordingStatus statusOf(TakePhase phase)
{
    switch (phase) {
    case TakePhase::starting:
        return RecordingStatus::starting;
    case TakePhase::recording:
        return RecordingStatus::recording;
    case TakePhase::paused:
        return RecordingStatus::paused;
    case TakePhase::stopping:
        return RecordingStatus::stopping;
    case TakePhase::idle:
    case TakePhase::done:
        break;
    }
    return RecordingStatus::idle;
}

bool isTakeUnderWay(TakePhase phase)
{
    return statusOf(phase) != RecordingStatus::idle;
}

bool isTakeRunning(TakePhase phase)
{
    return phase == TakePhase::recording || phase == TakePhase::paused;
}

bool Take::advance(TakeEvent event)
{
    const std::optional<TakePhase> next = phaseAfter(m_phase, event);
    if (!next)
        return false;
    m_phase = *next;
    return true;
}

void Take::startAfresh()
{
    m_onceStarted = OnceStarted::record;
    m_writerFailure.reset();
    m_stopReason.reset();
}

void Take::askOnceStarted(TakeAction action, Done done)
{
    m_onceStarted = onceStartedAfter(m_onceStarted, action);
    if (done)
        m_onceStartedDone.push_back(std::move(done));
}

std::pair<OnceStarted, std::vector<Take::Done>> Take::takeOnceStarted()
{
    return {std::exchange(m_onceStarted, OnceStarted::record), std::exchange(m_onceStartedDone, {})};
}

void Take::writerFailed(std::optional<Error> error)
{
    if (!m_writerFailure)
        m_writerFailure = std::move(error);
}

} // namespace kelvara

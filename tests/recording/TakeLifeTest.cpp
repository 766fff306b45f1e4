#include "recording/TakeLife.h"

#include <gtest/gtest.h>

#include <array>

namespace kelvara {
namespace {

using P = TakePhase;
using R = TakeRequest;
using A = TakeAction;

constexpr std::array phases{P::idle, P::starting, P::recording, P::paused, P::stopping, P::done};
constexpr std::array requests{R::start, R::stop, R::toggle, R::pause, R::resume, R::discard, R::quit};

TEST(TakeLife, everyRequestInEveryPhaseHasOneAnswer)
{
    // Rows: phases in the order above; columns: start, stop, toggle, pause, resume, discard, quit.
    const A expected[phases.size()][requests.size()] = {
        /* idle */ {A::start, A::none, A::start, A::none, A::none, A::none, A::none},
        /* starting */
        {A::none, A::stopOnceStarted, A::stopOnceStarted, A::none, A::none, A::discardOnceStarted, A::stopOnceStarted},
        /* recording */ {A::none, A::stop, A::stop, A::pause, A::none, A::discard, A::stop},
        /* paused */ {A::none, A::stop, A::stop, A::none, A::resume, A::discard, A::stop},
        /* stopping */ {A::none, A::none, A::none, A::none, A::none, A::none, A::none},
        /* done */ {A::start, A::none, A::start, A::none, A::none, A::none, A::none},
    };
    for (std::size_t p = 0; p < phases.size(); ++p)
        for (std::size_t r = 0; r < requests.size(); ++r)
            EXPECT_EQ(takeAction(phases[p], requests[r]), expected[p][r]) << "phase " << p << ", request " << r;
}

TEST(TakeLife, everyReasonATakeEndsForKeepsItButADiscard)
{
    const struct {
        TakeEnd why;
        R request;
    } cases[] = {
        {TakeEnd::stop, R::stop},          {TakeEnd::discard, R::discard},   {TakeEnd::quit, R::quit},
        {TakeEnd::sourceEnded, R::stop},   {TakeEnd::diskFull, R::stop},     {TakeEnd::writerFailed, R::stop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestFor(c.why), c.request) << int(c.why);
}

TEST(TakeLife, whatIsAskedDuringTheStartAddsUpAndADiscardWins)
{
    const struct {
        std::vector<A> asked;
        OnceStarted result;
    } cases[] = {
        {{}, OnceStarted::record},
        {{A::stopOnceStarted}, OnceStarted::stop},
        {{A::stopOnceStarted, A::stopOnceStarted}, OnceStarted::stop},
        {{A::discardOnceStarted}, OnceStarted::discard},
        {{A::stopOnceStarted, A::discardOnceStarted}, OnceStarted::discard},
        {{A::discardOnceStarted, A::stopOnceStarted}, OnceStarted::discard},
        {{A::none, A::start}, OnceStarted::record},
    };
    for (const auto& c : cases) {
        OnceStarted pending = OnceStarted::record;
        for (A action : c.asked)
            pending = onceStartedAfter(pending, action);
        EXPECT_EQ(pending, c.result) << c.asked.size();
    }
}

TEST(TakeLife, aTakeMovesOnlyAlongItsLife)
{
    using E = TakeEvent;
    const struct {
        P from;
        E event;
        std::optional<P> to;
    } cases[] = {
        {P::idle, E::startAsked, P::starting},     {P::done, E::startAsked, P::starting},
        {P::starting, E::startAsked, std::nullopt}, {P::recording, E::startAsked, std::nullopt},
        {P::starting, E::started, P::recording},   {P::starting, E::startFailed, P::idle},
        {P::idle, E::started, std::nullopt},       {P::recording, E::startFailed, std::nullopt},
        {P::recording, E::paused, P::paused},      {P::paused, E::paused, std::nullopt},
        {P::paused, E::resumed, P::recording},     {P::recording, E::resumed, std::nullopt},
        {P::recording, E::endAsked, P::stopping},  {P::paused, E::endAsked, P::stopping},
        {P::starting, E::endAsked, std::nullopt},  {P::stopping, E::endAsked, std::nullopt},
        {P::stopping, E::handedOn, P::done},       {P::stopping, E::discarded, P::idle},
        {P::recording, E::handedOn, std::nullopt}, {P::done, E::discarded, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phaseAfter(c.from, c.event), c.to) << int(c.from) << " " << int(c.event);
}

TEST(TakeLife, theBarSeesStartingAndDoneIsIdleAgain)
{
    const std::pair<P, RecordingStatus> cases[] = {
        {P::idle, RecordingStatus::idle},         {P::starting, RecordingStatus::starting},
        {P::recording, RecordingStatus::recording}, {P::paused, RecordingStatus::paused},
        {P::stopping, RecordingStatus::stopping}, {P::done, RecordingStatus::idle},
    };
    for (const auto& [phase, status] : cases) {
        EXPECT_EQ(statusOf(phase), status) << int(phase);
        EXPECT_EQ(isTakeUnderWay(phase), status != RecordingStatus::idle) << int(phase);
        EXPECT_EQ(isTakeRunning(phase), status == RecordingStatus::recording || status == RecordingStatus::paused) << int(phase);
    }
}

} // namespace
} // namespace kelvara

#pragma once

#include <cstdint>

namespace kelvara::test {

// A real compositor may fold two quick repaints of a client into one frame of its stream, or skip
// a step while it is starved on a busy machine; such a step never reaches a recorder, so a few are
// allowed beside the ticks a take counts as missed.
inline constexpr std::int64_t compositorFoldedSteps = 3;

} // namespace kelvara::test

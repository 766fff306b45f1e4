#pragma once

#include <chrono>
#include <functional>

namespace kelvara::test {

// Spins the Qt event loop until `condition` holds or `timeout` passes; returns the condition.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Spins the event loop until every task started with `runInBackground` has handed its outcome to
// the main thread (or dropped it), so a test can tell that a late result did not arrive without
// waiting a fixed time; returns whether that happened within `timeout`.
bool waitForBackgroundWork(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Processes the events queued so far (and those they queue) for a short while.
void drainEvents(std::chrono::milliseconds forAtLeast = std::chrono::milliseconds(0));

} // namespace kelvara::test

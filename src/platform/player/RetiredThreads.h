#pragma once

// Threads whose owner is gone wind down here, off the main thread: a player destroyed on the main
// thread returns at once and its decoding threads are joined on a thread of this process. Every
// retired piece of work has run before the application object goes, and at the latest when the
// process exits. Thread-safe.

#include <cstddef>
#include <functional>

namespace kelvara {

// Runs `finish` (joining threads, freeing what they used) on the reaper thread, in order.
void retireThreads(std::function<void()> finish);

// Waits until every piece of work retired so far has run.
void joinRetiredThreads();

// Pieces of work retired and not yet run to their end.
std::size_t retiredThreadsPending();

} // namespace kelvara

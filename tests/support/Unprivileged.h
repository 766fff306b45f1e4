#pragma once

#include <QString>

#include <functional>

namespace kelvara::test {

// Runs `body` in a child process that drops to the user "nobody" when the tests run as root (as in
// CI), where permissions would not stop anything; otherwise the child keeps the current user.
// Returns what `body` returned, or -1 when the child could not run it to the end.
int runUnprivileged(const std::function<int()>& body);

// Gives `path` and everything under it to the user `runUnprivileged` runs as, and lets that user
// pass through the folders above it; nothing unless root.
void giveToUnprivileged(const QString& path);

} // namespace kelvara::test

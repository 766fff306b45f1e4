#pragma once

// The private temporary folder: "the system temporary folder" of the application. /tmp is shared
// between users and often lives in RAM, while recordings are large, so everything temporary goes
// into $XDG_CACHE_HOME/kelvara/tmp, created with mode 0700 and checked to be ours.

#include "core/Result.h"

#include <QString>

namespace kelvara {

// The folder's path, created (0700) when missing. Fails when the path is a symlink, not a
// directory, or owned by another user.
Result<QString> privateTemporaryDirectory();

// A folder of our own beside it, $XDG_CACHE_HOME/kelvara/<name>, with the same checks.
Result<QString> privateCacheDirectory(const QString& name);

// Creates `name` inside the private folder exclusively (O_EXCL, O_NOFOLLOW, mode 0600) and returns
// its path; fails when the name is taken or is not a plain file name.
Result<QString> createExclusiveTemporaryFile(const QString& name);

// Creates `name` inside the private folder exclusively or, while that name is taken, the first free
// of "<stem>-2<extension>", "<stem>-3<extension>", …; returns its path. An existing file is never
// touched, so two recordings started in one second each get a file of their own.
Result<QString> createNumberedTemporaryFile(const QString& name);

// A fresh unique path "<folder>/<prefix><random><suffix>" whose file has been created exclusively.
Result<QString> createUniqueTemporaryFile(const QString& prefix, const QString& suffix);

// Removes a file or folder without following symlinks (a link is removed, never its target).
bool removeWithoutFollowing(const QString& path);

} // namespace kelvara

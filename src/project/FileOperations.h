#pragma once

// File moves that never replace what is already there. On Linux rename(2) silently replaces an
// existing target, which could destroy another project's recording.

#include "core/Result.h"

#include <QString>

namespace kelvara {

// Moves a regular file to `target`, which must not exist. Within one file system the move is a
// no-replace rename; across file systems the file is copied, the copy verified byte for byte and
// only then the source removed. On failure the source stays where it was and no partial target is
// left behind.
Status moveFileWithoutReplacing(const QString& source, const QString& target);

// Renames a folder (a real one, not a link) to `target` in the same file system; fails when
// anything already exists at `target`.
Status renameFolderWithoutReplacing(const QString& source, const QString& target);

// Copies a regular file to `target`, which must not exist, and verifies the copy.
Status copyFileWithoutReplacing(const QString& source, const QString& target);

// Creates one folder (its parent must exist); fails when anything already exists at the path.
Status createDirectoryExclusively(const QString& path, bool* alreadyExists = nullptr);

} // namespace kelvara

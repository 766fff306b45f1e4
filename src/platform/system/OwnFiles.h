#pragma once

// Reading the files we keep for ourselves (settings, presets, project documents). Whoever can put
// a link, a FIFO or a device in their place must not make us read something else, block or never
// end: such a file is never followed or opened for reading, only judged.

#include "core/Result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kelvara {

// The whole content of a regular file at `path`, read without following a link at its last
// component and refused above `maxBytes`. Errors: `notFound` when nothing is there, `unsupported`
// for a link or anything but a regular file (not opened for reading; a FIFO never blocks),
// `permissionDenied`, `tooLarge`, `outOfMemory`, `ioFailed`. Messages name the path, never the
// file's content.
Result<QByteArray> readOwnFile(const QString& path, std::int64_t maxBytes);

// Where a file kept behind links (as dotfile managers keep it) really is.
struct LinkTarget {
    // The end of a chain of links that are all the user's own, when that end is a regular file of
    // the user's, or nothing yet in a folder of the user's (a link made before its target: the
    // file is created there); else the path asked about, judged (and refused) by the readers above.
    QString path;
    // Why a link at the path is not followed, naming the link; empty when it is or none is there.
    QString refusal;
    // The link leads nowhere the file could be made: it is left as it is, as it may yet.
    bool dangling = false;
};
LinkTarget ownLinkTarget(const QString& path);

} // namespace kelvara

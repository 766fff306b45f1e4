#pragma once

// Reading "project.json" when a project folder opens.

#include "core/Result.h"
#include "model/KeyPressEvent.h"
#include "project/Project.h"
#include "project/ProjectSnapshot.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

struct OpenedProjectDocument {
    // The decoded document with its media paths resolved and checked; none when the folder has no
    // document or it could not be used (the project then opens from its movies alone).
    std::optional<ProjectSnapshot> snapshot;
    // Why an existing document could not be used, for the caller to show.
    std::optional<Error> problem;
    // Where the unusable document was copied before anything could write over it.
    std::optional<QString> setAsidePath;
};

// Reads, decodes and resolves the project's document. A document that cannot be read or decoded,
// or is beyond `kProjectDocumentLimits`, is first copied aside as
// "project.json.unreadable-<date-time>" (never over an earlier copy). A link, FIFO or device in its
// place is never read or followed; it is reported without a copy. No message quotes the file.
OpenedProjectDocument openProjectDocument(const Project& project);

// The key presses of a document in time order (presses at one time keep theirs): "keyPressEvents",
// else one normal press per time of the older "keyPressTimestamps".
std::vector<KeyPressEvent> keyPressEventsFromSnapshot(const ProjectSnapshot& snapshot);

} // namespace kelvara

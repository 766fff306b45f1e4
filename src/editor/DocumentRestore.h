#pragma once

// The door through which a whole document comes into the editor model: a project's loading and
// restoring, a finished recording's opening, and the fixtures of tests, benchmarks and screenshots.
// These store a document's fields as they were read, without the editing operations' rules and
// undo steps, as undo itself does. Views change the document only through `EditorState`'s
// operations: the ui layer may not include this header (the include scan checks it).

#include "editor/EditorState.h"

namespace kelvara {

class DocumentRestore : public PropertyDoor<DocumentRestore> {
public:
    using PropertyDoor::modify;
    using PropertyDoor::set;
    using PropertyDoor::setSilently;
};

} // namespace kelvara

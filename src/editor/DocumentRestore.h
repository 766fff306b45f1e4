#pragma once

// The door through which a whole document comes into the editor model: a project's loading and
// restoring, a finished recording's opening, and the fixtures of tests, benchmarks and screenshots.
// These store a document's fields as they were read, without the editing operations' rules and
// undo steps, as undo itself does. Views change the document only through `EditorState`'s
// operations: the ui layer may not include this header (the include scan checks it).

#include "editor/EditorState.h"

#include <type_traits>
#include <utility>

namespace kelvara {

class DocumentRestore {
public:
    template <typename T, Equality E>
    static void set(DocumentProperty<T, E>& property, std::type_identity_t<T> value)
    {
        property.set(std::move(value));
    }
    // Without notifying anyone or running the field's after-change step (fixtures whose field's
    // change must not start work).
    template <typename T, Equality E>
    static void setSilently(DocumentProperty<T, E>& property, std::type_identity_t<T> value)
    {
        property.setSilently(std::move(value));
    }
    template <typename T, Equality E, typename F>
    static void modify(DocumentProperty<T, E>& property, F&& mutate)
    {
        property.modify(std::forward<F>(mutate));
    }
};

} // namespace kelvara

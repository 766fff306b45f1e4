#pragma once

// How each field of the editor look reaches an export: one row per field of the look's own table
// (editor/EditorLook.h), in its order. A row either sets the export description from the model,
// is taken up by the export job, or says why the field draws nothing. A field added to the look
// without a row here fails to build.

#include "editor/EditorState.h"
#include "model/ExportConfig.h"

#include <span>
#include <string_view>

namespace kelvara {

enum class ExportLookReach {
    frame,    // `carry` sets what the exported picture shows
    sound,    // `carry` sets what the exported sound holds; the picture does not change
    job,      // the export job takes it up beside the description (`why` says how)
    notDrawn, // nothing in the export follows it (`why` says why)
};

struct ExportLookRow {
    std::string_view key;
    ExportLookReach reach;
    void (*carry)(const EditorState&, ExportConfig&) = nullptr;
    std::string_view why;
};

std::span<const ExportLookRow> exportLookRows();

// Runs every row's `carry`.
void carryEditorLook(const EditorState& state, ExportConfig& config);

} // namespace kelvara

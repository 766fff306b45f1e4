#pragma once

// The bytes of "project.json". A long recording's pointer samples and key presses are most of the
// document; they are read and written element by element, so opening or saving holds the text
// and the compact lists, never a tree of the whole document.

#include "core/JsonCoding.h"
#include "core/Result.h"

#include <QByteArray>

namespace kelvara {

struct ProjectSnapshot;

// Far beyond a day of pointer samples; nothing of ours nests deeper than a few levels.
inline constexpr JsonLimits kProjectDocumentLimits{std::size_t(1) << 30, 64};

// Compact UTF-8 JSON, keys in stored order. Fails, naming the field, when a number is not finite.
// Takes the snapshot by value: its lists are written straight from it.
Result<QByteArray> encodeProjectDocument(ProjectSnapshot snapshot);

// Reads "project.json" strictly within `kProjectDocumentLimits`; the error names the first
// offending key and never quotes the text.
Result<ProjectSnapshot> decodeProjectDocument(const QByteArray& bytes);

} // namespace kelvara

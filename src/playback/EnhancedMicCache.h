#pragma once

// The editor's cache of cleaned microphone files: per recording, microphone track and clean-up
// settings, the temporary file the clean-up wrote. It owns its files: what leaves the cache is
// deleted, except that a file the preview still plays is handed back to the caller to delete later.

#include "editor/EditorState.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

// The cached file for `key` when there is an entry and its file exists; a lookup changes nothing.
std::optional<QString> cachedEnhancedMicFile(const EditorState& state, const EnhanceCacheKey& key);

// Before `key` is stored for `recording` and `micTrackIndex`: drops the entries of that recording
// and track made with other settings, and of the recording's other entries all but the newest,
// and moves `key` to the end of the insertion order. Returns the files of the dropped entries.
std::vector<QString> pruneEnhancedMicCache(EditorState& state, const QUrl& recording, int micTrackIndex,
                                           const EnhanceCacheKey& key);

// Stores `file` under `key`, after `pruneEnhancedMicCache` for the same key.
void insertEnhancedMicFile(EditorState& state, const EnhanceCacheKey& key, const QString& file);

// The clean-up settings of the editor's switches.
AudioEnhancerSettings enhanceSettings(const EditorState& state);

// Whether the settings ask for a cleaned file (not just loudness).
bool producesEnhancedFile(const AudioEnhancerSettings& settings);

// A new empty "kelvara-<purpose>-<UUID>.caf" in the private temporary folder, for a cleaned or
// measured microphone file; none when it cannot be created.
std::optional<QString> newTemporaryAudioFile(const QString& purpose);

} // namespace kelvara

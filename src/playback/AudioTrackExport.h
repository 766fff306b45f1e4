#pragma once

// Exports the recording's system audio or microphone as an ".m4a" file, whole and unchanged in
// time (no cuts, speed or volume of the edit). The editor window asks where to save and shows the
// failure; the file is written on a worker and shown in the file manager when done.

#include "editor/EditorState.h"

#include <QString>

#include <functional>
#include <optional>

namespace kelvara {

enum class AudioTrackKind { systemAudio, microphone };

// "System Audio" or "Microphone".
QString displayName(AudioTrackKind kind);

// What the editor window provides. All on the main thread.
struct AudioTrackExportPrompts {
    // The save panel for MPEG-4 audio: the proposed file name and the panel's message; the chosen
    // path, or nothing when the user cancels.
    std::function<std::optional<QString>(const QString& proposedName, const QString& message)> chooseDestination;
    // A warning alert with its message and informative text.
    std::function<void(const QString& message, const QString& informativeText)> showFailure;
    // Shows the written file; the file manager by default.
    std::function<void(const QString& path)> reveal;
};

// Does nothing without a track index for the kind or without clips; the first clip's recording
// is exported. `finished` (optional) runs on the main thread after the outcome was shown.
void exportAudioTrack(const EditorState& state, AudioTrackKind kind, AudioTrackExportPrompts prompts,
                      std::function<void(bool written)> finished = {});

} // namespace kelvara

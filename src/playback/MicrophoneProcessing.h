#pragma once

// The microphone clean-up as the preview's composition rebuild uses it. The audio code provides
// the three operations; the rebuild runs each on a worker thread, never on the main thread, and
// waits for it without blocking. Empty operations mean the feature is not there: no cleaned
// file, no measurement, gain 1.

#include "editor/EditorState.h"
#include "model/ExportConfig.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kelvara {

struct MicrophoneEnhancementRequest {
    QString recording;         // local path of the recorded movie
    int trackIndex = 0;        // the microphone among the movie's audio tracks
    AudioEnhancerSettings settings;
    // A fresh, empty file of ours in the private temporary folder ("kelvara-mic-enhanced-…"). The
    // operation writes the cleaned track there (replacing the file is fine). Whatever the outcome,
    // the caller owns the file afterwards and deletes it when it is not used.
    QString output;
};

struct MicrophoneProcessing {
    // Cleans the microphone track into `request.output`. Returns `request.output` when a usable
    // file was written there, nothing otherwise. `progress` takes 0…1 and may be called on any
    // thread; `task` is cancelled when the rebuild is superseded, so the work may stop early.
    std::function<std::optional<QString>(const MicrophoneEnhancementRequest& request,
                                         const std::function<void(double)>& progress, const TaskHandle& task)>
        enhance;
    // Copies microphone track `trackIndex` of `recording` into `output` (a fresh, empty file of ours,
    // "kelvara-mic-lufs-…") for measuring. Returns `output` when written, nothing otherwise.
    std::function<std::optional<QString>(const QString& recording, int trackIndex, const QString& output)>
        extractForMeasurement;
    // The linear gain that brings the audio file to `targetLUFS`; 1 when it cannot be measured.
    std::function<float(const QString& path, double targetLUFS)> loudnessGain;
};

// The sound-effect side of the preview and the export, as the sound-effect code provides it. All
// on the main thread; empty operations do nothing and make no events.
struct SoundEffectHooks {
    // Loads or stops the model's three live sound-effect players after a sound setting changed.
    std::function<void(EditorState&)> reload;
    // Plays the effects due between the players' last source time and `sourceTime`.
    std::function<void(EditorState&, double sourceTime)> playLive;
    // The export's sound-effect events. Their `startTime` is on the edited timeline (after cuts
    // and speed changes), unlike the added audio tracks of the export, which are on the source clock.
    std::function<std::vector<ExportAudioTrack>(const EditorState&)> makeEvents;
};

} // namespace kelvara

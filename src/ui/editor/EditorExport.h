#pragma once

// The editor toolbar's export: gathers the job from the editor model, runs it on the model's
// export engine, mirrors its progress into the model, and shows the written file or the reason it
// failed. Main thread. The toolbar's widgets only show what this leaves in the model.

#include "editor/EditorState.h"
#include "export/VideoProcessor.h"
#include "model/AppSettings.h"
#include "playback/MicrophoneProcessing.h"
#include "playback/PreviewPlayback.h"
#include "playback/audio/AudioEnhancer.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

// The sound-effect track render of every export made from the editor.
SoundEffectRenderer soundEffectTrackRenderer();

// The job of exporting the model's edit into `folder` (none: the projects folder): the enabled
// cameras' movies, the zoom regions only with automatic zoom on, the pointer data, the export
// description with the sound-effect events, and the sound-effect track render. None without a
// source recording.
std::optional<ExportJob> makeEditorExportJob(const EditorState& state, const AppSettings& settings,
                                             std::optional<QString> folder);

// The preview's way to the export's gain: the gain curve of the job `makeEditorExportJob` gathers
// (with `settings`, none: the application's), worked out in the background by the export's own
// sound path and kept for the sound it was made for: the settings the mix reads and each file's
// size and time of change. A change of any of them works it out again; meanwhile there is none.
ExportSoundGain editorExportSoundGain(const AppSettings* settings = nullptr);

// The model's export engine, made when the model has none (the editor window does this when it
// is assembled; the recording controller may hand over its own first).
std::shared_ptr<VideoProcessor> ensureExportEngine(EditorState& state);

// What the editor window provides; on the main thread.
struct EditorExportPrompts {
    // Tells where the written file went; the export notice by default.
    std::function<void(const QString& path)> reveal;
    // The "Export Failed" alert with its informative text.
    std::function<void(const QString& informativeText)> showFailure;
};

// The informative text of the failure alert for the engine's message.
QString exportFailedText(const std::optional<QString>& message);

// What the microphone of an export still needs before the render starts: the cleaned file the
// clean-up settings ask for when the preview has not made it yet, and the loudness of the file
// the export plays when normalisation is on and the model's gain was measured on the other one
// (or is being measured again). Nothing when the job is complete.
struct MicrophoneWork {
    QString recording;             // local path of the recorded movie
    int trackIndex = 0;
    EnhanceCacheKey key;
    bool clean = false;            // make the cleaned file (it is not in the cache)
    std::optional<QString> cleaned; // the cached cleaned file
    bool measure = false;          // measure the loudness of the file played
};
std::optional<MicrophoneWork> exportMicrophoneWork(const EditorState& state, const ExportJob& job);

// Starts an export of the model into `folder`. Does nothing without an export engine or a source
// recording, or while the model is exporting. The microphone's remaining work (`exportMicrophoneWork`)
// is done first, off the main thread, with `microphone`; a clean-up that fails leaves the recorded
// microphone. While it runs `isExporting` is true and `exportProgress` follows the engine; at the
// end the written file is shown, a cancellation ends silently and a failure is shown. `finished`
// (optional) runs last. Returns whether it started.
bool startEditorExport(const std::shared_ptr<EditorState>& state, const AppSettings& settings,
                       std::optional<QString> folder, EditorExportPrompts prompts,
                       std::function<void(std::optional<QString> path)> finished = {},
                       MicrophoneProcessing microphone = AudioEnhancer::microphoneProcessing());

// Cancels the model's running export, if any.
void cancelEditorExport(EditorState& state);

// Whether the model's export is past stopping: its movie is complete or being put in place, and
// only its outcome has not yet reached the model.
bool editorExportIsFinishing(const EditorState& state);

} // namespace kelvara

#pragma once

// The editor's playback as the application runs it: the preview on the player engine with the
// real microphone clean-up and the live sound effects.

#include "core/Result.h"
#include "editor/EditorState.h"
#include "playback/PreviewPlayback.h"
#include "playback/sfx/EditorSoundEffects.h"
#include "project/Project.h"
#include "project/ProjectLoading.h"

#include <memory>

namespace kelvara {

class AppSettings;
class AudioMixer;

struct EditorPlayback {
    std::shared_ptr<EditorState> state;
    std::shared_ptr<PreviewPlayback> preview;
    // The Sounds panel plays its samples through the same effects as the preview.
    std::shared_ptr<EditorSoundEffects> soundEffects;
};

// The preview's options: `AudioEnhancer::microphoneProcessing()` and the hooks of `effects`, on
// `mixer` (null: the process's mixer).
// `exportSoundGain`: the export's gain, heard in the preview once known (empty: none).
PreviewPlayback::Options editorPreviewOptions(const std::shared_ptr<EditorSoundEffects>& effects,
                                              std::shared_ptr<AudioMixer> mixer = nullptr, ExportSoundGain exportSoundGain = {});

// Sound effects whose clips play on `mixer` (null: the process's mixer).
std::shared_ptr<EditorSoundEffects> makeEditorSoundEffects(std::shared_ptr<AudioMixer> mixer = nullptr);

// Installs that preview as the playback services of `state`.
EditorPlayback attachEditorPlayback(const std::shared_ptr<EditorState>& state, std::shared_ptr<AudioMixer> mixer = nullptr,
                                   ExportSoundGain exportSoundGain = {});

// Opens a saved project into a new model that plays through that preview; fails as
// `openProjectIntoEditor` does.
Result<EditorPlayback> openProjectForEditing(const Project& project, const AppSettings& settings,
                                             std::shared_ptr<AudioMixer> mixer = nullptr,
                                             RecordingDetails details = RecordingDetails::now,
                                             ExportSoundGain exportSoundGain = {});

} // namespace kelvara

#include "playback/EditorPlayback.h"

#include "playback/audio/AudioEnhancer.h"
#include "playback/sfx/VoiceClipFactory.h"
#include "project/ProjectLoading.h"

namespace kelvara {

PreviewPlayback::Options editorPreviewOptions(const std::shared_ptr<EditorSoundEffects>& effects,
                                              std::shared_ptr<AudioMixer> mixer, ExportSoundGain exportSoundGain)
{
    PreviewPlayback::Options options;
    options.exportSoundGain = std::move(exportSoundGain);
    options.mixer = std::move(mixer);
    options.microphone = AudioEnhancer::microphoneProcessing();
    options.soundEffects = EditorSoundEffects::hooks(effects);
    return options;
}

std::shared_ptr<EditorSoundEffects> makeEditorSoundEffects(std::shared_ptr<AudioMixer> mixer)
{
    return std::make_shared<EditorSoundEffects>(std::make_shared<VoiceClipFactory>(std::move(mixer)));
}

EditorPlayback attachEditorPlayback(const std::shared_ptr<EditorState>& state, std::shared_ptr<AudioMixer> mixer,
                                   ExportSoundGain exportSoundGain)
{
    EditorPlayback playback{state, nullptr, makeEditorSoundEffects(mixer)};
    playback.preview =
        PreviewPlayback::attach(state, editorPreviewOptions(playback.soundEffects, std::move(mixer), std::move(exportSoundGain)));
    return playback;
}

Result<EditorPlayback> openProjectForEditing(const Project& project, const AppSettings& settings,
                                             std::shared_ptr<AudioMixer> mixer, RecordingDetails details,
                                             ExportSoundGain exportSoundGain)
{
    EditorPlayback playback{nullptr, nullptr, makeEditorSoundEffects(mixer)};
    // The preview is in place before the model loads: the cameras and the first rebuild use it.
    auto opened = openProjectIntoEditor(project, settings, [&](const std::shared_ptr<EditorState>& state) {
        playback.preview = PreviewPlayback::create(state, editorPreviewOptions(playback.soundEffects, mixer, exportSoundGain));
        return playback.preview;
    }, details);
    if (!opened)
        return opened.error();
    playback.state = std::move(*opened);
    return playback;
}

} // namespace kelvara

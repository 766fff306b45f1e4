#include "ui/inspector/ContentPanels.h"

#include "playback/EditorPlayback.h"
#include "ui/inspector/AnnotationsPanel.h"
#include "ui/inspector/AudioPanel.h"
#include "ui/inspector/EffectsPanel.h"
#include "ui/inspector/MediaPanel.h"
#include "ui/inspector/SidebarView.h"
#include "ui/inspector/SoundsPanel.h"
#include "ui/inspector/TextPanel.h"
#include "ui/inspector/WebcamPanel.h"

namespace kelvara {

void installContentPanels(SidebarView& sidebar, const EditorPlayback& playback)
{
    const std::shared_ptr<EditorState>& state = playback.state;
    auto seek = [weak = std::weak_ptr<PreviewPlayback>(playback.preview)](double time) {
        if (auto preview = weak.lock())
            preview->seek(time);
    };
    auto preview = [weakState = std::weak_ptr<EditorState>(state),
                    weakEffects = std::weak_ptr<EditorSoundEffects>(playback.soundEffects)](SfxCategory category) {
        auto model = weakState.lock();
        auto effects = weakEffects.lock();
        if (model && effects)
            effects->previewSoundEffect(*model, category);
    };
    sidebar.setPanel(EditorPanel::text, new TextPanel(state, seek));
    sidebar.setPanel(EditorPanel::webcam, new WebcamPanel(state, seek));
    sidebar.setPanel(EditorPanel::audio, new AudioPanel(state));
    sidebar.setPanel(EditorPanel::effects, new EffectsPanel(state));
    sidebar.setPanel(EditorPanel::sounds, new SoundsPanel(state, preview));
    sidebar.setPanel(EditorPanel::media, new MediaPanel(state));
    sidebar.setPanel(EditorPanel::annotations, new AnnotationsPanel(state));
}

} // namespace kelvara

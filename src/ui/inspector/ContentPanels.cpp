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
    using Make = std::function<QWidget*()>;
    sidebar.setPanel(EditorPanel::text, Make([state, seek] { return new TextPanel(state, seek); }));
    sidebar.setPanel(EditorPanel::webcam, Make([state, seek] { return new WebcamPanel(state, seek); }));
    sidebar.setPanel(EditorPanel::audio, Make([state] { return new AudioPanel(state); }));
    sidebar.setPanel(EditorPanel::effects, Make([state] { return new EffectsPanel(state); }));
    sidebar.setPanel(EditorPanel::sounds, Make([state, preview] { return new SoundsPanel(state, preview); }));
    sidebar.setPanel(EditorPanel::media, Make([state] { return new MediaPanel(state); }));
    sidebar.setPanel(EditorPanel::annotations, Make([state] { return new AnnotationsPanel(state); }));
}

} // namespace kelvara

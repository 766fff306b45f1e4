#include "ui/inspector/ContentPanels.h"

#include "ui/inspector/AudioPanel.h"
#include "ui/inspector/EffectsPanel.h"
#include "ui/inspector/SidebarView.h"
#include "ui/inspector/TextPanel.h"
#include "ui/inspector/WebcamPanel.h"

namespace kelvara {

void installContentPanels(SidebarView& sidebar, const std::shared_ptr<EditorState>& state,
                          std::function<void(double)> seek)
{
    sidebar.setPanel(EditorPanel::text, new TextPanel(state, seek));
    sidebar.setPanel(EditorPanel::webcam, new WebcamPanel(state, seek));
    sidebar.setPanel(EditorPanel::audio, new AudioPanel(state));
    sidebar.setPanel(EditorPanel::effects, new EffectsPanel(state));
}

} // namespace kelvara

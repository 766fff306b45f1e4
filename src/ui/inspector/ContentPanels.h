#pragma once

// Puts the content panels into the sidebar.


namespace kelvara {

class SidebarView;
struct EditorPlayback;

void installContentPanels(SidebarView& sidebar, const EditorPlayback& playback);

} // namespace kelvara

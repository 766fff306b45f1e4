#pragma once

// Puts the content panels into the sidebar.

#include <memory>

namespace kelvara {

class EditorState;
class SidebarView;

void installContentPanels(SidebarView& sidebar, const std::shared_ptr<EditorState>& state);

} // namespace kelvara

#pragma once

// Puts the content panels into the sidebar.

#include <functional>
#include <memory>

namespace kelvara {

class EditorState;
class SidebarView;

// `seek` moves the preview to an edited time.
void installContentPanels(SidebarView& sidebar, const std::shared_ptr<EditorState>& state,
                          std::function<void(double)> seek);

} // namespace kelvara

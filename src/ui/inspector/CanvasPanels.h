#pragma once

// Puts the canvas panels (Screen, Background, Zoom, Cursor) into a sidebar.

#include <memory>

namespace kelvara {

class EditorState;
class SidebarView;
class WallpaperLibrary;

void installCanvasPanels(SidebarView& sidebar, const std::shared_ptr<EditorState>& state);
void installCanvasPanels(SidebarView& sidebar, const std::shared_ptr<EditorState>& state, WallpaperLibrary& library);

} // namespace kelvara

#include "ui/inspector/CanvasPanels.h"

#include "ui/inspector/BackgroundPanel.h"
#include "ui/inspector/CursorPanel.h"
#include "ui/inspector/ScreenPanel.h"
#include "ui/inspector/SidebarView.h"
#include "ui/inspector/WallpaperLibrary.h"
#include "ui/inspector/ZoomPanel.h"

namespace kelvara {

void installCanvasPanels(SidebarView& sidebar, const std::shared_ptr<EditorState>& state)
{
    installCanvasPanels(sidebar, state, WallpaperLibrary::shared());
}

void installCanvasPanels(SidebarView& sidebar, const std::shared_ptr<EditorState>& state, WallpaperLibrary& library)
{
    if (!state)
        return;
    sidebar.setPanel(EditorPanel::screen, std::function<QWidget*()>([state] { return new ScreenPanel(state); }));
    sidebar.setPanel(EditorPanel::background,
                     std::function<QWidget*()>([state, library = &library] { return new BackgroundPanel(state, *library); }));
    sidebar.setPanel(EditorPanel::zoom, std::function<QWidget*()>([state] { return new ZoomPanel(state); }));
    sidebar.setPanel(EditorPanel::cursor, std::function<QWidget*()>([state] { return new CursorPanel(state); }));
}

} // namespace kelvara

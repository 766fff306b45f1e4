#pragma once

// The editor window: toolbar over the preview and the inspector, the timeline below, with the
// editor's shortcuts as actions of this window. The preview and the timeline are areas that their
// own views fill; the window lays them out at their sizes.

#include "playback/EditorPlayback.h"
#include "ui/editor/EditorShortcuts.h"

#include <QAction>
#include <QFont>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class EditorToolbar;
class SidebarView;
namespace timeline {
class TimelineView;
}

// The window's default size on a screen: 90 % of its available area, at most 1440 × 900 and at
// least 900 × 600.
QSize editorWindowSize(const QRect& available);

// The editor window's frame as remembered between runs ("x y width height", ASCII integers), and
// back: none when the text is damaged, smaller than `minimum` or off the `available` area.
inline constexpr const char* kEditorFrameKey = "windowFrame.KelvaraEditor";
QString editorFrameText(const QRect& frame);
std::optional<QRect> restoredEditorFrame(const QString& text, const QRect& available, QSize minimum);

class EditorWindow : public QWidget {
    Q_OBJECT
public:
    explicit EditorWindow(EditorPlayback playback, QWidget* parent = nullptr);
    ~EditorWindow() override;

    // The fonts a new window sets its text in, laid out and first painted on a recording with its
    // sound, for loading ahead.
    static std::vector<QFont> openingFonts();

    const std::shared_ptr<EditorState>& state() const { return m_playback.state; }
    EditorToolbar* toolbar() const { return m_toolbar; }
    SidebarView* sidebar() const { return m_sidebar; }
    QWidget* previewArea() const { return m_preview; }
    QWidget* timelineArea() const { return m_timeline; }
    timeline::TimelineView* timelineView() const { return m_timelineView; }
    QAction* action(EditorCommand command) const;

    // Asked when the user closes the window: true lets it close now; false keeps it open (the
    // controller closes it once its work is done).
    std::function<bool()> closeRequested;
    // Closes without asking (the controller, at the end of its close).
    void closeNow();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void makeActions();

    EditorPlayback m_playback;
    EditorToolbar* m_toolbar;
    SidebarView* m_sidebar;
    QWidget* m_preview;
    QWidget* m_timeline;
    timeline::TimelineView* m_timelineView = nullptr;
    std::map<EditorCommand, QAction*> m_actions;
    bool m_closingNow = false;
};

// The window shown when no recording is open: how to open one.
class EmptyEditorWindow : public QWidget {
    Q_OBJECT
public:
    explicit EmptyEditorWindow(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kelvara

#pragma once

// The editor's keyboard shortcuts: one table of commands and their keys, from which the window's
// actions and the toolbar's help texts are made, and the commands themselves on the model.

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

namespace kelvara {

class EditorState;

enum class EditorCommand {
    togglePlayback,
    pause,
    faster,
    slower,
    stepBack,
    stepBackLong,
    stepForward,
    stepForwardLong,
    goToStart,
    goToEnd,
    previousMarker,
    nextMarker,
    markIn,
    markOut,
    split,
    addText,
    addBlur,
    addFocus,
    addMarker,
    deleteSelection,
    clearSelection,
    undo,
    redo,
    timelineZoomIn,
    timelineZoomOut,
    timelineZoomReset,
    addZoomAtPlayhead,
};

struct EditorShortcut {
    EditorCommand command;
    QList<QKeySequence> keys;
    // Keys a focused text field keeps for itself (typing, moving the caret, deleting).
    bool textFieldKeepsKeys = false;
};

// Every shortcut of the editor window, each command once.
const std::vector<EditorShortcut>& editorShortcuts();
// What a command does, as the help window's shortcut table names it.
QString editorCommandTitle(EditorCommand command);
// The first key of a command, as the user reads it ("Ctrl+Shift+Z").
QString shortcutText(EditorCommand command);
// The command a key runs, if any.
std::optional<EditorCommand> commandForKey(const QKeySequence& key);

// Playback as the commands use it (the preview's transport), and the range dragged on the
// window's timeline, which Delete cuts when nothing is selected and Escape drops.
struct EditorTransport {
    std::function<void(double editedTime)> seek;
    std::function<void()> togglePlayback;
    std::function<bool()> rangeDragged;
    std::function<void()> cutDraggedRange;
    std::function<void()> clearDraggedRange;
};

// Runs one command on the model.
void runEditorCommand(EditorState& state, const EditorTransport& transport, EditorCommand command);

} // namespace kelvara

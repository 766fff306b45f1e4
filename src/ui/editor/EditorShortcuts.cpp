#include "ui/editor/EditorShortcuts.h"

#include "editor/EditorState.h"

#include <QCoreApplication>

#include <algorithm>
#include <map>
#include <optional>

namespace kelvara {

namespace {

constexpr double kFrameStep = 1.0 / 30.0;
constexpr double kLongStep = 5.0;
constexpr double kMarkerMargin = 0.05;

QKeySequence key(QKeyCombination combination)
{
    return QKeySequence(combination);
}

} // namespace

const std::vector<EditorShortcut>& editorShortcuts()
{
    using C = EditorCommand;
    static const std::vector<EditorShortcut> table{
        {C::togglePlayback, {key(QKeyCombination(Qt::Key_Space))}, true},
        {C::pause, {key(QKeyCombination(Qt::Key_K))}, true},
        {C::faster, {key(QKeyCombination(Qt::Key_L))}, true},
        {C::slower, {key(QKeyCombination(Qt::Key_J))}, true},
        {C::stepBack, {key(QKeyCombination(Qt::Key_Left))}, true},
        {C::stepBackLong, {key(Qt::SHIFT | Qt::Key_Left)}, true},
        {C::stepForward, {key(QKeyCombination(Qt::Key_Right))}, true},
        {C::stepForwardLong, {key(Qt::SHIFT | Qt::Key_Right)}, true},
        {C::goToStart, {key(QKeyCombination(Qt::Key_Home))}, true},
        {C::goToEnd, {key(QKeyCombination(Qt::Key_End))}, true},
        {C::previousMarker, {key(QKeyCombination(Qt::Key_BracketLeft))}, true},
        {C::nextMarker, {key(QKeyCombination(Qt::Key_BracketRight))}, true},
        {C::markIn, {key(QKeyCombination(Qt::Key_I))}, true},
        {C::markOut, {key(QKeyCombination(Qt::Key_O))}, true},
        {C::split, {key(QKeyCombination(Qt::Key_S))}, true},
        {C::addText, {key(QKeyCombination(Qt::Key_T))}, true},
        {C::addBlur, {key(QKeyCombination(Qt::Key_B))}, true},
        {C::addFocus, {key(QKeyCombination(Qt::Key_F))}, true},
        {C::addMarker, {key(QKeyCombination(Qt::Key_M))}, true},
        // Both delete keys: the one above Return and the one beside it.
        {C::deleteSelection, {key(QKeyCombination(Qt::Key_Backspace)), key(QKeyCombination(Qt::Key_Delete))}, true},
        {C::clearSelection, {key(QKeyCombination(Qt::Key_Escape))}, false},
        {C::undo, {key(Qt::CTRL | Qt::Key_Z)}, false},
        {C::redo, {key(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}, false},
        {C::timelineZoomIn, {key(Qt::CTRL | Qt::Key_Equal), key(Qt::CTRL | Qt::Key_Plus), key(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal)}, false},
        {C::timelineZoomOut, {key(Qt::CTRL | Qt::Key_Minus)}, false},
        {C::timelineZoomReset, {key(Qt::CTRL | Qt::Key_0)}, false},
        {C::addZoomAtPlayhead, {key(Qt::CTRL | Qt::Key_K)}, false},
    };
    return table;
}

QString editorCommandTitle(EditorCommand command)
{
    using C = EditorCommand;
    static const std::map<EditorCommand, const char*> titles{
        {C::togglePlayback, QT_TRANSLATE_NOOP("EditorShortcuts", "Play / pause")},
        {C::pause, QT_TRANSLATE_NOOP("EditorShortcuts", "Pause")},
        {C::faster, QT_TRANSLATE_NOOP("EditorShortcuts", "Play faster")},
        {C::slower, QT_TRANSLATE_NOOP("EditorShortcuts", "Play slower")},
        {C::stepBack, QT_TRANSLATE_NOOP("EditorShortcuts", "Step back")},
        {C::stepBackLong, QT_TRANSLATE_NOOP("EditorShortcuts", "Step back further")},
        {C::stepForward, QT_TRANSLATE_NOOP("EditorShortcuts", "Step forward")},
        {C::stepForwardLong, QT_TRANSLATE_NOOP("EditorShortcuts", "Step forward further")},
        {C::goToStart, QT_TRANSLATE_NOOP("EditorShortcuts", "Go to start")},
        {C::goToEnd, QT_TRANSLATE_NOOP("EditorShortcuts", "Go to end")},
        {C::previousMarker, QT_TRANSLATE_NOOP("EditorShortcuts", "Previous marker")},
        {C::nextMarker, QT_TRANSLATE_NOOP("EditorShortcuts", "Next marker")},
        {C::markIn, QT_TRANSLATE_NOOP("EditorShortcuts", "Mark in")},
        {C::markOut, QT_TRANSLATE_NOOP("EditorShortcuts", "Mark out")},
        {C::split, QT_TRANSLATE_NOOP("EditorShortcuts", "Split at playhead")},
        {C::addText, QT_TRANSLATE_NOOP("EditorShortcuts", "Add text")},
        {C::addBlur, QT_TRANSLATE_NOOP("EditorShortcuts", "Add blur")},
        {C::addFocus, QT_TRANSLATE_NOOP("EditorShortcuts", "Add focus")},
        {C::addMarker, QT_TRANSLATE_NOOP("EditorShortcuts", "Add marker")},
        {C::deleteSelection, QT_TRANSLATE_NOOP("EditorShortcuts", "Delete selection")},
        {C::clearSelection, QT_TRANSLATE_NOOP("EditorShortcuts", "Clear selection")},
        {C::undo, QT_TRANSLATE_NOOP("EditorShortcuts", "Undo")},
        {C::redo, QT_TRANSLATE_NOOP("EditorShortcuts", "Redo")},
        {C::timelineZoomIn, QT_TRANSLATE_NOOP("EditorShortcuts", "Zoom timeline in")},
        {C::timelineZoomOut, QT_TRANSLATE_NOOP("EditorShortcuts", "Zoom timeline out")},
        {C::timelineZoomReset, QT_TRANSLATE_NOOP("EditorShortcuts", "Fit timeline")},
        {C::addZoomAtPlayhead, QT_TRANSLATE_NOOP("EditorShortcuts", "Add Zoom at Playhead")},
    };
    const auto it = titles.find(command);
    return it == titles.end() ? QString() : QCoreApplication::translate("EditorShortcuts", it->second);
}

QString shortcutText(EditorCommand command)
{
    for (const auto& shortcut : editorShortcuts()) {
        if (shortcut.command == command && !shortcut.keys.isEmpty())
            return shortcut.keys.front().toString(QKeySequence::NativeText);
    }
    return {};
}

std::optional<EditorCommand> commandForKey(const QKeySequence& key)
{
    for (const auto& shortcut : editorShortcuts()) {
        if (shortcut.keys.contains(key))
            return shortcut.command;
    }
    return std::nullopt;
}

void runEditorCommand(EditorState& state, const EditorTransport& transport, EditorCommand command)
{
    const auto seek = [&](double time) {
        if (transport.seek)
            transport.seek(time);
    };
    const auto toggle = [&] {
        if (transport.togglePlayback)
            transport.togglePlayback();
    };
    using C = EditorCommand;
    switch (command) {
    case C::togglePlayback:
        toggle();
        break;
    case C::pause:
        if (state.isPlaying())
            toggle();
        break;
    case C::faster:
        state.setSetting(&EditorState::speed, std::min(state.speed() + 0.25, 4.0));
        if (!state.isPlaying())
            toggle();
        break;
    case C::slower:
        state.setSetting(&EditorState::speed, std::max(state.speed() - 0.25, 0.25));
        if (!state.isPlaying())
            toggle();
        break;
    case C::stepBack:
    case C::stepBackLong:
        seek(std::max(state.currentTime() - (command == C::stepBack ? kFrameStep : kLongStep), 0.0));
        break;
    case C::stepForward:
    case C::stepForwardLong:
        seek(std::min(state.currentTime() + (command == C::stepForward ? kFrameStep : kLongStep), state.editedDuration()));
        break;
    case C::goToStart:
        seek(0);
        break;
    case C::goToEnd:
        seek(state.editedDuration());
        break;
    case C::previousMarker: {
        const auto& markers = state.timelineMarkers();
        for (auto it = markers.rbegin(); it != markers.rend(); ++it) {
            if (it->time < state.currentTime() - kMarkerMargin) {
                seek(it->time);
                break;
            }
        }
        break;
    }
    case C::nextMarker:
        for (const auto& marker : state.timelineMarkers()) {
            if (marker.time > state.currentTime() + kMarkerMargin) {
                seek(marker.time);
                break;
            }
        }
        break;
    case C::markIn:
        state.setMarkIn();
        break;
    case C::markOut:
        state.setMarkOut();
        break;
    case C::split:
        state.splitAtPlayhead();
        break;
    case C::addText:
        state.addTextOverlay();
        state.showPanel(EditorPanel::text);
        break;
    case C::addBlur:
        state.addBlurRegion();
        state.showPanel(EditorPanel::effects);
        break;
    case C::addFocus:
        state.addFocusRegion();
        state.showPanel(EditorPanel::effects);
        break;
    case C::addMarker:
        state.addMarker(QString());
        break;
    case C::deleteSelection: {
        const bool dragged = transport.rangeDragged && transport.rangeDragged();
        // A selection it refuses (the last clip alone) leaves the key to the ranges.
        const bool removed = state.deleteSelection();
        switch (deleteTarget(removed, dragged, state.markedRange().has_value())) {
        case DeleteTarget::selection:
            break;
        case DeleteTarget::draggedRange:
            if (transport.cutDraggedRange)
                transport.cutDraggedRange();
            break;
        case DeleteTarget::markedRange:
            state.cutMarkedRange();
            break;
        case DeleteTarget::nothing:
            break;
        }
        break;
    }
    case C::clearSelection:
        state.clearSelection();
        if (transport.clearDraggedRange)
            transport.clearDraggedRange();
        state.clearMarks();
        break;
    case C::undo:
        state.undo();
        break;
    case C::redo:
        state.redo();
        break;
    case C::timelineZoomIn:
        state.stepTimelineScale(1);
        break;
    case C::timelineZoomOut:
        state.stepTimelineScale(-1);
        break;
    case C::timelineZoomReset:
        state.setTimelineScale(1.0);
        break;
    case C::addZoomAtPlayhead:
        state.addZoomRegionAtPlayhead();
        break;
    }
}

} // namespace kelvara

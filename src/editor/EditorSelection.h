#pragma once

// What the editor has selected, as one value: the things every view draws selected and every
// Delete removes. Made by `EditorState::selection()`; changed only through the state's selection
// operations.

#include <QUuid>

#include <vector>

namespace kelvara {

enum class SelectedKind { item, zoomRegion, cameraRegion, webcamFullscreenRegion, clip };

struct SelectedThing {
    SelectedKind kind = SelectedKind::item;
    QUuid id;
    int camera = 0; // the camera slot of a webcam full-screen moment
    bool operator==(const SelectedThing&) const = default;
};

// Items come first in the order of the item list, then at most one other thing. Only things that
// exist are named: a selection left on something deleted is no selection.
using EditorSelection = std::vector<SelectedThing>;

// What a Delete or Backspace removes, in this order: what is selected, whatever its kind, unless
// that is the last clip; else the range dragged on the timeline; else the In/Out range; else nothing.
enum class DeleteTarget { selection, draggedRange, markedRange, nothing };
DeleteTarget deleteTarget(bool somethingSelected, bool rangeDragged, bool rangeMarked);

} // namespace kelvara

#pragma once

// The Effects panel's editors of the selected blur, focus or image item. Each control writes its one
// field of the item's payload in place (no undo step); "Delete" removes the item as one undo step.

#include <QWidget>

#include <memory>

namespace kelvara {

class EditorState;
class TimelineItem;

QWidget* makeBlurRegionEditor(const std::shared_ptr<EditorState>& state, const std::shared_ptr<TimelineItem>& item);
QWidget* makeFocusRegionEditor(const std::shared_ptr<EditorState>& state, const std::shared_ptr<TimelineItem>& item);
QWidget* makeImageOverlayEditor(const std::shared_ptr<EditorState>& state, const std::shared_ptr<TimelineItem>& item);

} // namespace kelvara

#pragma once

// The Annotations panel: adds an annotation of one of six shapes at the playhead, and edits the
// selected annotation's shape, colour, line, fill, callout text, points and length.

#include <QWidget>

#include <memory>

namespace kelvara {

class EditorState;
class SelectedItemCard;
class TimelineItem;

class AnnotationsPanel : public QWidget {
    Q_OBJECT
public:
    explicit AnnotationsPanel(const std::shared_ptr<EditorState>& state, QWidget* parent = nullptr);
    SelectedItemCard* editorCard() const { return m_editorCard; }

private:
    QWidget* buildEditor(const std::shared_ptr<TimelineItem>& item);

    std::weak_ptr<EditorState> m_state;
    SelectedItemCard* m_editorCard;
};

} // namespace kelvara

#pragma once

// The Text panel: adds a text overlay at the playhead, edits the selected text item, and lists
// every text item of the project for selecting and jumping to it.

#include <QWidget>

#include <functional>
#include <memory>

namespace kelvara {

class Card;
class EditorState;
class SelectedItemCard;
class TimelineItem;

class TextPanel : public QWidget {
    Q_OBJECT
public:
    // `seek` moves the preview to an edited time.
    TextPanel(const std::shared_ptr<EditorState>& state, std::function<void(double)> seek, QWidget* parent = nullptr);

    SelectedItemCard* editorCard() const { return m_editorCard; }
    Card* listCard() const { return m_listCard; }

private:
    QWidget* buildEditor(const std::shared_ptr<TimelineItem>& item);
    void rebuildList();
    void scheduleListRebuild();
    void markSelectedRow();

    std::weak_ptr<EditorState> m_state;
    std::function<void(double)> m_seek;
    SelectedItemCard* m_editorCard;
    Card* m_listCard;
    QWidget* m_listContent = nullptr;
    bool m_listRebuildPending = false;
};

} // namespace kelvara

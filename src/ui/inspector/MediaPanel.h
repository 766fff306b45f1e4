#pragma once

// The Media panel: the project's media library. Files come in through the file dialog or a drop,
// each checked by its content on a worker before it is taken in; a click puts an item on the
// timeline at the playhead, a drag carries its file out, the menu shows it in Files or removes it.

#include "editor/MediaLibraryKind.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QGridLayout;

namespace kelvara {

class Card;
class EditorState;

// "m:ss" of a duration rounded to whole seconds (halves away from zero); empty when not positive.
QString mediaDurationText(double seconds);

class MediaPanel : public QWidget {
    Q_OBJECT
public:
    explicit MediaPanel(const std::shared_ptr<EditorState>& state, QWidget* parent = nullptr);

    // Checks `urls` on a worker and imports those that pass, in order, naming those refused in a
    // message; `done` (optional) runs on the main thread afterwards.
    void importFiles(std::vector<QUrl> urls, std::function<void()> done = {});
    Card* emptyCard() const { return m_emptyCard; }
    QWidget* grid() const { return m_grid; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void rebuildGrid();
    void chooseFiles();

    std::weak_ptr<EditorState> m_state;
    Card* m_emptyCard;
    QWidget* m_grid;
    QGridLayout* m_gridLayout;
};

} // namespace kelvara

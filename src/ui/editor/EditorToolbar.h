#pragma once

// The 44 px bar across the top of the editor window: undo, redo and add-zoom buttons, the
// project's name in a capsule and the button that opens the projects folder, centred over the bar.

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QVariantAnimation;

namespace kelvara {

class EditorActionsGroup;
class EditorState;
struct Project;

// The name shown for the open editor: the project folder's name without ".kelvara", else the
// movie's file name without its extension, else "Untitled".
QString projectDisplayName(const EditorState& state);

// Creates the projects folder of `setting` when missing (an empty or relative setting means the
// default folder) and opens it with `open` (the desktop's file manager by default). Returns the
// folder's path.
QString openProjectsFolder(const QString& setting, const std::function<bool(const QUrl&)>& open = {});

// A borderless icon button in a 30 × 30 frame whose symbol and background brighten while hovered.
class ToolbarIconButton : public QAbstractButton {
    Q_OBJECT
public:
    ToolbarIconButton(const QString& symbol, int symbolSize, const QString& tooltip, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    double hoverAmount() const { return m_hover; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void animateHover(double to);

    QString m_symbol;
    int m_symbolSize;
    double m_hover = 0;
    QVariantAnimation* m_animation;
};

// Undo, redo and add-zoom: white 55 %, white 20 % while disabled.
class HistoryButton : public QAbstractButton {
    Q_OBJECT
public:
    HistoryButton(const QString& symbol, const QString& tooltip, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QColor symbolColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

// The dot and the project's name on a capsule, cut off when too long. A click turns the name into
// a field; Return in the field commits the typed name.
class ProjectNameCapsule : public QWidget {
    Q_OBJECT
public:
    explicit ProjectNameCapsule(QWidget* parent = nullptr);
    void setName(const QString& name);
    QString name() const { return m_name; }
    QSize sizeHint() const override;

    bool isEditing() const { return m_editing; }
    QLineEdit* field() const { return m_field; }
    void beginEditing();

signals:
    void committed(const QString& typed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_name;
    bool m_editing = false;
    QLineEdit* m_field;
};

class EditorToolbar : public QWidget {
    Q_OBJECT
public:
    explicit EditorToolbar(const std::shared_ptr<EditorState>& state, QWidget* parent = nullptr);

    HistoryButton* undoButton() const { return m_undo; }
    HistoryButton* redoButton() const { return m_redo; }
    HistoryButton* addZoomButton() const { return m_addZoom; }
    ToolbarIconButton* folderButton() const { return m_folder; }
    ProjectNameCapsule* nameCapsule() const { return m_capsule; }
    QWidget* centreGroup() const { return m_centre; }
    EditorActionsGroup* actionsGroup() const { return m_actions; }

    // Pauses the preview before a project folder is renamed.
    std::function<void()> pausePlayback;
    // Renames the project or movie to the typed name (Return in the name field).
    void commitRename(const QString& typed);

    Q_INVOKABLE void placeTrailingGroup();

signals:
    // A rename moved the project folder or the movie; the model already points at the new place.
    void projectRenamed(const Project& project);
    void movieRenamed(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void placeCentreGroup();

    std::weak_ptr<EditorState> m_state;
    QWidget* m_centre;
    HistoryButton* m_undo;
    HistoryButton* m_redo;
    HistoryButton* m_addZoom;
    ProjectNameCapsule* m_capsule;
    ToolbarIconButton* m_folder;
    EditorActionsGroup* m_actions;
};

} // namespace kelvara

#pragma once

// The inspector sidebar: a tab rail with one button per panel, a 1 px divider, and a scrolling
// panel area with the title of the active panel above it. Which panel shows is the model's
// `activePanel`; every panel is made once, when it first shows, and then shown or hidden, never
// rebuilt on a value change.

#include "model/EditorLookEnums.h"
#include "ui/inspector/SelectionFade.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kelvara {

class EditorState;

// A panel's title (shown verbatim) and the symbol of its rail button.
struct EditorPanelInfo {
    EditorPanel panel;
    const char* title;
    const char* symbol;
};
inline constexpr int kEditorPanelCount = 11;
const std::array<EditorPanelInfo, kEditorPanelCount>& editorPanels();

// Which rail button, if any, a point of the rail hits (rail coordinates).
std::optional<EditorPanel> tabRailHit(QPoint point);
QRect tabButtonRect(int index);

class TabRail : public QWidget {
    Q_OBJECT
public:
    explicit TabRail(std::weak_ptr<EditorState> state, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const SelectionFade& fade() const { return *m_fade; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::weak_ptr<EditorState> m_state;
    SelectionFade* m_fade;
};

class SidebarView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(const std::shared_ptr<EditorState>& state, QWidget* parent = nullptr);

    // Puts a panel's real content in place of its placeholder (the later panels).
    void setPanel(EditorPanel panel, QWidget* content);
    // The same, made the first time the panel shows or is asked for: an editor opens without
    // building the panels nobody has looked at yet.
    void setPanel(EditorPanel panel, std::function<QWidget*()> make);
    QWidget* panel(EditorPanel panel);
    QString title() const;
    TabRail* rail() const { return m_rail; }

private:
    void showActivePanel();

    std::weak_ptr<EditorState> m_state;
    TabRail* m_rail;
    QScrollArea* m_scroll;
    QLabel* m_title;
    QVBoxLayout* m_panels;
    std::array<QWidget*, kEditorPanelCount> m_panelWidgets{};
    std::array<std::function<QWidget*()>, kEditorPanelCount> m_makers{};
};

} // namespace kelvara

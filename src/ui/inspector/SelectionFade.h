#pragma once

#include <QHash>
#include <QObject>

#include <optional>

class QVariantAnimation;
class QWidget;

namespace kelvara {

// How chosen each index of a row, grid or rail looks while the choice moves. A change the user
// makes by clicking one of these controls eases out (0.15 s for the panels' rows and tiles): the
// new choice grows to 1 while every other falls to 0 from where it was. A change from elsewhere
// (undo, a preset, filling) shows at once.
class SelectionFade : public QObject {
    Q_OBJECT
public:
    explicit SelectionFade(QWidget* owner, int milliseconds = 150);
    // Follows a new choice, eased when it comes from a click on one of these controls.
    void follow(std::optional<int> index);
    // 0 unchosen … 1 chosen.
    double amount(int index) const;
    bool isRunning() const;

    // Changes made while one lives are the user's clicks on a control: they ease.
    class ClickedChange {
    public:
        ClickedChange();
        ~ClickedChange();
        ClickedChange(const ClickedChange&) = delete;
        ClickedChange& operator=(const ClickedChange&) = delete;
    };

signals:
    void finished();

private:
    QWidget* m_owner;
    QVariantAnimation* m_animation;
    std::optional<int> m_target;
    QHash<int, double> m_from; // amounts when the move began
    double m_progress = 1;     // eased, 0 … 1
};

} // namespace kelvara

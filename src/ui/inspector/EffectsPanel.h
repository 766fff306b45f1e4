#pragma once

// The Effects panel: adding blur and focus regions, the sensitive-text scan (start, progress,
// cancel, result), the editor of the selected blur or focus item, and the lists of transitions
// and speed ramps.

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace kelvara {

class Card;
class EditorState;
class PanelButton;
class SelectedItemCard;
class SpeedRampsCard;
class TransitionsCard;

// The line under the scan's controls: the failure, the count, nothing found, or the help text.
QString sensitiveScanResultText(const std::optional<int>& count, const std::optional<QString>& error);

class EffectsPanel : public QWidget {
    Q_OBJECT
public:
    explicit EffectsPanel(const std::shared_ptr<EditorState>& state, QWidget* parent = nullptr);

    Card* privacyCard() const { return m_privacyCard; }
    Card* focusCard() const { return m_focusCard; }
    SelectedItemCard* editorCard() const { return m_editorCard; }
    QWidget* scanIdle() const { return m_scanIdle; }
    QWidget* scanProgress() const { return m_scanProgress; }
    TransitionsCard* transitionsCard() const { return m_transitionsCard; }
    SpeedRampsCard* speedRampsCard() const { return m_speedRampsCard; }

private:
    void buildPrivacy();
    void buildScanIdle(QWidget* parent);
    void buildScanProgress(QWidget* parent);
    void buildFocus();

    std::weak_ptr<EditorState> m_state;
    Card* m_privacyCard;
    Card* m_focusCard;
    SelectedItemCard* m_editorCard;
    QWidget* m_scanIdle = nullptr;
    QWidget* m_scanProgress = nullptr;
    TransitionsCard* m_transitionsCard = nullptr;
    SpeedRampsCard* m_speedRampsCard = nullptr;
};

} // namespace kelvara

#pragma once

// The Audio panel: the selected audio clip's volume, fades and mute; the recording's system-audio
// and microphone levels; the microphone clean-up switches and the progress of the clean-up.

#include <QWidget>

#include <memory>

namespace kelvara {

class Card;
class EditorState;
class SelectedItemCard;
class TimelineItem;

class AudioPanel : public QWidget {
    Q_OBJECT
public:
    explicit AudioPanel(const std::shared_ptr<EditorState>& state, QWidget* parent = nullptr);

    SelectedItemCard* clipCard() const { return m_clipCard; }
    Card* systemAudioCard() const { return m_systemCard; }
    Card* microphoneCard() const { return m_microphoneCard; }
    Card* enhanceCard() const { return m_enhanceCard; }
    Card* passesCard() const { return m_passesCard; }

private:
    QWidget* buildClipEditor(const std::shared_ptr<TimelineItem>& item);
    void buildSystemAudio();
    void buildMicrophone();
    void buildEnhance();
    void buildPasses();

    std::weak_ptr<EditorState> m_state;
    SelectedItemCard* m_clipCard;
    Card* m_systemCard;
    Card* m_microphoneCard;
    Card* m_enhanceCard;
    Card* m_passesCard;
};

} // namespace kelvara

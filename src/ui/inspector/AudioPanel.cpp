#include "ui/inspector/AudioPanel.h"

#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "ui/common/PanelControls.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/common/ValueText.h"
#include "ui/inspector/CanvasBindings.h"
#include "ui/inspector/SelectedItemCard.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

constexpr int kRowSpacing = 8;

QString fadeText(double seconds)
{
    return printfFormat("%.1fs", seconds);
}

Card* makeCard(QWidget* parent, const char* name)
{
    auto* card = new Card(parent);
    card->setObjectName(QLatin1String(name));
    card->contentLayout()->setSpacing(kRowSpacing);
    return card;
}

// A volume slider that follows one setting of the model and writes the user's moves to it.
SliderGroup* boundSlider(EditorState& state, SettingProperty<double> EditorState::*setting, const QString& label,
                         const char* name, QWidget* parent)
{
    auto* group = new SliderGroup(label, 0, 1, valueText::percent, parent);
    group->setObjectName(QLatin1String(name));
    bindProperty(state.*setting, group, [group](double value) { group->setValue(value); });
    std::weak_ptr<EditorState> weak = state.weak_from_this();
    QObject::connect(group, &SliderGroup::moved, group, [weak, setting](double value) {
        if (auto model = weak.lock())
            model->setSetting(setting, value);
    });
    return group;
}

ToggleRow* boundToggle(EditorState& state, SettingProperty<bool> EditorState::*setting, const QString& title,
                       const char* name, QWidget* parent)
{
    auto* row = boundToggleRow(state, setting, title, parent);
    row->setObjectName(QLatin1String(name));
    return row;
}

} // namespace

AudioPanel::AudioPanel(const std::shared_ptr<EditorState>& state, QWidget* parent)
    : QWidget(parent), m_state(state),
      m_clipCard(new SelectedItemCard(
          state,
          [](const TimelineItem& item) { return item.type() == TimelineItemType::audioClip && item.audioClip().has_value(); },
          [this](const std::shared_ptr<TimelineItem>& item) { return buildClipEditor(item); }, this)),
      m_systemCard(makeCard(this, "systemAudioSection")), m_microphoneCard(makeCard(this, "microphoneSection")),
      m_enhanceCard(makeCard(this, "audioEnhanceSection")), m_passesCard(makeCard(this, "enhancementTogglesSection"))
{
    m_clipCard->setObjectName(QStringLiteral("audioClipEditor"));
    m_clipCard->contentLayout()->setSpacing(0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (QWidget* card : {static_cast<QWidget*>(m_clipCard), static_cast<QWidget*>(m_systemCard),
                          static_cast<QWidget*>(m_microphoneCard), static_cast<QWidget*>(m_enhanceCard),
                          static_cast<QWidget*>(m_passesCard)})
        column->addWidget(card);
    buildSystemAudio();
    buildMicrophone();
    buildEnhance();
    buildPasses();
}

QWidget* AudioPanel::buildClipEditor(const std::shared_ptr<TimelineItem>& item)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowSpacing);
    auto* header = makeSectionHeader(QString(), content);
    auto* volume = new SliderGroup(tr("Volume"), 0, 1, valueText::percent, content);
    volume->setObjectName(QStringLiteral("clipVolume"));
    auto* fadeIn = new SliderGroup(tr("Fade In"), 0, 3, fadeText, content);
    fadeIn->setObjectName(QStringLiteral("clipFadeIn"));
    auto* fadeOut = new SliderGroup(tr("Fade Out"), 0, 3, fadeText, content);
    fadeOut->setObjectName(QStringLiteral("clipFadeOut"));
    auto* mute = new ToggleRow(tr("Mute"), content);
    mute->setObjectName(QStringLiteral("clipMute"));
    for (QWidget* row : {static_cast<QWidget*>(header), static_cast<QWidget*>(volume), static_cast<QWidget*>(fadeIn),
                         static_cast<QWidget*>(fadeOut), static_cast<QWidget*>(mute)})
        column->addWidget(row);

    // One observation fills every row, so a value from anywhere (undo, the timeline) shows at once.
    bindProperty(item->audioClip, content, [=](const std::optional<AudioClipData>& clip) {
        const AudioClipData shown = clip.value_or(AudioClipData{});
        header->setText(tr("Audio Clip — %1").arg(shown.name));
        const QSignalBlocker b1(volume), b2(fadeIn), b3(fadeOut), b4(mute->toggle());
        volume->setValue(shown.volume);
        fadeIn->setValue(shown.fadeInDuration);
        fadeOut->setValue(shown.fadeOutDuration);
        mute->toggle()->setChecked(shown.isMuted);
    });

    // The model has a sounding clip take a new volume or mute at once.
    const auto write = payloadWriter(m_state, item->id(), &TimelineItemContents::audioClip);
    connect(volume, &SliderGroup::moved, content, [write](double v) { write([v](AudioClipData& c) { c.volume = v; }); });
    connect(fadeIn, &SliderGroup::moved, content,
            [write](double v) { write([v](AudioClipData& c) { c.fadeInDuration = v; }); });
    connect(fadeOut, &SliderGroup::moved, content,
            [write](double v) { write([v](AudioClipData& c) { c.fadeOutDuration = v; }); });
    connect(mute->toggle(), &QAbstractButton::toggled, content,
            [write](bool on) { write([on](AudioClipData& c) { c.isMuted = on; }); });
    return content;
}

void AudioPanel::buildSystemAudio()
{
    auto state = m_state.lock();
    auto* layout = m_systemCard->contentLayout();
    layout->addWidget(makeSectionHeader(tr("System Audio"), m_systemCard));
    auto* slider = boundSlider(*state, &EditorState::systemAudioVolume, tr("Volume"), "systemAudioVolume", m_systemCard);
    auto* note = makeNote(tr("No system audio track in source."), 10, 0.35, m_systemCard);
    note->setObjectName(QStringLiteral("noSystemAudioNote"));
    layout->addWidget(slider);
    layout->addWidget(note);
    bindProperty(state->sourceSystemAudioTrackIndex, m_systemCard, [slider, note](const std::optional<int>& track) {
        slider->setVisible(track.has_value());
        note->setVisible(!track.has_value());
    });
}

void AudioPanel::buildMicrophone()
{
    auto state = m_state.lock();
    auto* layout = m_microphoneCard->contentLayout();
    layout->addWidget(makeSectionHeader(tr("Microphone"), m_microphoneCard));
    layout->addWidget(boundSlider(*state, &EditorState::micVolume, tr("Volume"), "micVolume", m_microphoneCard));
}

void AudioPanel::buildEnhance()
{
    auto state = m_state.lock();
    auto* layout = m_enhanceCard->contentLayout();
    layout->addWidget(makeSectionHeader(tr("Audio Enhance"), m_enhanceCard));
    layout->addWidget(boundToggle(*state, &EditorState::autoAudioEnhance, tr("Auto Audio Enhance"), "autoAudioEnhance", m_enhanceCard));
    auto* progress = new ProgressRow(m_enhanceCard);
    progress->setObjectName(QStringLiteral("enhanceProgress"));
    layout->addWidget(progress);
    bindProperty(state->audioEnhanceProgress, progress, [progress](const std::optional<double>& value) {
        progress->setVisible(value.has_value());
        if (value)
            progress->setProgress(std::isnan(*value) ? 0.0 : std::clamp(*value, 0.0, 1.0));
    });

    // The microphone cards exist only for a recording with a microphone track.
    bindProperty(state->sourceMicrophoneTrackIndex, this, [this](const std::optional<int>& track) {
        m_microphoneCard->setVisible(track.has_value());
        m_enhanceCard->setVisible(track.has_value());
    });
}

void AudioPanel::buildPasses()
{
    auto state = m_state.lock();
    auto* layout = m_passesCard->contentLayout();
    layout->addWidget(boundToggle(*state, &EditorState::noiseReduction, tr("Noise Reduction"), "noiseReduction", m_passesCard));
    // Said in our own words: the recording's microphone was cleaned before it reached us.
    auto* isolationNote = makeNote(tr("Skipped for this recording: its microphone was already denoised when it was recorded."),
                                   9, 0.35, m_passesCard);
    isolationNote->setObjectName(QStringLiteral("voiceIsolationNote"));
    layout->addWidget(isolationNote);
    layout->addWidget(makeRule(0.05, m_passesCard));
    layout->addWidget(
        boundToggle(*state, &EditorState::volumeNormalization, tr("Volume Normalization"), "volumeNormalization", m_passesCard));
    layout->addWidget(makeRule(0.05, m_passesCard));
    layout->addWidget(boundToggle(*state, &EditorState::voiceClarity, tr("Voice Clarity"), "voiceClarity", m_passesCard));

    std::weak_ptr<EditorState> weak = state;
    auto update = [this, weak, isolationNote] {
        auto model = weak.lock();
        if (!model)
            return;
        const bool anyPass =
            model->autoAudioEnhance() || model->noiseReduction() || model->volumeNormalization() || model->voiceClarity();
        m_passesCard->setVisible(anyPass && model->sourceMicrophoneTrackIndex().has_value());
        isolationNote->setVisible(model->noiseReduction() && model->micWasCapturedWithVoiceIsolation());
    };
    for (auto* flag : {&state->autoAudioEnhance, &state->noiseReduction, &state->volumeNormalization, &state->voiceClarity})
        observeWhileAlive(*flag, this, update);
    observeWhileAlive(state->micWasCapturedWithVoiceIsolation, this, update);
    observeWhileAlive(state->sourceMicrophoneTrackIndex, this, update);
    update();
}

} // namespace kelvara

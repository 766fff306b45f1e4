#include "ui/inspector/AudioPanel.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/FakePlaybackServices.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItemWrite.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/PanelControls.h"
#include "ui/common/Rows.h"
#include "ui/inspector/PanelTestSupport.h"
#include "ui/inspector/SelectedItemCard.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

std::shared_ptr<TimelineItem> addAudioItem(EditorState& state, const QString& name)
{
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::audioClip, 1, 4, 0);
    AudioClipData clip;
    clip.name = name;
    clip.volume = 0.427;
    clip.fadeInDuration = 3;
    TimelineItemWrite::set(item->audioClip, clip);
    DocumentRestore::modify(state.timelineItems, [&](auto& items) { items.push_back(item); });
    return item;
}

using test::child;

TEST(AudioPanel, CardsAndNotesFollowTheRecordingAndTheFlags)
{
    struct Case {
        const char* name;
        std::optional<int> systemTrack;
        std::optional<int> micTrack;
        bool autoEnhance, noise, normalize, clarity, isolation;
        bool systemSlider, micCards, passes, isolationNote;
    };
    const Case cases[] = {
        {"system and microphone, passes off", 0, 1, false, false, false, false, false, true, true, false, false},
        {"no system track", std::nullopt, 1, false, false, false, false, false, false, true, false, false},
        {"no microphone hides every pass", 0, std::nullopt, true, true, true, true, true, true, false, false, false},
        {"one pass on shows the passes", 0, 1, false, false, false, true, false, true, true, true, false},
        {"noise reduction on a cleaned microphone", 0, 1, false, true, false, false, true, true, true, true, true},
        {"isolation without noise reduction", 0, 1, false, false, true, false, true, true, true, true, false},
        {"auto on alone keeps the card", 0, 1, true, false, false, false, false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = EditorState::create();
        AudioPanel panel(state);
        // Set after the panel is made: the panel follows the model, not only its first look.
        DocumentRestore::set(state->sourceSystemAudioTrackIndex, c.systemTrack);
        DocumentRestore::set(state->sourceMicrophoneTrackIndex, c.micTrack);
        DocumentRestore::set(state->micWasCapturedWithVoiceIsolation, c.isolation);
        // Auto first: turning it on turns every pass on, which the case then sets as it wants.
        DocumentRestore::set(state->autoAudioEnhance, c.autoEnhance);
        DocumentRestore::set(state->noiseReduction, c.noise);
        DocumentRestore::set(state->volumeNormalization, c.normalize);
        DocumentRestore::set(state->voiceClarity, c.clarity);
        const auto shown = [&panel](QWidget* widget) { return widget->isVisibleTo(&panel); };
        EXPECT_TRUE(shown(panel.systemAudioCard()));
        EXPECT_EQ(shown(child<QWidget>(panel, "systemAudioVolume")), c.systemSlider);
        EXPECT_EQ(shown(child<QWidget>(panel, "noSystemAudioNote")), !c.systemSlider);
        EXPECT_EQ(shown(panel.microphoneCard()), c.micCards);
        EXPECT_EQ(shown(panel.enhanceCard()), c.micCards);
        EXPECT_EQ(shown(panel.passesCard()), c.passes);
        EXPECT_EQ(shown(child<QWidget>(panel, "voiceIsolationNote")), c.isolationNote);
        EXPECT_FALSE(shown(panel.clipCard()));
    }
}

// The recording's own tracks are mixed into the preview when its composition is built: a volume
// the user drags is heard only once the mix is rebuilt from it.
TEST(AudioPanel, VolumeSlidersRebuildThePreviewsMix)
{
    auto state = EditorState::create();
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, 0);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    AudioPanel panel(state);
    const std::pair<const char*, SettingProperty<double> EditorState::*> sliders[] = {
        {"systemAudioVolume", &EditorState::systemAudioVolume}, {"micVolume", &EditorState::micVolume}};
    for (const auto& [name, setting] : sliders) {
        SCOPED_TRACE(name);
        const auto rebuilds = state->compositionRebuildGeneration();
        child<SliderGroup>(panel, name)->slider()->setValue(250);
        EXPECT_DOUBLE_EQ(((*state).*setting)(), 0.25);
        EXPECT_GT(state->compositionRebuildGeneration(), rebuilds);
    }
}

TEST(AudioPanel, AutoEnhanceTurnsThePassesOnAndTheProgressRowIsClamped)
{
    auto state = EditorState::create();
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    AudioPanel panel(state);
    Switch* autoSwitch = child<ToggleRow>(panel, "autoAudioEnhance")->toggle();
    QTest::mouseClick(autoSwitch, Qt::LeftButton);
    EXPECT_TRUE(state->autoAudioEnhance());
    EXPECT_TRUE(state->noiseReduction() && state->volumeNormalization() && state->voiceClarity());
    EXPECT_FALSE(panel.passesCard()->isHidden());
    for (const char* pass : {"noiseReduction", "volumeNormalization", "voiceClarity"})
        EXPECT_TRUE(child<ToggleRow>(panel, pass)->toggle()->isChecked()) << pass;

    // Turning auto off leaves the passes; the last pass off then removes the card.
    QTest::mouseClick(autoSwitch, Qt::LeftButton);
    EXPECT_FALSE(panel.passesCard()->isHidden());
    for (const char* pass : {"noiseReduction", "volumeNormalization", "voiceClarity"})
        QTest::mouseClick(child<ToggleRow>(panel, pass)->toggle(), Qt::LeftButton);
    EXPECT_FALSE(state->noiseReduction() || state->volumeNormalization() || state->voiceClarity());
    EXPECT_TRUE(panel.passesCard()->isHidden());

    auto* progress = child<ProgressRow>(panel, "enhanceProgress");
    const std::pair<std::optional<double>, const char*> shown[] = {
        {0.4, "40%"}, {-0.2, "0%"}, {1.3, "100%"}, {std::nullopt, nullptr}};
    for (const auto& [value, text] : shown) {
        PlaybackRuntime::set(state->audioEnhanceProgress, value);
        EXPECT_EQ(!progress->isHidden(), value.has_value());
        if (text) {
            EXPECT_EQ(progress->percentText(), QLatin1String(text));
        }
    }
}

TEST(AudioPanel, TheClipCardWritesEachFieldOnceAndFollowsEditsWithoutBeingRemade)
{
    auto state = EditorState::create();
    auto services = std::make_shared<test::FakePlaybackServices>();
    state->setPlaybackServices(services);
    PlaybackRuntime::set(state->currentSourceTime, 2.5);
    auto item = addAudioItem(*state, QStringLiteral("music"));
    auto text = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::textOverlay, 0, 2, 0);
    TimelineItemWrite::set(text->textOverlay, TextOverlayData{});
    DocumentRestore::modify(state->timelineItems, [&](auto& items) { items.push_back(text); });
    AudioPanel panel(state);
    panel.resize(300, 800);
    panel.show();
    EXPECT_TRUE(panel.clipCard()->isHidden());

    state->selectItem(item->id());
    ASSERT_FALSE(panel.clipCard()->isHidden());
    QWidget* content = panel.clipCard()->content();
    EXPECT_EQ(content->findChild<QLabel*>()->text(), QStringLiteral("Audio Clip — music"));
    auto* volume = child<SliderGroup>(panel, "clipVolume");
    auto* fadeIn = child<SliderGroup>(panel, "clipFadeIn");
    EXPECT_EQ(volume->valueText(), QStringLiteral("42%"));
    EXPECT_EQ(fadeIn->valueText(), QStringLiteral("3.0s"));
    EXPECT_EQ(child<SliderGroup>(panel, "clipFadeOut")->valueText(), QStringLiteral("0.0s"));

    int payloadChanges = 0;
    auto watch = item->audioClip.observe([&] { ++payloadChanges; });
    const int builds = panel.clipCard()->buildCount();

    // A drag in progress survives a change from elsewhere, and each step writes once.
    QPointer<DoubleSlider> slider = volume->slider();
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, slider->height() / 2));
    TimelineItemWrite::modify(item->audioClip, [](auto& clip) { clip->fadeOutDuration = 1.5; });
    EXPECT_EQ(child<SliderGroup>(panel, "clipFadeOut")->valueText(), QStringLiteral("1.5s"));
    TimelineItemWrite::modify(item->audioClip, [](auto& clip) { clip->fadeOutDuration = 0.25; });
    EXPECT_EQ(child<SliderGroup>(panel, "clipFadeOut")->valueText(), QStringLiteral("0.2s")) << "an exact half rounds to even";
    ASSERT_TRUE(slider);
    payloadChanges = 0;
    services->calls.clear();
    slider->setValue(slider->maximum());
    EXPECT_EQ(payloadChanges, 1);
    EXPECT_DOUBLE_EQ(item->audioClip()->volume, 1.0);
    EXPECT_EQ(services->calls, QStringList{QStringLiteral("syncAudioClips 2.5 false true")});
    QTest::mouseRelease(slider, Qt::LeftButton);

    // Fades store only; mute stores and resynchronises.
    services->calls.clear();
    payloadChanges = 0;
    fadeIn->slider()->setValue(0);
    EXPECT_EQ(payloadChanges, 1);
    EXPECT_DOUBLE_EQ(item->audioClip()->fadeInDuration, 0.0);
    EXPECT_TRUE(services->calls.isEmpty());
    QTest::mouseClick(child<ToggleRow>(panel, "clipMute")->toggle(), Qt::LeftButton);
    EXPECT_TRUE(item->audioClip()->isMuted);
    EXPECT_DOUBLE_EQ(item->audioClip()->volume, 1.0);
    EXPECT_EQ(services->count(QStringLiteral("syncAudioClips")), 1);
    EXPECT_EQ(panel.clipCard()->buildCount(), builds);
    EXPECT_EQ(state->undoStack().size(), 4u) << "every change of the clip above is a step";

    // Another kind of item removes the card; the payload gone removes it too.
    state->selectItem(text->id());
    EXPECT_TRUE(panel.clipCard()->isHidden());
    state->selectItem(item->id());
    EXPECT_FALSE(panel.clipCard()->isHidden());
    TimelineItemWrite::set(item->audioClip, std::nullopt);
    EXPECT_TRUE(panel.clipCard()->isHidden());
}

} // namespace
} // namespace kelvara

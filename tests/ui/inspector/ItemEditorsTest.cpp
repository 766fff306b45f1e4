// The inspector's editors of a timeline item, used as a user does: each edit is one undo step
// (a typed word, a slider's drag), undo and redo take it back and forth, the item stays selected
// and its editor in place, and the export reads the item as edited.

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "model/AppSettings.h"
#include "model/TimelineItemWrite.h"
#include "playback/ExportConfigBuilder.h"
#include "support/TempHome.h"
#include "ui/common/ColorWell.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/PanelControls.h"
#include "ui/common/Rows.h"
#include "ui/inspector/AnnotationsPanel.h"
#include "ui/inspector/AudioPanel.h"
#include "ui/inspector/EffectsPanel.h"
#include "ui/inspector/PanelTestSupport.h"
#include "ui/inspector/SelectedItemCard.h"
#include "ui/inspector/TextPanel.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kelvara {
namespace {

using test::child;

void typeInto(QWidget& editor, const char* field, const QString& words)
{
    auto* line = child<QLineEdit>(editor, field);
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, words);
}

void drag(QWidget& editor, const char* slider, double fraction)
{
    auto* group = editor.findChild<SliderGroup*>(QLatin1String(slider));
    QSlider* handle = group ? group->slider() : editor.findChild<QSlider*>(QLatin1String(slider));
    ASSERT_NE(handle, nullptr) << slider;
    test::dragSlider(handle, fraction);
}

// The next choice of a menu, picked with the keyboard.
void chooseNext(QWidget& editor, const char* menu)
{
    QTest::keyClick(child<QComboBox>(editor, menu), Qt::Key_Down);
}

ExportOverlayItem exportedItem(const EditorState& state)
{
    const ExportConfig config = makeExportConfig(state, AppSettings::shared(), {});
    EXPECT_EQ(config.overlayItems.size(), 1u);
    return config.overlayItems.empty() ? ExportOverlayItem{} : config.overlayItems.front();
}

QString number(std::optional<double> value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

struct EditorCase {
    const char* what;
    // The panel, with the new item added and selected as the user does it.
    std::function<std::unique_ptr<QWidget>(const std::shared_ptr<EditorState>&)> open;
    std::function<QWidget*(QWidget& panel)> editor;
    std::function<void(QWidget& editor)> edit;
    // What the export draws or plays of the item.
    std::function<QString(const EditorState&)> exported;
    int steps;
};

std::unique_ptr<QWidget> textPanel(const std::shared_ptr<EditorState>& state)
{
    auto panel = std::make_unique<TextPanel>(state, nullptr);
    panel->resize(300, 1000);
    panel->show();
    QTest::mouseClick(child<PanelButton>(*panel, "addTextOverlay"), Qt::LeftButton);
    return panel;
}

QWidget* textEditor(QWidget& panel)
{
    return static_cast<TextPanel&>(panel).editorCard()->content();
}

std::unique_ptr<QWidget> annotationsPanel(const std::shared_ptr<EditorState>& state, AnnotationShape shape)
{
    auto panel = std::make_unique<AnnotationsPanel>(state);
    panel->resize(300, 1000);
    panel->show();
    const auto buttons = panel->findChildren<QAbstractButton*>(QStringLiteral("addAnnotation"));
    for (std::size_t i = 0; i < EnumTable<AnnotationShape>::entries.size(); ++i)
        if (EnumTable<AnnotationShape>::entries[i].value == shape)
            QTest::mouseClick(buttons[qsizetype(i)], Qt::LeftButton);
    return panel;
}

QWidget* annotationEditor(QWidget& panel)
{
    return panel.findChild<SelectedItemCard*>(QStringLiteral("annotationEditor"))->content();
}

std::unique_ptr<QWidget> effectsPanel(const std::shared_ptr<EditorState>& state, bool blur)
{
    auto panel = std::make_unique<EffectsPanel>(state);
    panel->resize(300, 1000);
    panel->show();
    if (blur)
        QTest::mouseClick(child<PanelButton>(*panel, "addBlurRegion"), Qt::LeftButton);
    else
        state->addFocusRegion();
    return panel;
}

QWidget* effectEditor(QWidget& panel)
{
    return static_cast<EffectsPanel&>(panel).editorCard()->content();
}

std::unique_ptr<QWidget> audioPanel(const std::shared_ptr<EditorState>& state)
{
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::audioClip, 1, 4, 0);
    AudioClipData clip;
    clip.url = QUrl::fromLocalFile(QStringLiteral("/music/theme.m4a"));
    clip.volume = 0.8;
    TimelineItemWrite::set(item->audioClip, clip);
    DocumentRestore::set(state->timelineItems, {item});
    auto panel = std::make_unique<AudioPanel>(state);
    panel->resize(300, 1000);
    panel->show();
    state->selectItem(item->id());
    return panel;
}

QWidget* audioEditor(QWidget& panel)
{
    return static_cast<AudioPanel&>(panel).clipCard()->content();
}

QString exportedSound(const EditorState& state)
{
    const auto tracks = makeExportConfig(state, AppSettings::shared(), {}).additionalAudioTracks;
    return tracks.empty() ? QStringLiteral("silent") : QString::number(tracks.front().volume);
}

const EditorCase kCases[] = {
    {"a text's words", textPanel, textEditor, [](QWidget& e) { typeInto(e, "textField", QStringLiteral("Hi there")); },
     [](const EditorState& s) { return exportedItem(s).text.value_or(QString()); }, 2},
    {"a text's size", textPanel, textEditor, [](QWidget& e) { drag(e, "fontSize", 0.8); },
     [](const EditorState& s) { return number(exportedItem(s).fontSize); }, 1},
    {"a text's colour", textPanel, textEditor,
     [](QWidget& e) { emit child<ColorWell>(e, "textColor")->colorPicked(QColor(Qt::yellow)); },
     [](const EditorState& s) {
         const auto item = exportedItem(s);
         return number(item.textColorR) + number(item.textColorG) + number(item.textColorB);
     },
     1},
    {"a text's length", textPanel, textEditor, [](QWidget& e) { drag(e, "itemDuration", 0.5); },
     [](const EditorState& s) { return number(exportedItem(s).duration); }, 1},
    {"an annotation's shape", [](const auto& s) { return annotationsPanel(s, AnnotationShape::arrow); },
     annotationEditor, [](QWidget& e) { chooseNext(e, "annotationShape"); },
     [](const EditorState& s) { return exportedItem(s).annotationShape.value_or(QString()); }, 1},
    {"a callout's words", [](const auto& s) { return annotationsPanel(s, AnnotationShape::callout); },
     annotationEditor, [](QWidget& e) { typeInto(e, "calloutText", QStringLiteral("Click here")); },
     [](const EditorState& s) { return exportedItem(s).annotationCalloutText.value_or(QString()); }, 2},
    {"an annotation's end", [](const auto& s) { return annotationsPanel(s, AnnotationShape::arrow); },
     annotationEditor, [](QWidget& e) { drag(e, "endX", 0.1); },
     [](const EditorState& s) { return number(exportedItem(s).annotationEndX); }, 1},
    {"a blur's strength", [](const auto& s) { return effectsPanel(s, true); }, effectEditor,
     [](QWidget& e) { drag(e, "blurIntensity", 0.9); },
     [](const EditorState& s) { return number(exportedItem(s).blurRadius); }, 1},
    {"a blur's style", [](const auto& s) { return effectsPanel(s, true); }, effectEditor,
     [](QWidget& e) { chooseNext(e, "blurStyle"); },
     [](const EditorState& s) { return exportedItem(s).blurStyle.value_or(QString()); }, 1},
    {"a spotlight's dimming", [](const auto& s) { return effectsPanel(s, false); }, effectEditor,
     [](QWidget& e) { drag(e, "focusDim", 0.2); },
     [](const EditorState& s) { return number(exportedItem(s).focusDimAmount); }, 1},
    {"a sound's volume", audioPanel, audioEditor, [](QWidget& e) { drag(e, "clipVolume", 0.3); }, exportedSound, 1},
    {"a sound's mute", audioPanel, audioEditor,
     [](QWidget& e) { QTest::mouseClick(child<ToggleRow>(e, "clipMute")->toggle(), Qt::LeftButton); }, exportedSound, 1},
};

TEST(ItemEditors, EachEditIsOneUndoStepThatTheExportFollows)
{
    test::ScopedTempHome home;
    for (const EditorCase& c : kCases) {
        SCOPED_TRACE(c.what);
        auto state = EditorState::create();
        PlaybackRuntime::set(state->duration, 30);
        PlaybackRuntime::set(state->currentTime, 2);
        const auto panel = c.open(state);
        QApplication::setActiveWindow(panel.get());
        const auto item = state->selectedItem();
        ASSERT_TRUE(item);
        QWidget* editor = c.editor(*panel);
        ASSERT_NE(editor, nullptr);
        auto* card = panel->findChild<SelectedItemCard*>();
        ASSERT_NE(card, nullptr);
        const int builds = card->buildCount();

        const auto exported = [&] { return c.exported(*state).toStdString(); };
        const std::string before = exported();
        const std::size_t steps = state->undoStack().size();
        c.edit(*editor);
        const std::string after = exported();
        EXPECT_NE(after, before) << "the edit reached the export";
        EXPECT_EQ(state->undoStack().size(), steps + std::size_t(c.steps));

        for (int i = 0; i < c.steps; ++i) {
            EXPECT_NE(exported(), before) << "undo " << i << " of " << c.steps;
            state->undo();
        }
        EXPECT_EQ(exported(), before);
        for (int i = 0; i < c.steps; ++i)
            state->redo();
        EXPECT_EQ(exported(), after);
        EXPECT_EQ(state->selectedItemID(), item->id());
        EXPECT_EQ(c.editor(*panel), editor) << "the editor stays while its item is edited";
        EXPECT_EQ(card->buildCount(), builds);
    }
}

// The typing of one word is one step; the next word begins another, and another change between
// two words' letters ends the word's step.
TEST(ItemEditors, TypedWordsAreStepsOfTheirOwn)
{
    auto state = EditorState::create();
    PlaybackRuntime::set(state->duration, 30);
    const auto panel = textPanel(state);
    QApplication::setActiveWindow(panel.get());
    const auto item = state->selectedItem();
    QWidget& editor = *textEditor(*panel);
    auto* field = child<QLineEdit>(editor, "textField");
    const auto text = [&] { return item->textOverlay()->text.toStdString(); };

    typeInto(editor, "textField", QStringLiteral("One two"));
    QTest::keyClicks(field, QStringLiteral("th"));
    emit child<ColorWell>(editor, "textColor")->colorPicked(QColor(Qt::red));
    QTest::keyClicks(field, QStringLiteral("ree"));
    EXPECT_EQ(text(), "One twothree");
    for (const char* expected : {"One twoth", "One twoth", "One ", "Title"}) {
        state->undo();
        EXPECT_EQ(text(), expected);
    }
    EXPECT_EQ(item->textOverlay()->textColor, TextOverlayData{}.textColor);
}

} // namespace
} // namespace kelvara

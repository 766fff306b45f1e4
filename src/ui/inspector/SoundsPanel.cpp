#include "ui/inspector/SoundsPanel.h"

#include "editor/EditorState.h"
#include "ui/common/Card.h"
#include "ui/common/Palette.h"
#include "ui/common/PanelControls.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/common/ValueText.h"
#include "ui/inspector/CanvasControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvara {

namespace {

struct CategoryProperties {
    SettingProperty<bool> EditorState::*enabled;
    SettingProperty<QString> EditorState::*choice;
    SettingProperty<double> EditorState::*volume;
};

CategoryProperties propertiesOf(SfxCategory category)
{
    using S = EditorState;
    switch (category) {
    case SfxCategory::click:
        return {&S::clickSoundEnabled, &S::clickSoundID, &S::clickSoundVolume};
    case SfxCategory::keyboard:
        return {&S::keyboardSoundEnabled, &S::keyboardSoundKitID, &S::keyboardSoundVolume};
    case SfxCategory::zoom:
        break;
    }
    return {&S::zoomSoundEnabled, &S::zoomSoundID, &S::zoomSoundVolume};
}

// (id, display name) of a category's menu, in catalogue order.
std::vector<std::pair<QString, QString>> choicesOf(SfxCategory category)
{
    std::vector<std::pair<QString, QString>> choices;
    if (category == SfxCategory::keyboard) {
        for (const auto& kit : KeyboardSoundKit::allKits())
            choices.emplace_back(kit.id, kit.displayName);
    } else {
        for (const auto& preset : SoundPreset::presets(category))
            choices.emplace_back(preset.id, preset.displayName);
    }
    return choices;
}

} // namespace

QString soundChoiceName(SfxCategory category, const QString& id)
{
    return category == SfxCategory::keyboard ? KeyboardSoundKit::lookup(id).displayName
                                             : SoundPreset::lookup(id, category).displayName;
}

SoundsPanel::SoundsPanel(const std::shared_ptr<EditorState>& state, std::function<void(SfxCategory)> preview, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    std::weak_ptr<EditorState> weak = state;
    const struct {
        SfxCategory category;
        const char* name;
        QString title;
        QString menuLabel;
        QString help;
    } cards[] = {
        {SfxCategory::click, "clickSounds", tr("Click Sounds"), tr("Preset"), tr("Plays on every cursor click.")},
        {SfxCategory::keyboard, "keyboardSounds", tr("Keyboard Sounds"), tr("Kit"),
         tr("Each kit ships 4 sounds — normal keys, space, enter, and backspace. Preview plays a short typing sample. "
            "Key presses are recorded only in an X11 session.")},
        {SfxCategory::zoom, "zoomSounds", tr("Zoom Sounds"), tr("Preset"), tr("Whoosh at every zoom-in and zoom-out boundary.")},
    };
    for (const auto& spec : cards) {
        const SfxCategory category = spec.category;
        const CategoryProperties properties = propertiesOf(category);
        auto* card = new Card(this);
        card->setObjectName(QLatin1String(spec.name));
        card->contentLayout()->setSpacing(10);
        m_cards[static_cast<int>(category)] = card;
        column->addWidget(card);
        auto* layout = card->contentLayout();
        layout->addWidget(makeSectionHeader(spec.title, card));

        auto* enable = new ToggleRow(tr("Enable"), card);
        enable->setObjectName(QStringLiteral("enable"));
        Switch* enableSwitch = enable->toggle();
        bindProperty((*state).*properties.enabled, enableSwitch, [enableSwitch](bool on) { enableSwitch->setChecked(on); });
        connect(enableSwitch, &QAbstractButton::toggled, card, [weak, properties](bool on) {
            if (auto model = weak.lock())
                model->setSetting(properties.enabled, on);
        });
        layout->addWidget(enable);

        auto* details = new QWidget(card);
        details->setObjectName(QStringLiteral("details"));
        auto* detailColumn = new QVBoxLayout(details);
        detailColumn->setContentsMargins(0, 0, 0, 0);
        detailColumn->setSpacing(10);
        detailColumn->addWidget(makeRule(0.05, details));

        auto* menuRow = new QHBoxLayout;
        auto* menuLabel = new QLabel(spec.menuLabel, details);
        menuLabel->setFont(uiFont(11, QFont::Medium));
        setLabelColour(menuLabel, palette::labelText());
        // The shared menu chip: its chevron keeps its distance from the text.
        QStringList names;
        std::vector<QString> ids;
        for (const auto& [id, name] : choicesOf(category)) {
            names << name;
            ids.push_back(id);
        }
        auto* chooser = new ChipMenuButton(names, false, details);
        chooser->setObjectName(QStringLiteral("soundChoice"));
        connect(chooser, &ChipMenuButton::chosen, card, [weak, properties, ids](int index) {
            if (auto model = weak.lock(); model && index >= 0 && std::size_t(index) < ids.size())
                model->setSetting(properties.choice, ids[std::size_t(index)]);
        });
        bindProperty((*state).*properties.choice, chooser, [chooser, category](const QString& id) {
            chooser->setText(soundChoiceName(category, id));
            chooser->updateGeometry();
        });
        menuRow->addWidget(menuLabel);
        menuRow->addStretch(1);
        menuRow->addWidget(chooser);
        detailColumn->addLayout(menuRow);

        auto* volume = new SliderGroup(tr("Volume"), 0, 1, valueText::percent, details);
        volume->setObjectName(QStringLiteral("volume"));
        bindProperty((*state).*properties.volume, volume, [volume](double value) { volume->setValue(value); });
        connect(volume, &SliderGroup::moved, card, [weak, properties](double value) {
            if (auto model = weak.lock())
                model->setSetting(properties.volume, value);
        });
        detailColumn->addWidget(volume);

        auto* play = new PanelButton(QStringLiteral("play.circle.fill"), tr("Preview"), false, details);
        play->setObjectName(QStringLiteral("preview"));
        connect(play, &QAbstractButton::clicked, card, [preview, category] {
            if (preview)
                preview(category);
        });
        detailColumn->addWidget(play);
        detailColumn->addWidget(makeNote(spec.help, 9, 0.3, details));

        if (category == SfxCategory::keyboard) {
            // Key presses come from the X server's record extension; a session without it has none.
            auto* warning = new QWidget(details);
            warning->setObjectName(QStringLiteral("keystrokeWarning"));
            auto* warningColumn = new QVBoxLayout(warning);
            warningColumn->setContentsMargins(8, 8, 8, 8);
            warningColumn->setSpacing(6);
            warning->setAutoFillBackground(true);
            QPalette warningPalette = warning->palette();
            warningPalette.setColor(QPalette::Window, palette::yellow(0.06));
            warning->setPalette(warningPalette);
            auto* title = new QLabel(tr("No keystrokes captured"), warning);
            title->setFont(uiFont(10, QFont::DemiBold));
            setLabelColour(title, palette::white(0.75));
            warningColumn->addWidget(title);
            warningColumn->addWidget(
                makeNote(tr("Key presses are captured only in an X11 session. Record again in one to hear them."), 9, 0.45, warning));
            detailColumn->addWidget(warning);
            auto update = [weak, warning] {
                if (auto model = weak.lock())
                    warning->setVisible(model->keyboardSoundEnabled() && model->keyPressEvents().empty());
            };
            observeWhileAlive(state->keyboardSoundEnabled, warning, update);
            observeWhileAlive(state->keyPressEvents, warning, update);
            update();
        }
        layout->addWidget(details);
        bindProperty((*state).*properties.enabled, details, [details](bool on) { details->setVisible(on); });
    }
}

Card* SoundsPanel::card(SfxCategory category) const
{
    return m_cards[static_cast<int>(category)];
}

} // namespace kelvara

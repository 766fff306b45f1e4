#include "ui/inspector/SoundsPanel.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/FakePlaybackServices.h"
#include "support/EventLoop.h"
#include "ui/common/Card.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/PanelControls.h"
#include "ui/common/Rows.h"
#include "ui/inspector/PanelTestSupport.h"

#include <QMenu>
#include <QTest>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::child;

TEST(SoundsPanel, MenuFacesFallBackForUnknownIds)
{
    const struct {
        SfxCategory category;
        const char* id;
        const char* shown;
    } cases[] = {
        {SfxCategory::click, "bubble", "Bubble Pop"},
        {SfxCategory::click, "notASound", "Soft Tap"},
        {SfxCategory::zoom, "notASound", "Whoosh"},
        {SfxCategory::keyboard, "typewriter", "Typewriter"},
        {SfxCategory::keyboard, "notAKit", "Soft Tactile"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(soundChoiceName(c.category, QLatin1String(c.id)), QString::fromUtf8(c.shown)) << c.id;
}


TEST(SoundsPanel, EachCardShowsItsDetailsWhileOnAndAVolumeDragReloadsThePlayersOnce)
{
    auto state = EditorState::create();
    auto services = std::make_shared<test::FakePlaybackServices>();
    state->setPlaybackServices(services);
    std::vector<SfxCategory> previews;
    SoundsPanel panel(state, [&](SfxCategory c) { previews.push_back(c); });
    panel.resize(300, 900);
    panel.show();
    for (SfxCategory category : {SfxCategory::click, SfxCategory::keyboard, SfxCategory::zoom})
        EXPECT_FALSE(child<QWidget>(*panel.card(category), "details")->isVisibleTo(&panel));

    QWidget& click = *panel.card(SfxCategory::click);
    QTest::mouseClick(child<ToggleRow>(click, "enable")->toggle(), Qt::LeftButton);
    EXPECT_TRUE(state->clickSoundEnabled());
    EXPECT_TRUE(child<QWidget>(click, "details")->isVisibleTo(&panel));
    EXPECT_EQ(child<SliderGroup>(click, "volume")->valueText(), QStringLiteral("60%"));

    // Choosing from the menu writes the id; the face follows.
    auto* chooser = child<QPushButton>(click, "soundChoice");
    const auto actions = chooser->menu()->actions();
    ASSERT_EQ(actions.size(), 10);
    actions[2]->trigger();
    EXPECT_EQ(state->clickSoundID(), QStringLiteral("bubble"));
    EXPECT_TRUE(chooser->text().startsWith(QStringLiteral("Bubble Pop")));

    test::drainEvents();
    services->calls.clear();
    DoubleSlider* slider = child<SliderGroup>(click, "volume")->slider();
    for (int step : {700, 710, 720, 999})
        slider->setValue(step);
    EXPECT_DOUBLE_EQ(state->clickSoundVolume(), 0.999);
    EXPECT_EQ(child<SliderGroup>(click, "volume")->valueText(), QStringLiteral("99%"));
    test::drainEvents();
    EXPECT_EQ(services->count(QStringLiteral("reloadSounds")), 1);

    QTest::mouseClick(child<PanelButton>(click, "preview"), Qt::LeftButton);
    EXPECT_EQ(previews, std::vector<SfxCategory>{SfxCategory::click});

    // Keyboard sounds on for a recording without key presses: the warning; a key press removes it.
    QWidget& keyboard = *panel.card(SfxCategory::keyboard);
    QTest::mouseClick(child<ToggleRow>(keyboard, "enable")->toggle(), Qt::LeftButton);
    auto* warning = child<QWidget>(keyboard, "keystrokeWarning");
    EXPECT_TRUE(warning->isVisibleTo(&panel));
    DocumentRestore::set(state->keyPressEvents, std::vector<KeyPressEvent>(1));
    EXPECT_FALSE(warning->isVisibleTo(&panel));

    // Off hides the details and keeps the choices; nothing here is an undo step.
    QTest::mouseClick(child<ToggleRow>(click, "enable")->toggle(), Qt::LeftButton);
    EXPECT_FALSE(child<QWidget>(click, "details")->isVisibleTo(&panel));
    EXPECT_EQ(state->clickSoundID(), QStringLiteral("bubble"));
    EXPECT_TRUE(state->undoStack().empty());
}

} // namespace
} // namespace kelvara

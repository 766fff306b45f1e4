#include "ui/inspector/SidebarView.h"

#include "editor/EditorState.h"
#include "ui/common/Palette.h"

#include <QLayout>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace kelvara {
namespace {

TEST(SidebarView, TheRailFollowsTheModelAndPanelsAreMadeOnce)
{
    auto state = EditorState::create();
    SidebarView sidebar(state);
    sidebar.resize(metrics::sidebarWidth, 700);
    sidebar.show();
    EXPECT_EQ(sidebar.title(), QStringLiteral("Screen"));

    QWidget* textPanel = sidebar.panel(EditorPanel::text);
    int notifications = 0;
    auto watch = state->activePanel.observe([&] { ++notifications; });

    // Clicking a rail button selects its panel; clicking it again notifies nobody.
    const QPoint textButton = tabButtonRect(2).center();
    QTest::mouseClick(sidebar.rail(), Qt::LeftButton, {}, textButton);
    EXPECT_EQ(state->activePanel(), EditorPanel::text);
    QTest::mouseClick(sidebar.rail(), Qt::LeftButton, {}, textButton);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(sidebar.title(), QStringLiteral("Text"));
    EXPECT_TRUE(textPanel->isVisible());

    // Another writer switches the sidebar too; the panel shown before is the same widget.
    state->showPanel(EditorPanel::zoom);
    EXPECT_EQ(sidebar.title(), QStringLiteral("Zoom"));
    EXPECT_FALSE(textPanel->isVisible());
    state->showPanel(EditorPanel::text);
    EXPECT_EQ(sidebar.panel(EditorPanel::text), textPanel);
    EXPECT_TRUE(textPanel->isVisible());
}

// A clicked tab takes the highlight over from the active one along a short ease; a switch made
// elsewhere moves it at once. The panel itself changes at the click.
TEST(SidebarView, AClickedTabEasesAndOtherSwitchesShowAtOnce)
{
    auto state = EditorState::create();
    SidebarView sidebar(state);
    sidebar.resize(metrics::sidebarWidth, 700);
    sidebar.show();
    auto* rail = sidebar.rail();
    const int screen = int(EditorPanel::screen), text = int(EditorPanel::text);
    EXPECT_EQ(rail->fade().amount(screen), 1);
    EXPECT_FALSE(rail->fade().isRunning());

    QTest::mouseClick(rail, Qt::LeftButton, {}, tabButtonRect(text).center());
    EXPECT_EQ(sidebar.title(), QStringLiteral("Text"));
    ASSERT_TRUE(rail->fade().isRunning());
    EXPECT_EQ(rail->fade().amount(screen), 1);
    EXPECT_EQ(rail->fade().amount(text), 0);
    QSignalSpy done(&rail->fade(), &SelectionFade::finished);
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(rail->fade().amount(screen), 0);
    EXPECT_EQ(rail->fade().amount(text), 1);

    state->showPanel(EditorPanel::zoom);
    EXPECT_FALSE(rail->fade().isRunning());
    EXPECT_EQ(rail->fade().amount(text), 0);
    EXPECT_EQ(rail->fade().amount(int(EditorPanel::zoom)), 1);
}

TEST(SidebarView, RailButtonsAreInTheDesignOrderWithTheirSymbols)
{
    const auto& panels = editorPanels();
    ASSERT_EQ(panels.size(), 11u);
    for (std::size_t i = 0; i < panels.size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>(panels[i].panel), i);
    EXPECT_STREQ(panels[7].title, "Zoom");
    EXPECT_STREQ(panels[7].symbol, "command");
    EXPECT_STREQ(panels[8].symbol, "cursorarrow.and.square.on.square.dashed");
    EXPECT_EQ(tabRailHit(tabButtonRect(10).center()), EditorPanel::media);
    EXPECT_EQ(tabRailHit(QPoint(1, 1)), std::nullopt);
}

TEST(SidebarView, SizesLeaveThePanelColumnItsWidth)
{
    auto state = EditorState::create();
    SidebarView sidebar(state);
    sidebar.resize(metrics::sidebarWidth, 700);
    sidebar.show();
    sidebar.layout()->activate();
    EXPECT_EQ(sidebar.width(), 320);
    EXPECT_EQ(sidebar.rail()->width(), 44);
    auto* scroll = sidebar.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->width(), 275);
    EXPECT_EQ(sidebar.panel(EditorPanel::screen)->width(), 259);
}

// Replacing placeholders leaves nothing behind (the leak checker sees the layout's items).
TEST(SidebarView, APanelTakesItsPlaceholdersPlace)
{
    auto state = EditorState::create();
    SidebarView sidebar(state);
    for (EditorPanel panel : {EditorPanel::audio, EditorPanel::effects, EditorPanel::sounds}) {
        auto* content = new QWidget;
        sidebar.setPanel(panel, content);
        EXPECT_EQ(sidebar.panel(panel), content);
        EXPECT_EQ(content->parentWidget(), sidebar.panel(EditorPanel::screen)->parentWidget());
    }
    state->showPanel(EditorPanel::sounds);
    EXPECT_FALSE(sidebar.panel(EditorPanel::sounds)->isHidden());
    EXPECT_TRUE(sidebar.panel(EditorPanel::audio)->isHidden());
}

// A panel given as a maker is made the first time it shows or is asked for, and only then.
TEST(SidebarView, APanelIsMadeWhenFirstShownAndOnlyOnce)
{
    auto state = EditorState::create();
    SidebarView sidebar(state);
    sidebar.resize(metrics::sidebarWidth, 700);
    sidebar.show();
    std::map<EditorPanel, int> made;
    const auto maker = [&](EditorPanel panel) {
        return std::function<QWidget*()>([&made, panel] {
            ++made[panel];
            return new QWidget;
        });
    };
    for (EditorPanel panel : {EditorPanel::screen, EditorPanel::text, EditorPanel::zoom, EditorPanel::media})
        sidebar.setPanel(panel, maker(panel));
    // The panel on show is made at once; the others wait.
    EXPECT_EQ(made, (std::map<EditorPanel, int>{{EditorPanel::screen, 1}}));
    EXPECT_FALSE(sidebar.panel(EditorPanel::screen)->isHidden());

    state->showPanel(EditorPanel::text);
    EXPECT_EQ(made[EditorPanel::text], 1);
    QWidget* text = sidebar.panel(EditorPanel::text);
    EXPECT_FALSE(text->isHidden());
    EXPECT_TRUE(sidebar.panel(EditorPanel::screen)->isHidden());
    state->showPanel(EditorPanel::screen);
    state->showPanel(EditorPanel::text);
    EXPECT_EQ(sidebar.panel(EditorPanel::text), text);

    // Asked for while hidden: made, and left hidden.
    QWidget* zoom = sidebar.panel(EditorPanel::zoom);
    EXPECT_EQ(made[EditorPanel::zoom], 1);
    EXPECT_TRUE(zoom->isHidden());
    EXPECT_EQ(sidebar.panel(EditorPanel::zoom), zoom);
    EXPECT_EQ(made[EditorPanel::screen] + made[EditorPanel::text] + made[EditorPanel::zoom], 3);
    EXPECT_EQ(made.count(EditorPanel::media), 0u);
}

} // namespace
} // namespace kelvara

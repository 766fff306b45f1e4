#include "ui/inspector/TextPanel.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItemWrite.h"
#include "ui/common/Card.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/PanelControls.h"
#include "ui/common/Rows.h"
#include "ui/inspector/PanelTestSupport.h"
#include "ui/inspector/SelectedItemCard.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::child;

TEST(TextPanel, AddEditAndDeleteTheSelectedTextWithoutRemakingTheEditor)
{
    auto state = EditorState::create();
    std::vector<double> seeks;
    TextPanel panel(state, [&](double t) { seeks.push_back(t); });
    panel.resize(300, 1000);
    panel.show();
    QApplication::setActiveWindow(&panel);
    EXPECT_TRUE(panel.editorCard()->isHidden());
    EXPECT_TRUE(panel.listCard()->isHidden());

    PlaybackRuntime::set(state->currentTime, 4);
    QTest::mouseClick(child<PanelButton>(panel, "addTextOverlay"), Qt::LeftButton);
    auto item = state->selectedItem();
    ASSERT_TRUE(item && item->textOverlay());
    ASSERT_FALSE(panel.editorCard()->isHidden());
    QWidget& editor = *panel.editorCard()->content();
    EXPECT_EQ(child<QLineEdit>(editor, "textField")->text(), QStringLiteral("Title"));
    EXPECT_EQ(child<SliderGroup>(editor, "fontSize")->valueText(), QStringLiteral("48pt"));
    EXPECT_EQ(child<QComboBox>(editor, "fontWeight")->currentText(), QStringLiteral("Bold"));
    EXPECT_EQ(child<QComboBox>(editor, "position")->currentText(), QStringLiteral("Bottom Center"));
    EXPECT_EQ(child<SliderGroup>(editor, "itemDuration")->valueText(), QStringLiteral("3.0s"));
    EXPECT_FALSE(child<SliderGroup>(editor, "backgroundOpacity")->isVisibleTo(&panel));
    const std::size_t undoSteps = state->undoStack().size();
    const int builds = panel.editorCard()->buildCount();

    // Typing keeps the field, its focus and the cursor; each key writes the text once.
    QPointer<QLineEdit> field = child<QLineEdit>(editor, "textField");
    field->setFocus();
    field->end(false);
    int changes = 0;
    auto watch = item->textOverlay.observe([&] { ++changes; });
    QTest::keyClicks(field, QStringLiteral("s!"));
    ASSERT_TRUE(field);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(item->textOverlay()->text, QStringLiteral("Titles!"));
    EXPECT_EQ(item->label(), QStringLiteral("Text"));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->cursorPosition(), 7);

    // Background on stores black at 60 %, off keeps the opacity; custom keeps the custom place.
    changes = 0;
    auto* background = child<Switch>(editor, "background");
    QTest::mouseClick(background, Qt::LeftButton);
    ASSERT_TRUE(item->textOverlay()->backgroundColor);
    EXPECT_EQ(*item->textOverlay()->backgroundColor, QColor::fromRgbF(0, 0, 0, 0.6f));
    EXPECT_TRUE(child<SliderGroup>(editor, "backgroundOpacity")->isVisibleTo(&panel));
    child<SliderGroup>(editor, "backgroundOpacity")->slider()->setValue(1000);
    QTest::mouseClick(background, Qt::LeftButton);
    EXPECT_FALSE(item->textOverlay()->backgroundColor);
    EXPECT_DOUBLE_EQ(item->textOverlay()->backgroundOpacity, 1.0);
    auto* position = child<QComboBox>(editor, "position");
    const int custom = position->findText(QStringLiteral("Custom"));
    position->setCurrentIndex(custom);
    emit position->activated(custom);
    EXPECT_EQ(item->textOverlay()->position, OverlayPosition::custom);
    EXPECT_DOUBLE_EQ(item->textOverlay()->customX, TextOverlayData{}.customX);
    EXPECT_EQ(changes, 4);
    // Each edit is one undo step, the typed word one with them.
    EXPECT_EQ(state->undoStack().size(), undoSteps + 5);
    EXPECT_EQ(panel.editorCard()->buildCount(), builds);

    // The list counts the text items in timeline order and selects and seeks on a tap.
    auto other = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::textOverlay, 1.5, 2, 0);
    TextOverlayData empty;
    empty.text = QString();
    TimelineItemWrite::set(other->textOverlay, empty);
    DocumentRestore::modify(state->timelineItems, [&](auto& items) { items.push_back(other); });
    ASSERT_FALSE(panel.listCard()->isHidden());
    EXPECT_EQ(panel.listCard()->findChild<QLabel*>()->text(), QStringLiteral("Text Items (2)"));
    const auto rows = panel.listCard()->findChildren<QWidget*>(QStringLiteral("textItemRow"));
    ASSERT_EQ(rows.size(), 2);
    // The time a row shows is said to be the start, and its length is told beside it.
    EXPECT_EQ(rows[1]->toolTip(), QStringLiteral("Starts at 1.5s and lasts 2.0s"));
    EXPECT_EQ(rows[1]->accessibleDescription(), rows[1]->toolTip());
    QTest::mouseClick(rows[1], Qt::LeftButton);
    EXPECT_EQ(state->selectedItemID(), other->id());
    EXPECT_EQ(seeks, std::vector<double>{1.5});

    // Delete is one undo step and undo brings the text back whole.
    state->selectItem(item->id());
    QTest::mouseClick(child<PanelButton>(*panel.editorCard()->content(), "deleteItem"), Qt::LeftButton);
    EXPECT_TRUE(panel.editorCard()->isHidden());
    EXPECT_EQ(state->undoStack().size(), undoSteps + 6);
    state->undo();
    const auto& items = state->timelineItems();
    const auto back = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i->id() == item->id(); });
    ASSERT_NE(back, items.end());
    EXPECT_EQ((*back)->textOverlay()->text, QStringLiteral("Titles!"));
    EXPECT_EQ((*back)->textOverlay()->position, OverlayPosition::custom);
}

} // namespace
} // namespace kelvara

#include "ui/inspector/AnnotationsPanel.h"

#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/PanelControls.h"
#include "ui/inspector/PanelTestSupport.h"
#include "ui/inspector/SelectedItemCard.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::child;

TEST(AnnotationsPanel, AddingSelectsTheNewShapeWhoseEditorWritesInPlaceAndDeleteIsUndone)
{
    auto state = EditorState::create();
    PlaybackRuntime::set(state->currentTime, 7);
    AnnotationsPanel panel(state);
    panel.resize(275, 900);
    panel.show();
    EXPECT_TRUE(panel.editorCard()->isHidden());
    const auto buttons = panel.findChildren<QAbstractButton*>(QStringLiteral("addAnnotation"));
    ASSERT_EQ(buttons.size(), 6);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Arrow"));
    EXPECT_EQ(buttons[5]->text(), QStringLiteral("Callout"));

    // Callout: the text row shows its text; an arrow has none.
    QTest::mouseClick(buttons[5], Qt::LeftButton);
    auto callout = state->selectedItem();
    ASSERT_TRUE(callout && callout->annotation());
    EXPECT_EQ(callout->label(), QStringLiteral("Callout"));
    EXPECT_DOUBLE_EQ(callout->startTime(), 7);
    QWidget* editor = panel.editorCard()->content();
    EXPECT_TRUE(child<QWidget>(*editor, "calloutBlock")->isVisibleTo(&panel));
    EXPECT_EQ(child<QLineEdit>(*editor, "calloutText")->text(), QStringLiteral("Callout"));
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    auto arrow = state->selectedItem();
    editor = panel.editorCard()->content();
    EXPECT_FALSE(child<QWidget>(*editor, "calloutBlock")->isVisibleTo(&panel));
    EXPECT_EQ(child<SliderGroup>(*editor, "fillOpacity")->valueText(), QStringLiteral("20%"));
    EXPECT_EQ(child<SliderGroup>(*editor, "lineWidth")->valueText(), QStringLiteral("3"));
    EXPECT_EQ(child<SliderGroup>(*editor, "itemDuration")->valueText(), QStringLiteral("3.0s"));

    // Shape: payload and label; later edits keep it. Each edit is one change and one undo step.
    const std::size_t steps = state->undoStack().size();
    int changes = 0;
    auto watch = arrow->annotation.observe([&] { ++changes; });
    auto* shape = child<QComboBox>(*editor, "annotationShape");
    const int circle = shape->findText(QStringLiteral("Circle"));
    shape->setCurrentIndex(circle);
    emit shape->activated(circle);
    EXPECT_EQ(arrow->label(), QStringLiteral("Circle"));
    EXPECT_EQ(editor->findChild<QLabel*>()->text(), QStringLiteral("Edit Circle"));
    child<DoubleSlider>(*editor, "endX")->setValue(0);
    child<SliderGroup>(*editor, "lineWidth")->slider()->setValue(1000);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(arrow->annotation()->shape, AnnotationShape::circle);
    EXPECT_DOUBLE_EQ(arrow->annotation()->endX, 0);
    EXPECT_DOUBLE_EQ(arrow->annotation()->lineWidth, 10);
    EXPECT_DOUBLE_EQ(arrow->annotation()->startX, 0.3);
    EXPECT_EQ(state->undoStack().size(), steps + 3);

    QTest::mouseClick(child<PanelButton>(*editor, "deleteItem"), Qt::LeftButton);
    EXPECT_TRUE(panel.editorCard()->isHidden());
    EXPECT_EQ(state->timelineItems().size(), 1u);
    state->undo();
    ASSERT_EQ(state->timelineItems().size(), 2u);
    const auto back = state->timelineItems().back();
    EXPECT_EQ(back->id(), arrow->id());
    EXPECT_EQ(back->label(), QStringLiteral("Circle"));
    EXPECT_EQ(back->annotation()->shape, AnnotationShape::circle);
    EXPECT_DOUBLE_EQ(back->annotation()->lineWidth, 10);
}

// Each add button shows its shape's symbol above its name: ink in the symbol's band at the top and
// in the name's band under it, and a different drawing for each shape.
TEST(AnnotationsPanel, TheAddButtonsShowTheirShapesAboveTheirNames)
{
    auto state = EditorState::create();
    AnnotationsPanel panel(state);
    panel.resize(275, 900);
    panel.show();
    const auto buttons = panel.findChildren<QAbstractButton*>(QStringLiteral("addAnnotation"));
    ASSERT_EQ(buttons.size(), 6);
    const auto inkIn = [](const QImage& image, int top, int bottom) {
        int ink = 0;
        for (int y = std::max(0, top); y < std::min(image.height(), bottom); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qGray(image.pixel(x, y)) > 90 ? 1 : 0;
        return ink;
    };
    std::vector<QImage> symbols;
    for (QAbstractButton* button : buttons) {
        QImage face(button->size(), QImage::Format_RGB32);
        face.fill(Qt::black);
        button->render(&face);
        SCOPED_TRACE(button->text().toStdString());
        // 8 points of padding, the 14-point symbol, 3 points, then the name.
        EXPECT_GT(inkIn(face, 8, 22), 8);
        EXPECT_GT(inkIn(face, 25, face.height() - 4), 8);
        symbols.push_back(face.copy(0, 8, face.width(), 14));
    }
    for (std::size_t a = 0; a < symbols.size(); ++a)
        for (std::size_t b = a + 1; b < symbols.size(); ++b)
            EXPECT_NE(symbols[a], symbols[b]) << a << " " << b;
}

} // namespace
} // namespace kelvara

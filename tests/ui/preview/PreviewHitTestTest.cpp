#include "ui/preview/PreviewHitTest.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvara {
namespace {

const QUuid a = QUuid::createUuid();
const QUuid b = QUuid::createUuid();
const QUuid text = QUuid::createUuid();
const QUuid line = QUuid::createUuid();
const QUuid blur = QUuid::createUuid();
const QUuid under = QUuid::createUuid();

std::vector<PreviewItemBox> boxes()
{
    QPainterPath triangle;
    triangle.addPolygon(QPolygonF({QPointF(600, 400), QPointF(700, 400), QPointF(600, 500), QPointF(600, 400)}));
    return {
        {a, {100, 100, 200, 100}, {100, 100, 200, 100}, true, {}},
        // On top of a's bottom-right corner.
        {b, {250, 150, 100, 100}, {250, 150, 100, 100}, true, {}},
        {text, {400, 300, 80, 40}, {400, 300, 80, 40}, false, {}},
        // A short line: its box is small, its frame is what a press takes.
        {line, {500, 400, 2, 2}, {489, 389, 24, 24}, false, {}},
        // A blur on the content, shown tilted: taken inside the outline, not its bounds.
        {blur, triangle.boundingRect(), triangle.boundingRect(), false, triangle},
    };
}

// The gizmo's frame: the pad is a 96-point circle about (660, 66), the roll slider 612…708 × 120…132.
const QRectF gizmo(600, 10, 120, 150);

TEST(PreviewHitTest, aPressTakesTheGizmoThenTheSelectedHandleThenTheTopmostBodyThenTheCanvas)
{
    using T = PreviewPressTarget;
    struct Case {
        const char* name;
        QPointF at;
        std::optional<QUuid> selected;
        bool gizmoShown;
        T target;
        std::optional<QUuid> item; // the box a handle or an item press names
        BoxCorner corner{};
    };
    const Case cases[] = {
        {"empty canvas", {50, 50}, std::nullopt, false, T::canvas, std::nullopt},
        {"empty canvas with a selection", {50, 50}, a, false, T::canvas, std::nullopt},
        {"an item's body", {150, 150}, std::nullopt, false, T::item, a},
        {"the topmost of two bodies", {275, 175}, std::nullopt, false, T::item, b},
        {"a text's body", {440, 320}, a, false, T::item, text},
        {"the selected item's top-left handle, just outside its box", {95, 95}, a, false, T::handle, a, {-1, -1}},
        {"the selected item's top-right handle", {303, 97}, a, false, T::handle, a, {1, -1}},
        {"the selected item's bottom-left handle", {97, 204}, a, false, T::handle, a, {-1, 1}},
        {"the selected item's handle under a later item's body", {298, 198}, a, false, T::handle, a, {1, 1}},
        {"the later item's body once it is selected", {298, 198}, b, false, T::item, b},
        {"an unselected item has no handles", {95, 95}, std::nullopt, false, T::canvas, std::nullopt},
        {"an unselected item's corner inside a body", {298, 198}, std::nullopt, false, T::item, b},
        {"a selected item that is not resizable has no handles", {397, 297}, text, false, T::canvas, std::nullopt},
        {"a line's frame around its small box", {492, 392}, std::nullopt, false, T::item, line},
        {"a content blur inside its outline", {610, 420}, std::nullopt, false, T::item, blur},
        {"a content blur's bounds outside its outline", {690, 490}, std::nullopt, false, T::canvas, std::nullopt},
        // The webcam bubble and the recording are the picture itself, not items.
        {"the picture where no item lies", {760, 600}, std::nullopt, false, T::canvas, std::nullopt},
        {"the gizmo's pad over an item", {660, 66}, std::nullopt, true, T::gizmoPad, std::nullopt},
        {"the gizmo's pad near its rim", {660, 113}, std::nullopt, true, T::gizmoPad, std::nullopt},
        {"the pad's square outside its circle", {614, 20}, std::nullopt, true, T::gizmo, std::nullopt},
        {"the roll slider", {700, 126}, std::nullopt, true, T::gizmoRoll, std::nullopt},
        {"the gizmo's frame off its controls", {605, 150}, std::nullopt, true, T::gizmo, std::nullopt},
        {"the gizmo's frame over the selected item", {605, 150}, a, true, T::gizmo, std::nullopt},
        {"where the hidden gizmo would be", {660, 66}, std::nullopt, false, T::item, under},
        {"beside the gizmo", {595, 420}, std::nullopt, true, T::canvas, std::nullopt},
    };
    // An item under the gizmo, to show that the gizmo lies over everything.
    std::vector<PreviewItemBox> list = boxes();
    list.push_back({under, gizmo.adjusted(-20, -20, 20, 20), gizmo.adjusted(-20, -20, 20, 20), true, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreviewPress press =
            previewPressAt(c.at, list, c.selected, c.gizmoShown ? std::optional<QRectF>(gizmo) : std::nullopt);
        EXPECT_EQ(press.target, c.target);
        if (c.item) {
            ASSERT_LT(press.box, list.size());
            EXPECT_EQ(list[press.box].id, *c.item);
        }
        if (c.target == T::handle) {
            EXPECT_EQ(press.corner.signX, c.corner.signX);
            EXPECT_EQ(press.corner.signY, c.corner.signY);
        }
    }
}

TEST(PreviewHitTest, onlyBoxesOnTheCanvasAreMovedAndDragsStartFromTheirFractionOfTheCanvas)
{
    const auto items = boxes();
    EXPECT_TRUE(items[0].movable());
    EXPECT_TRUE(items[2].movable()) << "an item that is not resizable still moves";
    EXPECT_FALSE(items[4].movable()) << "a blur on the content stays where the recording shows it";

    const QRectF fraction = canvasFraction({110, 60, 50, 25}, {10, 10, 500, 250});
    EXPECT_DOUBLE_EQ(fraction.x(), 0.2);
    EXPECT_DOUBLE_EQ(fraction.y(), 0.2);
    EXPECT_DOUBLE_EQ(fraction.width(), 0.1);
    EXPECT_DOUBLE_EQ(fraction.height(), 0.1);
}

} // namespace
} // namespace kelvara

#include "render/DeviceFrame.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(DeviceFrame, screenOpeningScalesWithTheFittedArtwork)
{
    struct Case {
        DeviceFrame frame;
        QSizeF box;
        QSizeF screen;
        QPointF offset; // of the screen's centre from the box's centre
        double radius;
    };
    const Case cases[] = {
        {DeviceFrame::macbookPro16, {1684, 1024}, {1336, 890}, {0, -45}, 2},
        {DeviceFrame::iphone16, {383, 785}, {353, 761}, {0, 0}, 52},
        {DeviceFrame::iphone15, {830, 1686}, {740, 1610}, {-1, 0}, 100},
        {DeviceFrame::macbookPro13, {1600, 1600}, {1242.964, 759.634}, {0.742, -25.913}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.frame));
        const auto geometry = deviceFrameGeometry(c.frame);
        ASSERT_TRUE(geometry);
        const QRectF box(QPointF(0, 0), c.box);
        const DeviceFrameLayout layout = layoutDeviceFrame(*geometry, box);
        EXPECT_NEAR(layout.screen.width(), c.screen.width(), 0.01);
        EXPECT_NEAR(layout.screen.height(), c.screen.height(), 0.01);
        EXPECT_NEAR(layout.screen.center().x() - box.center().x(), c.offset.x(), 0.01);
        EXPECT_NEAR(layout.screen.center().y() - box.center().y(), c.offset.y(), 0.01);
        EXPECT_NEAR(layout.screenRadius, c.radius, 1e-9);
        EXPECT_TRUE(box.contains(layout.bezel.adjusted(0.01, 0.01, -0.01, -0.01)));
    }
    EXPECT_FALSE(deviceFrameGeometry(DeviceFrame::none));
}

} // namespace
} // namespace kelvara

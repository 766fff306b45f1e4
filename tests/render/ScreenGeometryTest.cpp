#include "render/ScreenGeometry.h"

#include <gtest/gtest.h>

#include <numbers>

namespace kelvara {
namespace {

void expectNear(QPointF actual, QPointF expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

TEST(ScreenGeometry, neutralCameraPlacesTheBoxFlat)
{
    const QSizeF size(400, 200);
    const QPointF centre(500, 300);
    const auto projected = cameraDisplayToCanvas(CameraTransform{}, size, centre);
    ASSERT_TRUE(projected);
    const QTransform flat = flatDisplayToCanvas(size, centre);
    for (QPointF p : {QPointF(0, 0), QPointF(400, 200), QPointF(123, 45)}) {
        expectNear(projected->map(p), flat.map(p));
        expectNear(*cameraMapPoint(CameraTransform{}, size, centre, p), flat.map(p));
    }
    expectNear(flat.map(QPointF(0, 0)), QPointF(300, 200));
}

TEST(ScreenGeometry, rollShiftAndScaleActAboutTheBoxCentre)
{
    const QSizeF size(400, 200);
    const QPointF centre(500, 300);
    struct Case {
        const char* name;
        CameraTransform camera;
        QPointF corner;   // the box's top-left corner lands here
    };
    CameraTransform roll;
    roll.rotationZ = std::numbers::pi / 2; // a quarter turn, anticlockwise as seen
    CameraTransform shift;
    shift.translateX = 0.25;
    shift.translateY = 0.5; // positive moves down
    CameraTransform half;
    half.scale = 0.5;
    const Case cases[] = {
        {"roll", roll, QPointF(500 - 100, 300 + 200)},
        {"shift", shift, QPointF(300 + 100, 200 + 100)},
        {"scale", half, QPointF(400, 250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = cameraDisplayToCanvas(c.camera, size, centre);
        ASSERT_TRUE(t);
        expectNear(t->map(QPointF(0, 0)), c.corner, 1e-6);
        expectNear(*cameraMapPoint(c.camera, size, centre, QPointF(0, 0)), c.corner, 1e-6);
    }
}

TEST(ScreenGeometry, tiltedBoxNarrowsOnItsFarSide)
{
    CameraTransform yaw;
    yaw.rotationY = 0.4;
    const QSizeF size(400, 200);
    const auto t = cameraDisplayToCanvas(yaw, size, QPointF(500, 300));
    ASSERT_TRUE(t);
    const double leftHeight = t->map(QPointF(0, 200)).y() - t->map(QPointF(0, 0)).y();
    const double rightHeight = t->map(QPointF(400, 200)).y() - t->map(QPointF(400, 0)).y();
    EXPECT_GT(std::abs(leftHeight - rightHeight), 5.0);
}

TEST(ScreenGeometry, cornerAtOrBehindTheViewerLeavesTheBoxFlat)
{
    CameraTransform steep;
    steep.rotationY = 1.5;
    steep.perspectiveDistance = 0.5;
    const QSizeF size(400, 200);
    EXPECT_FALSE(cameraDisplayToCanvas(steep, size, QPointF(500, 300)));
    // The centre itself still projects; the corner that swung behind the viewer does not.
    EXPECT_TRUE(cameraMapPoint(steep, size, QPointF(500, 300), QPointF(200, 100)));
    const bool left = cameraMapPoint(steep, size, QPointF(500, 300), QPointF(0, 0)).has_value();
    const bool right = cameraMapPoint(steep, size, QPointF(500, 300), QPointF(400, 0)).has_value();
    EXPECT_NE(left, right);
}

} // namespace
} // namespace kelvara

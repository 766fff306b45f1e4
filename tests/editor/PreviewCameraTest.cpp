#include "editor/PreviewCamera.h"

#include "support/RandomSeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace kelvara {
namespace {

// Follows the pointer exactly: keeps the expected values independent of the dead band.
ZoomCenter goToPointer(double, double, double, double px, double py, double, double)
{
    return {px, py};
}

PreviewCameraInput input(double t, double zoom, double cx, double cy, double px, double py)
{
    PreviewCameraInput in;
    in.t = t;
    in.zoom = zoom;
    in.zoomCenterX = cx;
    in.zoomCenterY = cy;
    in.pointerX = px;
    in.pointerY = py;
    return in;
}

TEST(PreviewCamera, SpringZoomsInAndFollowsOverFixedFrames)
{
    // A zoom to 2 around (0.4, 0.45) starts after one frame at rest; the pointer sits at (0.3, 0.6).
    // Expected values were worked out step by step, independently of this code, at 60 frames/s.
    struct Expected {
        int frame;
        double zoom, zoomV, x, y, vx, vy;
    };
    const Expected expected[] = {
        {1, 1.008693113899, 0.945361198632, 0.499136871409, 0.499568435704, -0.088848828041, -0.044424414021},
        {2, 1.031064561172, 1.662215615243, 0.497004191358, 0.498502095679, -0.159242360839, -0.079621180420},
        {6, 1.197157722080, 2.963773212953, 0.470387089402, 0.506181215081, -0.551208409532, 0.245581947612},
        {15, 1.613235631412, 2.229774559053, 0.386002017547, 0.550541950327, -0.469452511388, 0.264355131667},
        {30, 1.926929337878, 0.544999402049, 0.319335909444, 0.588775492979, -0.120630077860, 0.069955011841},
        {60, 1.999231796853, 0.009165164623, 0.300835943588, 0.599514488912, -0.005281323108, 0.003067355287},
        {180, 1.999999999714, 0.000000001791, 0.300000002825, 0.599999998359, -0.000000017851, 0.000000010368},
    };
    PreviewCameraState s;
    const PreviewCameraSettings settings;
    advancePreviewCamera(s, input(0, 1, 0.5, 0.5, 0.5, 0.5), settings, goToPointer);
    std::size_t next = 0;
    for (int frame = 1; frame <= 180; ++frame) {
        advancePreviewCamera(s, input(frame / 60.0, 2, 0.4, 0.45, 0.3, 0.6), settings, goToPointer);
        if (next < std::size(expected) && expected[next].frame == frame) {
            const auto& e = expected[next++];
            SCOPED_TRACE(frame);
            EXPECT_NEAR(s.camZoom, e.zoom, 1e-9);
            EXPECT_NEAR(s.camZoomV, e.zoomV, 1e-8);
            EXPECT_NEAR(s.camX, e.x, 1e-9);
            EXPECT_NEAR(s.camY, e.y, 1e-9);
            EXPECT_NEAR(s.camVX, e.vx, 1e-8);
            EXPECT_NEAR(s.camVY, e.vy, 1e-8);
        }
    }
    EXPECT_EQ(next, std::size(expected));
    // Settled: the display link's rest test passes.
    EXPECT_LE(std::abs(s.camVX), 0.001);
    EXPECT_LE(std::abs(s.camZoomV), 0.001);
}

TEST(PreviewCamera, FirstAnimatedStepLandsOnTheZoomStateWithoutClamps)
{
    PreviewCameraState s;
    // A centre near the edge would be moved by the bounds clamp on any later frame.
    advancePreviewCamera(s, input(3, 2, 0.9, 0.1, 0.2, 0.2), {}, goToPointer);
    EXPECT_EQ(s.camZoom, 2);
    EXPECT_EQ(s.camX, 0.9);
    EXPECT_EQ(s.camY, 0.1);
    EXPECT_EQ(s.lastSpringT, 3);

    // Same time again: nothing is integrated, but the clamps now apply.
    const auto always = advancePreviewCamera(s, input(3, 2, 0.9, 0.1, 0.9, 0.1), {}, goToPointer);
    EXPECT_EQ(s.camVX, 0);
    EXPECT_EQ(s.camZoomV, 0);
    EXPECT_DOUBLE_EQ(s.camX, 0.75);
    EXPECT_DOUBLE_EQ(s.camY, 0.25);
    EXPECT_TRUE(always & camXField);
    EXPECT_FALSE(always & camZoomVField);
}

TEST(PreviewCamera, ALateFrameAdvancesAtMostFiftyMilliseconds)
{
    PreviewCameraState late;
    PreviewCameraState onTime;
    for (auto* s : {&late, &onTime})
        advancePreviewCamera(*s, input(0, 1, 0.5, 0.5, 0.5, 0.5), {}, goToPointer);
    advancePreviewCamera(late, input(1.0, 2, 0.5, 0.5, 0.5, 0.5), {}, goToPointer);
    advancePreviewCamera(onTime, input(0.05, 2, 0.5, 0.5, 0.5, 0.5), {}, goToPointer);
    EXPECT_DOUBLE_EQ(late.camZoom, onTime.camZoom);
    EXPECT_DOUBLE_EQ(late.camZoomV, onTime.camZoomV);
    EXPECT_EQ(late.lastSpringT, 1.0);

    // An earlier time moves nothing.
    const double zoom = late.camZoom;
    advancePreviewCamera(late, input(0.5, 2, 0.5, 0.5, 0.5, 0.5), {}, goToPointer);
    EXPECT_EQ(late.camZoom, zoom);
    EXPECT_EQ(late.lastSpringT, 0.5);
}

TEST(PreviewCamera, DirectModeClampsToFrameAndPointer)
{
    PreviewCameraSettings direct;
    direct.animated = false;

    PreviewCameraState s;
    s.camVX = 0.3;
    advancePreviewCamera(s, input(5, 2, 0.5, 0.5, 0.95, 0.5), direct, goToPointer);
    EXPECT_DOUBLE_EQ(s.camX, 0.74); // 0.95 − 0.42 / 2
    EXPECT_EQ(s.camZoom, 2);
    EXPECT_EQ(s.camVX, 0);
    EXPECT_EQ(s.lastSpringT, 5);

    advancePreviewCamera(s, input(6, 2, 0.9, 0.1, 0.9, 0.1), direct, goToPointer);
    EXPECT_DOUBLE_EQ(s.camX, 0.75);
    EXPECT_DOUBLE_EQ(s.camY, 0.25);

    // A level below 1 is shown at 1.
    advancePreviewCamera(s, input(7, 0.5, 0.5, 0.5, 0.5, 0.5), direct, goToPointer);
    EXPECT_EQ(s.camZoom, 1);
}

TEST(PreviewCamera, GlideEasesTheTargetTowardsThePointer)
{
    struct Case {
        double speed, factor;
    };
    for (const Case c : {Case{0.05, 0.019}, Case{0.1, 0.019}, Case{0.5, 0.055}, Case{1, 0.1}, Case{3, 0.1}})
        EXPECT_NEAR(previewGlideFactor(c.speed), c.factor, 1e-12) << c.speed;

    PreviewCameraSettings glide;
    glide.glideEnabled = true;
    PreviewCameraState s;
    advancePreviewCamera(s, input(0, 2, 0.4, 0.45, 0.3, 0.6), glide, goToPointer);
    EXPECT_EQ(s.smoothTargetX, 0.4);
    const auto always = advancePreviewCamera(s, input(1 / 60.0, 2, 0.4, 0.45, 0.3, 0.6), glide, goToPointer);
    EXPECT_NEAR(s.smoothTargetX, 0.3945, 1e-12);
    EXPECT_NEAR(s.smoothTargetY, 0.45825, 1e-12);
    EXPECT_NEAR(s.camX, 0.399916278694, 1e-9);
    EXPECT_NEAR(s.camY, 0.450125581960, 1e-9);
    EXPECT_TRUE(always & smoothTargetXField);
}

TEST(PreviewCamera, HoldsTheGlideOnTheRegionWhileZoomingIn)
{
    PreviewCameraSettings glide;
    glide.glideEnabled = true;
    PreviewCameraState s;
    advancePreviewCamera(s, input(0, 1, 0.5, 0.5, 0.5, 0.5), glide, goToPointer);
    advancePreviewCamera(s, input(0.02, 2, 0.3, 0.7, 0.9, 0.9), glide, goToPointer);
    // Still far below 0.95 × 2: the smoothed target is parked on the region's centre.
    EXPECT_LT(s.camZoom, 1.9);
    EXPECT_EQ(s.smoothTargetX, 0.3);
    EXPECT_EQ(s.smoothTargetY, 0.7);
}

TEST(PreviewCamera, CentreVelocityDiesAwayWhileNotZoomed)
{
    PreviewCameraState s;
    s.lastSpringT = 0;
    s.camVX = 1;
    s.camVY = -1;
    s.camX = 0.5;
    s.camY = 0.5;
    // Zero elapsed time: no integration, only the settle step's decay.
    advancePreviewCamera(s, input(0, 1, 0.5, 0.5, 0.5, 0.5), {}, goToPointer);
    EXPECT_DOUBLE_EQ(s.camVX, 0.95);
    EXPECT_DOUBLE_EQ(s.camVY, -0.95);
}

// A zoom to 2 on an off-centre point, ramping in from 0.2 to 0.7 s and out from 2.7 to 3.0 s.
ZoomCameraModel offCentreZoom(bool glide, std::function<std::optional<CameraPointer>(double)> pointer)
{
    ZoomCameraModel model;
    model.regions = {ZoomRegion{0.2, 0.7, 2.7, 3.0, 2, 0.406, 0.576}};
    model.settings.glideEnabled = glide;
    model.sourceTime = [](double edited) { return edited; };
    model.pointer = std::move(pointer);
    return model;
}

TEST(ZoomCameraPath, looksAtTheRegionsCentreWhileThePointerStaysInView)
{
    // The pointer rests in the middle, inside the view: the camera goes all the way to the
    // region's centre and stays there through the hold, with or without the glide.
    for (const bool glide : {false, true}) {
        SCOPED_TRACE(glide ? "glide" : "no glide");
        ZoomCameraPath path(offCentreZoom(glide, [](double) { return CameraPointer{0.5, 0.5, 0, 0}; }));
        for (const double t : {1.6, 2.0, 2.4, 2.65}) {
            SCOPED_TRACE(t);
            const PreviewCameraState s = path.at(t);
            EXPECT_NEAR(s.camZoom, 2, 0.005);
            EXPECT_NEAR(s.camX, 0.406, 0.002);
            EXPECT_NEAR(s.camY, 0.576, 0.002);
        }
    }
    // A pointer far off the region's centre still pulls the view so that it stays in sight.
    ZoomCameraPath far(offCentreZoom(false, [](double) { return CameraPointer{0.9, 0.576, 0, 0}; }));
    const PreviewCameraState s = far.at(2.0);
    EXPECT_GT(s.camX, 0.9 - 0.42 / 2 - 1e-3);
    EXPECT_LE(s.camX, 0.75 + 1e-3);
}

TEST(ZoomCameraPath, oneTimeGivesOneViewHoweverTheTimesAreAsked)
{
    // A pointer that wanders, so that the follow and the glide both work.
    const auto wander = [](double t) {
        return std::optional<CameraPointer>(CameraPointer{0.5 + 0.35 * std::sin(1.7 * t), 0.5 + 0.3 * std::cos(1.1 * t), 0, 0});
    };
    const std::uint32_t seed = test::randomSeed(4711);
    std::mt19937 random(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    for (const bool glide : {false, true}) {
        SCOPED_TRACE(glide ? "glide" : "no glide");
        // The export at 60 and at 30 frames a second, and a preview seeking about.
        ZoomCameraPath at60(offCentreZoom(glide, wander));
        ZoomCameraPath at30(offCentreZoom(glide, wander));
        ZoomCameraPath seeking(offCentreZoom(glide, wander));
        std::vector<double> times;
        for (int frame = 0; frame <= 3 * 60; ++frame)
            times.push_back(frame / 60.0);
        std::vector<PreviewCameraState> reference;
        for (const double t : times)
            reference.push_back(at60.at(t));
        std::vector<std::size_t> order(times.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t i : order) {
            const PreviewCameraState s = seeking.at(times[i]);
            ASSERT_DOUBLE_EQ(s.camX, reference[i].camX) << times[i];
            ASSERT_DOUBLE_EQ(s.camY, reference[i].camY) << times[i];
            ASSERT_DOUBLE_EQ(s.camZoom, reference[i].camZoom) << times[i];
        }
        for (std::size_t i = 0; i < times.size(); i += 2) {
            const PreviewCameraState s = at30.at(times[i]);
            ASSERT_DOUBLE_EQ(s.camX, reference[i].camX) << times[i];
            ASSERT_DOUBLE_EQ(s.camZoom, reference[i].camZoom) << times[i];
        }
        // Between two ticks the view lies between theirs.
        const PreviewCameraState a = at30.at(1.0), b = at30.at(1.0 + ZoomCameraPath::tick);
        const PreviewCameraState mid = at30.at(1.0 + ZoomCameraPath::tick / 2);
        EXPECT_NEAR(mid.camX, (a.camX + b.camX) / 2, 1e-12);
    }
}

} // namespace
} // namespace kelvara

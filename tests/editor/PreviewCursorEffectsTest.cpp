#include "editor/PreviewCursorEffects.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(PreviewCursorEffects, PressScaleGoesDownAndBackUp)
{
    struct Case {
        double age, scale;
    };
    for (const Case c : {Case{0, 1}, Case{0.06, 0.925}, Case{0.12, 0.85}, Case{0.23, 0.925}, Case{0.34, 1},
                         Case{0.5, 1}})
        EXPECT_NEAR(pressEffectScale(c.age), c.scale, 1e-12) << c.age;
}

TEST(PreviewCursorEffects, RippleAndAutoHideCurves)
{
    EXPECT_NEAR(clickRippleProgress(0.1), 0.25, 1e-12);
    EXPECT_EQ(clickRippleProgress(0.4), 1);
    EXPECT_EQ(clickRippleProgress(0.7), 1);

    EXPECT_EQ(autoHideOpacityForIdleTime(0), 1);
    EXPECT_EQ(autoHideOpacityForIdleTime(1.5), 1);
    EXPECT_NEAR(autoHideOpacityForIdleTime(1.6), 0.6, 1e-12);
    EXPECT_EQ(autoHideOpacityForIdleTime(1.75), 0);
    EXPECT_EQ(autoHideOpacityForIdleTime(9), 0);
}

} // namespace
} // namespace kelvara

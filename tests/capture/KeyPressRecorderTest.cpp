#include "capture/KeyPressRecorder.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(KeyPressRecorderTest, PressesKeepOnlyClassAndTimeAcrossPausesAndLandOnTheMovieClock)
{
    auto timeline = std::make_shared<CaptureTimeline>();
    KeyPressRecorder recorder(timeline);
    recorder.start(50.0);
    recorder.record(50.1, 0x0061);  // a, before the screen movie's first frame
    timeline->setOrigin(50.3);
    recorder.record(50.5, 0xff0d);  // Return
    recorder.record(50.6, 0xffe1);  // Shift alone: no press
    timeline->pause(51.0);
    recorder.record(51.5, 0x0020);  // during the pause
    timeline->resume(53.0);
    recorder.record(53.25, 0x0020);
    recorder.record(53.5, 0xff51);  // Left

    ASSERT_EQ(recorder.events().size(), 4u);
    EXPECT_NEAR(recorder.events()[3].timestamp, 1.5, 1e-9) << "since the start, the pause taken out";

    recorder.moveToMovieTime();
    struct Expected {
        double time;
        KeyPressClass keyClass;
    };
    const std::vector<Expected> expected = {{0.2, KeyPressClass::enter}, {0.95, KeyPressClass::space}, {1.2, KeyPressClass::modifier}};
    ASSERT_EQ(recorder.events().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(recorder.events()[i].timestamp, expected[i].time, 1e-9) << i;
        EXPECT_NEAR(recorder.events()[i].timestamp, *timeline->movieTime(std::vector{50.5, 53.25, 53.5}[i]), 1e-9) << i;
        EXPECT_EQ(recorder.events()[i].keyClass, expected[i].keyClass) << i;
    }
}

TEST(KeyPressRecorderTest, WithoutAFirstFrameTimesStayCountedFromTheStart)
{
    auto timeline = std::make_shared<CaptureTimeline>();
    KeyPressRecorder recorder(timeline);
    recorder.start(10.0);
    recorder.record(10.25, 0xff08);
    recorder.moveToMovieTime();
    ASSERT_EQ(recorder.events().size(), 1u);
    EXPECT_NEAR(recorder.events()[0].timestamp, 0.25, 1e-12);
    EXPECT_EQ(recorder.events()[0].keyClass, KeyPressClass::backspace);
}

} // namespace
} // namespace kelvara

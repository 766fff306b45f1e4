// Where the preview's sound effects land in its sound output, counted in the output's frames.

#include "PreviewTestSupport.h"

#include "editor/DocumentRestore.h"
#include "playback/sfx/EditorSoundEffects.h"
#include "playback/sfx/VoiceClipFactory.h"
#include "support/PointerSamples.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara::test {
namespace {

class PreviewSoundTimingTest : public PreviewTest {
protected:
    // The output frame heard and the player's time, after every step.
    struct Moment {
        double heardFrame;
        double time;
    };
    std::vector<Moment> moments;

    bool stepRecording(const std::function<bool()>& done, double limit = 5.0)
    {
        return stepUntil(
            [&] {
                moments.push_back({manual.mixer->playHead(), player().currentTime()});
                return done();
            },
            limit);
    }

    // The output frame at which the player's clock passed `time`.
    std::optional<double> frameOfTime(double time) const
    {
        for (std::size_t i = 1; i < moments.size(); ++i)
            if (moments[i - 1].time < time && time <= moments[i].time && moments[i].time - moments[i - 1].time < 0.05)
                return moments[i - 1].heardFrame + (time - moments[i - 1].time) / (moments[i].time - moments[i - 1].time) *
                                                       (moments[i].heardFrame - moments[i - 1].heardFrame);
        return std::nullopt;
    }
};

TEST_F(PreviewSoundTimingTest, clickSoundsStartOnThePicturesClockAndNoneFromInsideACut)
{
    // The output renders 30 ms ahead of what is heard, as a sound server does. The recording's own
    // sound is a faint tone, under the onset threshold below.
    manual.output->latency = mixerSampleRate * 3 / 100;
    auto effects = std::make_shared<EditorSoundEffects>(std::make_shared<VoiceClipFactory>(manual.mixer));
    attach({}, EditorSoundEffects::hooks(effects));
    FixtureMovieSpec spec = recordingSpec(3.0);
    spec.audioTracks = {FixtureTone{440.0, 48000, 2, 0.005}};
    ASSERT_TRUE(load(fixtureMovie(spec)));
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{pointerSample(0.0, 10, 10), pointerSample(0.6, 10, 10, true),
                                                   pointerSample(1.3, 10, 10, true), pointerSample(1.8, 10, 10, true),
                                                   pointerSample(2.3, 10, 10, true), pointerSample(3.0, 10, 10)});
    state->addCutRegion(1.6, 2.0);
    DocumentRestore::set(state->clickSoundEnabled, true);
    DocumentRestore::set(state->clickSoundVolume, 1.0);
    ASSERT_TRUE(waitUntil([&] { return !state->soundEffectReloadPending(); }));
    ASSERT_FALSE(state->clickSoundPlayer()->poolsByClass.empty());

    playback->seek(0.3);
    waitForSeeks();
    const auto firstFrame = manual.mixer->renderedFrames();
    playback->togglePlayback();
    ASSERT_TRUE(state->isPlaying());
    ASSERT_TRUE(stepRecording([&] { return state->currentSourceTime() > 2.7; }));

    // Onsets: the first sample above the threshold after 50 ms below it.
    const std::vector<float> left = leftChannel(heard);
    std::vector<double> onsets;
    int quiet = mixerSampleRate / 20;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (std::fabs(left[i]) > 0.02) {
            if (quiet >= mixerSampleRate / 20)
                onsets.push_back(double(firstFrame) + double(i));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    const double clicks[] = {0.6, 1.3, 2.3};
    ASSERT_EQ(onsets.size(), std::size(clicks)) << "one sound per click outside the cut";
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "click at " << clicks[i] << " s");
        const auto expected = frameOfTime(clicks[i]);
        ASSERT_TRUE(expected.has_value());
        // Well within a frame of the picture: 5 ms.
        EXPECT_NEAR(onsets[i], *expected, mixerSampleRate * 0.005)
            << "off by " << (onsets[i] - *expected) * 1000 / mixerSampleRate << " ms";
    }
}

} // namespace
} // namespace kelvara::test

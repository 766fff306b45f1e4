#include "AudioFiles.h"

#include "playback/sfx/SoundEffectCatalogue.h"
#include "playback/sfx/SoundEffectTrackRender.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class SoundEffectTrackRenderTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        // A quarter second at full scale on both sides, and a mono one.
        AudioData full{48000, 2, std::vector<float>(12000 * 2, 1.0f)};
        writeAudioFile(fullScale, full);
        AudioData mono{48000, 1, std::vector<float>(4800, 0.5f)};
        writeAudioFile(monoHalf, mono);
    }

    static ExportAudioTrack event(const QString& path, double start, double volume = 1.0)
    {
        ExportAudioTrack e;
        e.url = QUrl::fromLocalFile(path);
        e.startTime = start;
        e.volume = volume;
        return e;
    }

    AudioData render(const std::vector<ExportAudioTrack>& events, double minimum)
    {
        const auto result = renderSoundEffectTrack(events, output, minimum);
        EXPECT_EQ(result, std::optional<QString>(output));
        return result ? readAudioFile(output) : AudioData{};
    }

    QString fullScale = privatePath(QStringLiteral("full.caf"));
    QString monoHalf = privatePath(QStringLiteral("mono.wav"));
    QString output = privatePath(QStringLiteral("kelvara-sfx-test.caf"));
};

} // namespace

TEST_F(SoundEffectTrackRenderTest, placesEachEventAtItsFrameForTheWholeTrack)
{
    ExportAudioTrack trimmed = event(fullScale, 0.0);
    trimmed.trimStart = 0.1;
    trimmed.duration = 0.05;
    trimmed.fadeIn = 0.1;
    trimmed.fadeOut = 0.1;
    const AudioData track = render({trimmed}, 10.0);
    EXPECT_EQ(track.sampleRate, 48000);
    EXPECT_EQ(track.channelCount, 2);
    ASSERT_EQ(track.frameCount(), 480000);
    EXPECT_EQ(track.samples[0], 1.0f);
    EXPECT_EQ(track.samples[12000 * 2 - 1], 1.0f);
    EXPECT_EQ(track.samples[12000 * 2], 0.0f);
    EXPECT_EQ(peakDb(std::vector<float>(track.samples.begin() + 12000 * 2, track.samples.end())), -300.0);
}

TEST_F(SoundEffectTrackRenderTest, mixesOverlapsWithoutClippingAndClampsVolumes)
{
    // Two full-scale events on the same frame add up to 2; 1.7 counts as 1 and -0.5 as 0.
    const AudioData track = render({event(fullScale, 1.0), event(fullScale, 1.0, 1.7), event(fullScale, 1.0, -0.5),
                                    event(monoHalf, -0.3, 0.5), event(fullScale, 2.0, 0.25)},
                                   0.5);
    // The last event lengthens the track to its end.
    EXPECT_EQ(track.frameCount(), 96000 + 12000);
    EXPECT_EQ(track.samples[48000 * 2], 2.0f);
    EXPECT_EQ(track.samples[48000 * 2 + 1], 2.0f);
    // The mono sound, started before zero, plays from frame 0 on both sides.
    EXPECT_EQ(track.samples[0], 0.25f);
    EXPECT_EQ(track.samples[1], 0.25f);
    EXPECT_EQ(track.samples[4800 * 2], 0.0f);
    EXPECT_EQ(track.samples[96000 * 2], 0.25f);
}

TEST_F(SoundEffectTrackRenderTest, catalogueSoundsRenderFromTheResources)
{
    const QUrl click = *soundResourceURL(QStringLiteral("click_soft.wav"));
    ExportAudioTrack e;
    e.url = click;
    e.startTime = 0.5;
    e.volume = 1.0;
    const AudioData track = render({e, e}, 1.0);
    EXPECT_EQ(track.frameCount(), 48000);
    EXPECT_EQ(peakDb(std::vector<float>(track.samples.begin(), track.samples.begin() + 48000)), -300.0);
    EXPECT_GT(peakDb(track.samples), -6.0);
}

TEST_F(SoundEffectTrackRenderTest, givesNothingWhenNoSoundCanBeMixed)
{
    EXPECT_FALSE(renderSoundEffectTrack({}, output, 10));
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_FALSE(renderSoundEffectTrack({event(privatePath(QStringLiteral("missing.caf")), 0), event(output, 1)}, output, 10));
    EXPECT_FALSE(QFile::exists(output));
    // More than a track may hold.
    EXPECT_FALSE(renderSoundEffectTrack({event(fullScale, 0)}, output, maximumSoundEffectTrackSeconds + 1));
    EXPECT_FALSE(QFile::exists(output));
}

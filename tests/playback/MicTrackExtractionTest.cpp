#include "AudioFiles.h"

#include "playback/audio/AudioEnhancer.h"
#include "support/Files.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>


using namespace kelvara;
using namespace kelvara::test;

namespace {

class MicTrackExtractionTest : public TempHomeTest {};

FixtureMovieSpec movieWithTracks(std::vector<FixtureTone> tones, double duration = 1.0)
{
    FixtureMovieSpec spec;
    spec.video = false;
    spec.container = QStringLiteral("mov");
    spec.duration = duration;
    spec.audioTracks = std::move(tones);
    return spec;
}

} // namespace

TEST_F(MicTrackExtractionTest, refusesATrackIndexOutsideTheRecording)
{
    const QString twoTracks = fixtureMovie(movieWithTracks({FixtureTone{}, FixtureTone{.frequency = 880}}));
    FixtureMovieSpec videoOnly;
    const QString noAudio = fixtureMovie(videoOnly);
    struct Case {
        QString movie;
        int index;
        const char* message;
    };
    const Case cases[] = {
        {twoTracks, 2, "Mic track index 2 out of range (2 tracks)"},
        {twoTracks, -1, "Mic track index -1 out of range (2 tracks)"},
        {noAudio, 0, "Mic track index 0 out of range (0 tracks)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const QString output = privatePath(QStringLiteral("out.caf"));
        const Status result = AudioEnhancer::extractMicTrackToPCM(c.movie, c.index, output);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::invalidArgument);
        EXPECT_EQ(result.error().message, QString::fromUtf8(c.message));
        EXPECT_FALSE(QFile::exists(output));
    }
}

TEST_F(MicTrackExtractionTest, writesFloatStereoAt48kHzOnTheRecordingsClock)
{
    // A mono 44.1 kHz microphone that starts half a second into the recording, beside a system track.
    FixtureTone system{.frequency = 330};
    FixtureTone mic{.frequency = 1000, .sampleRate = 44100, .channelCount = 1, .amplitude = 0.5, .microphone = true,
                    .startTime = 0.5};
    const QString movie = fixtureMovie(movieWithTracks({system, mic}, 2.0));
    const QString output = privatePath(QStringLiteral("mic.caf"));
    {
        QFile stale(output);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("an older extraction");
    }
    std::vector<double> progress;
    ASSERT_TRUE(AudioEnhancer::extractMicTrackToPCM(movie, 1, output, [&](double p) { progress.push_back(p); }));

    const AudioData data = readAudioFile(output);
    EXPECT_EQ(data.sampleRate, 48000);
    EXPECT_EQ(data.channelCount, 2);
    EXPECT_NEAR(double(data.frameCount()), 2.0 * 48000, 48000 * 0.05);
    const auto left = data.channel(0);
    const auto right = data.channel(1);
    EXPECT_EQ(left, right);
    // Silence until the track starts, then the microphone's tone and not the system's.
    const std::vector<float> before(left.begin(), left.begin() + 48000 * 45 / 100);
    const std::vector<float> after(left.begin() + 48000 * 7 / 10, left.begin() + 48000 * 19 / 10);
    EXPECT_LT(peakDb(before), -60);
    EXPECT_NEAR(peakDb(after), 20 * std::log10(0.5), 1.0);
    EXPECT_NEAR(toneFrequency(after, 48000), 1000, 15);

    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.front(), 0.0);
    EXPECT_LE(progress.back(), 1.0);
    EXPECT_EQ(QFileInfo(output).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST_F(MicTrackExtractionTest, aRecordingCutOffMidTrackIsAnErrorNotAShortFile)
{
    // The index comes first, so the reader starts and runs out of data half way.
    auto spec = movieWithTracks({FixtureTone{.microphone = true}}, 3.0);
    spec.indexAtFront = true;
    const QString movie = fixtureMovie(spec);
    QFile whole(movie);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString cut = privatePath(QStringLiteral("cut.mov"));
    QFile half(cut);
    ASSERT_TRUE(half.open(QIODevice::WriteOnly));
    half.write(bytes.left(bytes.size() / 2));
    half.close();

    const QString output = privatePath(QStringLiteral("mic.caf"));
    const Status result = AudioEnhancer::extractMicTrackToPCM(cut, 0, output);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::cutOff);
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_FALSE(AudioEnhancer::extractMicTrackForMeasurement(cut, 0, output));
}

TEST_F(MicTrackExtractionTest, aWriteThatFailsEndsTheExtractionWithTheWritersError)
{
    const QString movie = fixtureMovie(movieWithTracks({FixtureTone{.microphone = true}}, 3.0));
    const QString output = privatePath(QStringLiteral("mic.caf"));
    Status result;
    {
        // The disk takes no more than 64 KB of the 1.1 MB the extraction writes.
        ScopedFileSizeLimit full(64 * 1024);
        ASSERT_TRUE(full.isInForce());
        result = AudioEnhancer::extractMicTrackToPCM(movie, 0, output);
    }
    ASSERT_FALSE(result);
    EXPECT_FALSE(QFile::exists(output));
}

TEST_F(MicTrackExtractionTest, measurementVariantGivesThePathOnlyForAUsableFile)
{
    const QString movie = fixtureMovie(movieWithTracks({FixtureTone{.microphone = true}}));
    const QString output = privatePath(QStringLiteral("lufs.caf"));
    EXPECT_EQ(AudioEnhancer::extractMicTrackForMeasurement(movie, 0, output), std::optional<QString>(output));
    EXPECT_FALSE(AudioEnhancer::extractMicTrackForMeasurement(movie, 3, privatePath(QStringLiteral("none.caf"))));

    struct Case {
        int bytes;   // -1: no file
        bool usable;
    };
    for (const Case c : {Case{1023, false}, Case{1024, true}, Case{0, false}, Case{-1, true}}) {
        SCOPED_TRACE(c.bytes);
        const QString path = privatePath(QStringLiteral("sized-%1.caf").arg(c.bytes));
        if (c.bytes >= 0) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(c.bytes, 'x'));
        }
        EXPECT_EQ(AudioEnhancer::hasMinimumFileSize(path), c.usable);
    }
}

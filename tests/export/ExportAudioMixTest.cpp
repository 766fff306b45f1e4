#include "export/ExportAudioMix.h"

#include "export/ExportRender.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/TemporaryFolder.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include "ExportMovies.h"
#include "ExportTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara {
namespace {

ExportAudioTrack clip(double start, double volume = 0.5, double trim = 0, std::optional<double> duration = std::nullopt,
                      double fadeIn = 0, double fadeOut = 0)
{
    ExportAudioTrack t;
    t.url = QUrl::fromLocalFile(QStringLiteral("/sounds/a.wav"));
    t.startTime = start;
    t.volume = volume;
    t.trimStart = trim;
    t.duration = duration;
    t.fadeIn = fadeIn;
    t.fadeOut = fadeOut;
    return t;
}

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to && i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(std::max<std::size_t>(1, std::min(to, samples.size()) - from)));
}

TEST(VoiceGroup, clipsOfOneFileShareFourLanesAndKeepTheirLimits)
{
    struct Case {
        const char* name;
        std::vector<ExportAudioTrack> clips;
        std::vector<AudioVoice> placed; // path, track, fileStart, duration, at, gain, fadeIn, fadeOut
    };
    const QString a = QStringLiteral("/sounds/a.wav");
    const Case cases[] = {
        {"five clips sounding together: the last by start is left out",
         {clip(0.4), clip(0.1), clip(0.3), clip(0.2), clip(0)},
         {{a, 0, 0, 5, 0, 0.5, 0, 0}, {a, 0, 0, 5, 0.1, 0.5, 0, 0}, {a, 0, 0, 5, 0.2, 0.5, 0, 0}, {a, 0, 0, 5, 0.3, 0.5, 0, 0}}},
        {"a clip starting where another ends reuses its lane",
         {clip(0, 0.5, 0, 2), clip(2, 0.5, 0, 2), clip(1, 0.5, 0, 2), clip(1.5, 0.5, 0, 1), clip(1.9, 0.5, 0, 1), clip(2.5, 0.5, 0, 1)},
         {{a, 0, 0, 2, 0, 0.5, 0, 0}, {a, 0, 0, 2, 1, 0.5, 0, 0}, {a, 0, 0, 1, 1.5, 0.5, 0, 0}, {a, 0, 0, 1, 1.9, 0.5, 0, 0},
          {a, 0, 0, 2, 2, 0.5, 0, 0}, {a, 0, 0, 1, 2.5, 0.5, 0, 0}}},
        {"trim within 0.01 s of the end, a start at the limit",
         {clip(0, 0.5, 4.995), clip(8), clip(7, 0.5, 1)},
         {{a, 0, 1, 1, 7, 0.5, 0, 0}}},
        {"negative start and trim count as 0; the length stops at the limit",
         {clip(-1, 0.5, -2)},
         {{a, 0, 0, 5, 0, 0.5, 0, 0}}},
        {"fades are cut to the clip, the fade-in first",
         {clip(0, 0.5, 2, std::nullopt, 5, 2), clip(3, 0.5, 0, 1, 0.01, 0.3)},
         {{a, 0, 2, 3, 0, 0.5, 3, 0}, {a, 0, 0, 1, 3, 0.5, 0, 0.3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placeVoiceGroup(c.clips, 5.0, 8.0), c.placed);
    }
    EXPECT_EQ(volumeMilli(0.2504), 250);
    EXPECT_EQ(volumeMilli(0.0625), 63);
    EXPECT_EQ(volumeMilli(0), std::nullopt);
    EXPECT_EQ(volumeMilli(std::nan("")), std::nullopt);
    EXPECT_EQ(volumeMilli(INFINITY), std::nullopt);
}

class ExportAudioTest : public test::TempHomeTest {
protected:
    QString folder(const QString& name) const
    {
        const QString f = tempHome.path(name);
        QDir().mkpath(f);
        return f;
    }

    // A stereo float WAV whose every sample holds its own index / 1e6, so any sample of an output
    // tells where in the source it came from.
    QString rampFile(double seconds) const
    {
        const QString path = QDir(folder(QStringLiteral("sounds"))).filePath(QStringLiteral("ramp.wav"));
        auto writer = AudioFileWriter::create(path, exportSampleRate, exportChannelCount);
        EXPECT_TRUE(writer);
        const auto frames = static_cast<std::int64_t>(std::llround(seconds * exportSampleRate));
        std::vector<float> samples(static_cast<std::size_t>(frames * 2));
        for (std::int64_t i = 0; i < frames; ++i)
            samples[std::size_t(i * 2)] = samples[std::size_t(i * 2 + 1)] = float(i) / 1e6f;
        EXPECT_TRUE((*writer)->write(samples.data(), frames));
        EXPECT_TRUE((*writer)->finish());
        return path;
    }
};

TEST_F(ExportAudioTest, cutsDropSourceSoundAtTheExactSampleAndTheRestFollowsWithoutGapOrRepeat)
{
    const QString ramp = rampFile(2.0);
    ExportConfig config;
    // Boundaries between samples: each is rounded to the nearest sample once.
    config.cutRegions = {{0.25001, 0.5}, {1.2, 1.700004}};
    const ExportTimeline timeline(2.0, config);
    auto renderer = ExportAudioRenderer::create({AudioVoice{ramp, 0, 0, 2.0, 0, 1.0, 0, 0}}, timeline, std::nullopt);
    ASSERT_TRUE(renderer);
    std::vector<float> out;
    std::int64_t expectedFirst = 0;
    while (true) {
        auto chunk = (*renderer)->next();
        ASSERT_TRUE(chunk);
        if (!*chunk)
            break;
        EXPECT_EQ((*chunk)->firstFrame, expectedFirst);
        expectedFirst += (*chunk)->frameCount;
        for (std::int64_t i = 0; i < (*chunk)->frameCount; ++i)
            out.push_back((*chunk)->samples[std::size_t(i * 2)]);
    }
    ASSERT_EQ(static_cast<std::int64_t>(out.size()), timeline.outputSampleCount(exportSampleRate));
    std::vector<std::int64_t> expected;
    for (std::int64_t i = 0; i < 96000; ++i)
        if (!(i >= 12000 && i < 24000) && !(i >= 57600 && i < 81600))
            expected.push_back(i);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(std::lround(double(out[i]) * 1e6), expected[i]) << "output sample " << i;
}

TEST_F(ExportAudioTest, trackIndicesNameTheRecordingsTracksWithTheirOwnVolumes)
{
    test::FixtureMovieSpec spec = test::smallScreen(1.0);
    spec.audioTracks = {test::FixtureTone{440}, test::FixtureTone{880, 48000, 2, 0.5, true}};
    const QString recording = test::fixtureMovie(spec);
    ASSERT_FALSE(recording.isEmpty());
    struct Case {
        const char* name;
        std::optional<int> system;
        std::optional<int> mic;
        double systemVolume;
        double micVolume;
        double frequency; // 0: no sound track at all
        double level;     // RMS of the tone heard
        bool withSound = true;
    };
    const double full = 0.5 / std::sqrt(2.0);
    const Case cases[] = {
        {"system audio off, microphone on at a quarter", std::nullopt, 1, 1.0, 0.25, 880, 0.25 * full},
        {"system audio only", 0, std::nullopt, 0.5, 1.0, 440, 0.5 * full},
        {"system muted, microphone full", 0, 1, 0.0, 1.0, 880, full},
        {"neither", std::nullopt, std::nullopt, 1.0, 1.0, 0, 0},
        {"a movie without sound (a GIF's intermediate)", 0, 1, 1.0, 1.0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportRenderRequest r;
        r.recordingPath = recording;
        r.outputPath = QDir(folder(QStringLiteral("exports"))).filePath(QString::fromUtf8(c.name) + QStringLiteral(".mp4"));
        r.config.frameRate = 30;
        r.config.systemAudioTrackIndex = c.system;
        r.config.microphoneTrackIndex = c.mic;
        r.config.systemAudioVolume = c.systemVolume;
        r.config.microphoneVolume = c.micVolume;
        r.withSound = c.withSound;
        CancellationToken token;
        ExportRenderOptions options;
        options.renderThreads = 2;
        const ExportRenderResult result = renderExport(r, token, {}, options);
        ASSERT_FALSE(result.error) << result.error->message.toStdString();
        auto info = MovieAsset::probe(r.outputPath);
        ASSERT_TRUE(info);
        if (c.frequency == 0) {
            EXPECT_TRUE(info->audioTracks().empty());
            continue;
        }
        const auto mono = test::monoAudio(r.outputPath);
        ASSERT_GT(mono.size(), 40000u);
        const std::vector<float> middle(mono.begin() + 4800, mono.begin() + 38400);
        EXPECT_NEAR(test::toneFrequency(middle, 48000), c.frequency, 5);
        EXPECT_NEAR(rms(middle, 0, middle.size()), c.level, 0.1 * full);
    }
}

TEST_F(ExportAudioTest, soundEffectsLandAtTheirEditedTimesOnceAndTheirFileGoes)
{
    // A silent recording with a cut and a fast stretch; the effects are placed in edited time.
    test::FixtureMovieSpec spec = test::smallScreen(3.0);
    const QString recording = test::fixtureMovie(spec);
    ASSERT_FALSE(recording.isEmpty());
    for (double exportSpeed : {1.0, 2.0}) {
        SCOPED_TRACE(exportSpeed);
        ExportRenderRequest r;
        r.recordingPath = recording;
        r.outputPath = QDir(folder(QStringLiteral("exports"))).filePath(QStringLiteral("sfx-%1.mp4").arg(exportSpeed));
        r.config.frameRate = 30;
        r.config.speed = exportSpeed;
        r.config.cutRegions = {{0.6, 1.0}};
        r.config.speedSegments = {test::speedSegment(1.2, 1.8, 2.0)};
        ExportAudioTrack click;
        click.url = QUrl::fromLocalFile(QStringLiteral("/sounds/click.caf"));
        click.startTime = 0.5; // edited seconds
        ExportAudioTrack whoosh = click;
        whoosh.startTime = 1.4;
        r.config.sfxEvents = {click, whoosh};
        QString renderedAt;
        double renderedDuration = 0;
        std::vector<double> renderedStarts;
        r.soundEffects = [&](const std::vector<ExportAudioTrack>& events, double duration, const QString& path) {
            renderedAt = path;
            renderedDuration = duration;
            auto writer = AudioFileWriter::create(path, exportSampleRate, exportChannelCount);
            if (!writer)
                return false;
            const auto frames = static_cast<std::int64_t>(std::ceil(duration * exportSampleRate));
            std::vector<float> track(static_cast<std::size_t>(frames * 2), 0.0f);
            for (const ExportAudioTrack& e : events) {
                renderedStarts.push_back(e.startTime);
                const auto first = static_cast<std::int64_t>(std::llround(e.startTime * exportSampleRate));
                const auto tone = test::fixtureTone(1500, exportSampleRate, 2, 0, 2400);
                for (std::size_t i = 0; i < tone.size() && std::size_t(first * 2) + i < track.size(); ++i)
                    track[std::size_t(first * 2) + i] = tone[i];
            }
            return (*writer)->write(track.data(), frames) && (*writer)->finish();
        };
        CancellationToken token;
        ExportRenderOptions options;
        options.renderThreads = 2;
        const ExportRenderResult result = renderExport(r, token, {}, options);
        ASSERT_FALSE(result.error) << result.error->message.toStdString();
        const double edited = 0.6 + 0.2 + 0.3 + 1.2;
        EXPECT_NEAR(renderedDuration, edited / exportSpeed, 1e-9);
        EXPECT_EQ(renderedStarts, (std::vector<double>{0.5 / exportSpeed, 1.4 / exportSpeed}));
        const auto onsets = test::burstOnsets(r.outputPath);
        ASSERT_EQ(onsets.size(), 2u);
        EXPECT_NEAR(onsets[0], 0.5 / exportSpeed, 0.01);
        EXPECT_NEAR(onsets[1], 1.4 / exportSpeed, 0.01);
        EXPECT_TRUE(QFileInfo(renderedAt).fileName().startsWith(QStringLiteral("kelvara-sfx-")));
        EXPECT_FALSE(QFileInfo::exists(renderedAt));
    }
}

} // namespace
} // namespace kelvara

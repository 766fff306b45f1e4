#include "playback/AudioTrackExport.h"

#include "editor/DocumentRestore.h"
#include "platform/media/MovieAsset.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kelvara::test {
namespace {

class AudioTrackExportTest : public TempHomeTest {
protected:
    std::shared_ptr<EditorState> state = EditorState::create();
    QStringList prompts;
    QStringList failures;
    QStringList revealed;
    std::optional<bool> outcome;
    QString destination = tempHome.path(QStringLiteral("out.m4a"));

    void useRecording(const FixtureMovieSpec& spec)
    {
        VideoClip clip;
        clip.sourceURL = QUrl::fromLocalFile(fixtureMovie(spec));
        clip.sourceDuration = spec.duration;
        DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip});
    }

    AudioTrackExportPrompts answering(std::optional<QString> chosen)
    {
        AudioTrackExportPrompts out;
        out.chooseDestination = [this, chosen](const QString& name, const QString& message) {
            prompts << name << message;
            return chosen;
        };
        out.showFailure = [this](const QString& message, const QString& informative) { failures << message << informative; };
        out.reveal = [this](const QString& path) { revealed << path; };
        return out;
    }

    bool run(AudioTrackKind kind, std::optional<QString> chosen)
    {
        outcome.reset();
        exportAudioTrack(*state, kind, answering(chosen), [this](bool written) { outcome = written; });
        return waitUntil([this] { return outcome.has_value(); }, std::chrono::seconds(30));
    }
};

TEST_F(AudioTrackExportTest, EachTrackIsWrittenWholeAsMpeg4Audio)
{
    struct Case {
        AudioTrackKind kind;
        FixtureTone tone;
        const char* prompt;
    };
    FixtureTone floatTone{300.0, 44100, 1, 0.5, true, true};
    const Case cases[] = {
        {AudioTrackKind::systemAudio, FixtureTone{440.0}, "Export the recording's system audio as an audio file"},
        {AudioTrackKind::microphone, floatTone, "Export the recording's microphone as an audio file"},
    };
    for (const auto& c : cases) {
        FixtureMovieSpec spec;
        spec.container = QStringLiteral("mov");
        spec.duration = 1.5;
        spec.audioTracks = {FixtureTone{440.0}, c.tone};
        useRecording(spec);
        DocumentRestore::set(state->sourceSystemAudioTrackIndex, 0);
        DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
        prompts.clear();
        ASSERT_TRUE(run(c.kind, destination));
        ASSERT_TRUE(*outcome) << failures.join(QStringLiteral(" / ")).toStdString();
        EXPECT_EQ(prompts.value(0), displayName(c.kind) + QStringLiteral(".m4a"));
        EXPECT_EQ(prompts.value(1), QString::fromUtf8(c.prompt));
        EXPECT_EQ(revealed.last(), destination);

        const auto written = MovieAsset::probe(destination);
        ASSERT_TRUE(written) << written.error().message.toStdString();
        ASSERT_EQ(written->audioTracks().size(), 1u);
        EXPECT_TRUE(written->videoTracks().empty());
        const auto track = written->audioTracks().front();
        EXPECT_EQ(track.codec, QStringLiteral("aac"));
        EXPECT_EQ(track.sampleRate, c.tone.sampleRate);
        EXPECT_EQ(track.channelCount, c.tone.channelCount);
        EXPECT_NEAR(written->duration.value_or(0), 1.5, 0.05);
    }
}

TEST_F(AudioTrackExportTest, AFailedExportSaysSoAndLeavesTheOldFileAsItWas)
{
    FixtureMovieSpec spec;
    spec.audioTracks = {FixtureTone{440.0}};
    useRecording(spec);
    QFile old(destination);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier export");
    old.close();

    // One past the last audio track.
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    ASSERT_TRUE(run(AudioTrackKind::microphone, destination));
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(failures, (QStringList{QStringLiteral("Audio Export Failed"),
                                     QStringLiteral("Could not read the microphone track from the recording.")}));
    EXPECT_TRUE(revealed.isEmpty());
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("earlier export"));
    EXPECT_EQ(QDir(tempHome.home()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.m4a")});
}

TEST_F(AudioTrackExportTest, NothingIsAskedWithoutATrackOrClipsAndACancelWritesNothing)
{
    FixtureMovieSpec spec;
    useRecording(spec);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, std::nullopt);
    exportAudioTrack(*state, AudioTrackKind::microphone, answering(destination));
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{});
    exportAudioTrack(*state, AudioTrackKind::systemAudio, answering(destination));
    EXPECT_TRUE(prompts.isEmpty());

    useRecording(spec);
    exportAudioTrack(*state, AudioTrackKind::systemAudio, answering(std::nullopt));
    drainEvents();
    EXPECT_EQ(prompts.size(), 2);
    EXPECT_FALSE(QFile::exists(destination));
}

} // namespace
} // namespace kelvara::test

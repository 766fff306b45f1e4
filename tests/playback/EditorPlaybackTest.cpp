// The application's preview of an opened project: the real microphone clean-up and sound effects.

#include "PreviewTestSupport.h"

#include "editor/DocumentRestore.h"
#include "model/AppSettings.h"
#include "playback/EditorPlayback.h"
#include "playback/PreviewComposition.h"
#include "project/Project.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kelvara::test {
namespace {

class EditorPlaybackTest : public TempHomeTest {
protected:
    ManualMixer manual = makeManualMixer();
    Project project = Project::forFolder(tempHome.path(QStringLiteral("Kelvara Projects/P.kelvara")));

    void writeProject()
    {
        ASSERT_TRUE(QDir().mkpath(project.folderPath()));
        FixtureMovieSpec spec = recordingSpec(2.0);
        spec.container = QStringLiteral("mov");
        spec.audioTracks = {FixtureTone{440.0}, FixtureTone{880.0, 48000, 1, 0.5, true}};
        ASSERT_TRUE(QFile::copy(fixtureMovie(spec), project.filePath(QString::fromLatin1(kRecordingFileName))));
        QFile document(project.documentPath());
        ASSERT_TRUE(document.open(QIODevice::WriteOnly));
        document.write(R"({"version":2,"name":"P","savedAt":"2025-03-03T13:05:09Z","screenWidth":160,)"
                       R"("screenHeight":120,"duration":2,"cursorEvents":[],)"
                       R"("zoomRegions":[{"startTime":0.5,"zoomInTime":0.8,"zoomOutTime":1.2,"endTime":1.5,"zoomLevel":2,"centerX":0.5,"centerY":0.5}],)"
                       R"("hasSystemAudio":true,"hasMicrophone":true})");
    }
};

TEST_F(EditorPlaybackTest, AnOpenedProjectPlaysWithTheCleanedMicrophoneAndTheSoundEffects)
{
    writeProject();
    auto opened = openProjectForEditing(project, AppSettings(), manual.mixer);
    ASSERT_TRUE(opened) << opened.error().message.toStdString();
    const auto state = opened->state;
    EXPECT_EQ(state->playbackServices(), opened->preview);
    // The recording's first clip arrives once its details are read.
    ASSERT_TRUE(waitUntil([&] { return state->duration() > 0 && opened->preview->isReady(); }, std::chrono::seconds(30)));

    DocumentRestore::set(state->clickSoundEnabled, true);
    // Sound settings reload the players on the next turn of the event loop.
    ASSERT_TRUE(waitUntil([&] { return !state->soundEffectReloadPending(); }));
    EXPECT_TRUE(state->clickSoundPlayer()->loadedKey.has_value());
    EXPECT_FALSE(state->clickSoundPlayer()->poolsByClass.empty());
    // The export hears the zoom sound where the zoom starts and ends.
    DocumentRestore::set(state->zoomSoundEnabled, true);
    const auto events = opened->preview->makeExportConfig(AppSettings()).sfxEvents;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_DOUBLE_EQ(events[0].startTime, 0.5);
    EXPECT_DOUBLE_EQ(events[1].startTime, 1.5);

    // The preview's microphone becomes the cleaned file once the clean-up has run on a worker.
    DocumentRestore::set(state->voiceClarity, true);
    auto playsCleaned = [&] {
        if (state->enhancedMicCache().empty() || !state->composition() || !opened->preview->isReady())
            return false;
        const auto& tracks = state->composition()->composition().audioTracks();
        const QString cleaned = state->enhancedMicCache().begin()->second.toLocalFile();
        return tracks.size() == 2 && !tracks[1].segments.empty() && tracks[1].segments.front().path == cleaned;
    };
    EXPECT_TRUE(waitUntil(playsCleaned, std::chrono::seconds(60)));

    state->teardown();
    drainEvents();
}

} // namespace
} // namespace kelvara::test

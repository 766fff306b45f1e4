// Opening a project folder into a new editor model: what the model takes from the folder, the
// document, the settings and the last-used look, and which of them wins.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "model/AppSettings.h"
#include "platform/system/UserDefaults.h"
#include "project/LastProjectSettings.h"
#include "project/ProjectLoading.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

namespace kelvara {
namespace {

class ProjectLoadingTest : public test::TempHomeTest {
protected:
    Project project = Project::forFolder(tempHome.path(QStringLiteral("Kelvara Projects/P.kelvara")));

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(project.folderPath())); }

    // A document with the required keys, these audio flags, and `extra` keys (which replace a
    // required key of the same name: a key given twice would make the document unreadable).
    void writeDocument(bool systemAudio, bool microphone, const std::string& extra = {})
    {
        Json document = Json::parse(R"({"version":2,"name":"P","savedAt":"2025-03-03T13:05:09Z","screenWidth":2560,)"
                                    R"("screenHeight":1440,"duration":42.5,"cursorEvents":[],"zoomRegions":[]})");
        document["hasSystemAudio"] = systemAudio;
        document["hasMicrophone"] = microphone;
        if (!extra.empty())
            document.update(Json::parse("{" + extra + "}"));
        QFile file(project.documentPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(document.dump()));
    }

    std::shared_ptr<EditorState> open(const AppSettings& settings)
    {
        auto opened = openProjectIntoEditor(project, settings, nullptr);
        EXPECT_TRUE(opened) << opened.error().message.toStdString();
        return opened ? *opened : nullptr;
    }
};

TEST_F(ProjectLoadingTest, TheModelTakesTheRecordingAndTheDocumentsOwnFacts)
{
    const struct {
        bool systemAudio;
        bool microphone;
        std::optional<int> systemIndex;
        std::optional<int> microphoneIndex;
    } cases[] = {
        {true, true, 0, 1},
        {false, true, std::nullopt, 0},
        {true, false, 0, std::nullopt},
        {false, false, std::nullopt, std::nullopt},
    };
    QFile camera(project.filePath(QStringLiteral("webcam2.mov")));
    ASSERT_TRUE(camera.open(QIODevice::WriteOnly));
    camera.close();
    const AppSettings settings;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "system audio " << c.systemAudio << ", microphone " << c.microphone);
        writeDocument(c.systemAudio, c.microphone,
                      R"("keyPressTimestamps":[2.5,0.5,1.5],)"
                      R"("zoomRegions":[{"startTime":1,"zoomInTime":1.5,"zoomOutTime":3,"endTime":3.5,"zoomLevel":3.25,"centerX":0.5,"centerY":0.5}])");
        const auto state = open(settings);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->sourceSystemAudioTrackIndex(), c.systemIndex);
        EXPECT_EQ(state->sourceMicrophoneTrackIndex(), c.microphoneIndex);
        EXPECT_EQ(state->recordingURL(), std::optional(QUrl::fromLocalFile(project.filePath(QStringLiteral("recording.mov")))));
        EXPECT_EQ(state->projectFolder(), std::optional(project.folderURL));
        EXPECT_EQ(state->screenWidth(), 2560);
        EXPECT_EQ(state->screenHeight(), 1440);
        EXPECT_EQ(state->duration(), 42.5);
        ASSERT_EQ(state->keyPressEvents().size(), 3u);
        EXPECT_EQ(state->keyPressEvents()[0].timestamp, 0.5);
        EXPECT_EQ(state->keyPressEvents()[2].timestamp, 2.5);
        EXPECT_EQ(state->keyPressEvents()[1].keyClass, KeyPressClass::normal);
        // Without a zoom record of its own, the document's first zoom sets the level.
        EXPECT_EQ(state->zoomLevel(), 3.25);
        EXPECT_FALSE(state->cameras()[0].url.has_value());
        EXPECT_FALSE(state->cameras()[0].enabled);
        EXPECT_EQ(state->cameras()[1].url, std::optional(QUrl::fromLocalFile(camera.fileName())));
        EXPECT_TRUE(state->cameras()[1].enabled);
        EXPECT_TRUE(state->autoPlayOnReady());
        ASSERT_TRUE(state->autosaveTimer());
        EXPECT_TRUE(state->autosaveTimer()->isActive());
    }

    // Key presses of the newer form are put in time order as well.
    writeDocument(true, true, R"("keyPressEvents":[{"timestamp":2,"keyClass":"space"},{"timestamp":1,"keyClass":"enter"}])");
    const auto state = open(settings);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->keyPressEvents().size(), 2u);
    EXPECT_EQ(state->keyPressEvents()[0].keyClass, KeyPressClass::enter);
    EXPECT_EQ(state->keyPressEvents()[1].keyClass, KeyPressClass::space);
}

TEST_F(ProjectLoadingTest, TheSavedEditWinsOverTheLastUsedLookAndTheSettings)
{
    auto looked = EditorState::create();
    DocumentRestore::set(looked->padding, 0.3);
    looked->setCameraLook(0, &CameraTrack::size, 0.4);
    saveLastProjectSettings(*looked);
    writeDocument(true, false,
                  R"("canvas":{"padding":0.2,"cornerRadius":12,"shadowRadius":20,"shadowOpacity":0.5,"insetPadding":0},)"
                  R"("export":{"format":"MOV","quality":"Original","aspectRatio":"Original"},)"
                  R"("zoom":{"autoZoom":true,"zoomLevel":2,"zoomAnimated":true,"glideEnabled":false,"glideSpeed":0.5})");

    AppSettings settings;
    settings.quickExportFormat = ExportFormat::gif;
    settings.createZoomsAutomatically = false;
    settings.useAutosave = false;
    for (const bool useLastLook : {true, false}) {
        SCOPED_TRACE(useLastLook ? "with the last-used look" : "without the last-used look");
        settings.useLastProjectSettings = useLastLook;
        const auto state = open(settings);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->padding(), 0.2);
        EXPECT_EQ(state->exportFormat(), ExportFormat::mov);
        EXPECT_TRUE(state->autoZoom());
        EXPECT_EQ(state->exportQuality(), ExportQuality::original);
        // What the document leaves out comes from the last-used look only when it is asked for.
        EXPECT_EQ(state->webcamSize(), useLastLook ? 0.4 : CameraTrack{}.size);
        EXPECT_FALSE(state->autosaveTimer());
    }
}

TEST_F(ProjectLoadingTest, AFolderWithoutAUsableDocumentOpensNothing)
{
    const AppSettings settings;
    const auto missing = openProjectIntoEditor(project, settings, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorKind::notFound));

    QFile file(project.documentPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"version":2,"name":"P")");
    file.close();
    const auto damaged = openProjectIntoEditor(project, settings, nullptr);
    ASSERT_FALSE(damaged);
    EXPECT_FALSE(damaged.error().is(ErrorKind::notFound));
    const QStringList kept = QDir(project.folderPath()).entryList({QStringLiteral("project.json.unreadable-*")});
    EXPECT_EQ(kept.size(), 1);
}

} // namespace
} // namespace kelvara

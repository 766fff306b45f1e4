#include "ui/editor/EditorActions.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorPreset.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "editor/PresetManager.h"
#include "model/AppSettings.h"
#include "support/EventLoop.h"
#include "support/Files.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "ui/editor/EditorExport.h"
#include "ui/editor/EditorToolbar.h"

#include "ExportMovies.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::readFile;
using test::waitUntil;
using test::writeFile;

// Answers the group's questions and records what it was asked and shown.
struct Answers {
    bool deleteAnswer = true;
    bool deleteForGoodAnswer = false;
    std::optional<QString> presetName;
    std::vector<bool> gifAnswers;
    std::optional<QString> folder;
    std::vector<QString> asked;
    std::vector<QString> problems;
    std::vector<QString> revealed;
    std::vector<QString> exported;
    std::vector<QString> failures;

    EditorActionPrompts prompts()
    {
        EditorActionPrompts p;
        p.confirmDelete = [this](QWidget*) {
            asked.push_back(QStringLiteral("delete"));
            return deleteAnswer;
        };
        p.confirmDeleteForGood = [this](QWidget*, const QString&) {
            asked.push_back(QStringLiteral("delete for good"));
            return deleteForGoodAnswer;
        };
        p.presetName = [this](QWidget*) {
            asked.push_back(QStringLiteral("preset name"));
            return presetName;
        };
        p.problem = [this](QWidget*, const QString& text, const QString& informative) {
            problems.push_back(text + QStringLiteral(": ") + informative);
        };
        p.reveal = [this](const QString& path) { revealed.push_back(path); };
        p.exported = [this](QWidget*, const QString& path) { exported.push_back(path); };
        p.exportFailed = [this](QWidget*, const QString& text) { failures.push_back(text); };
        p.sheet.gifLength = [this](QWidget*, GifLengthVerdict verdict, double) {
            asked.push_back(verdict == GifLengthVerdict::refuse ? QStringLiteral("gif refused") : QStringLiteral("gif warned"));
            if (gifAnswers.empty())
                return false;
            const bool answer = gifAnswers.front();
            gifAnswers.erase(gifAnswers.begin());
            return answer;
        };
        p.sheet.chooseFolder = [this](QWidget*, const QString&) { return folder; };
        return p;
    }
};

class EditorActionsTest : public test::TempHomeTest {
protected:
    void SetUp() override
    {
        group.setPrompts(answers.prompts());
        group.setPresetManager(&presets);
        group.setSettings(&settings);
        settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    }

    QStringList menuTexts(QMenu* menu) const
    {
        QStringList texts;
        for (auto* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return texts;
    }

    QString presetsFolder() const { return tempHome.path(QStringLiteral("presets")); }
    QString presetsFile() const { return presetsFolder() + QStringLiteral("/UserPresets.json"); }

    // A small recording as the model's one clip.
    void openRecording(double duration)
    {
        test::openAsRecording(*state, test::fixtureMovie(test::smallScreen(duration)), {320, 180}, duration);
        ensureExportEngine(*state);
    }

    std::shared_ptr<EditorState> state = EditorState::create();
    AppSettings settings;
    PresetManager presets{[this] { return presetsFolder(); }};
    Answers answers;
    EditorActionsGroup group{state};
};

TEST_F(EditorActionsTest, PresetsMenuListsSavesAndDeletesByIdentity)
{
    const QStringList builtIns = {QStringLiteral("Default"), QStringLiteral("Presentation"), QStringLiteral("Social Media"),
                                  QStringLiteral("Clean"), QStringLiteral("Device Showcase")};
    const QStringList bare = builtIns + QStringList{QStringLiteral("---"), QStringLiteral("Save Current as Preset...")};
    EXPECT_EQ(menuTexts(group.presetsMenu()), bare);

    // Blank and cancelled names save nothing; two presets may share a name.
    for (const auto& typed : {std::optional<QString>(QStringLiteral("   ")), std::optional<QString>()}) {
        answers.presetName = typed;
        group.saveCurrentAsPreset();
    }
    EXPECT_FALSE(QFileInfo::exists(presetsFile()));
    answers.presetName = QStringLiteral("\n Demo  ");
    group.saveCurrentAsPreset();
    group.saveCurrentAsPreset();
    ASSERT_EQ(presets.userPresets().size(), 2u);
    EXPECT_EQ(presets.userPresets()[0].name, QStringLiteral("Demo"));
    QMenu* menu = group.presetsMenu();
    const QStringList withUsers = builtIns + QStringList{QStringLiteral("---"), QStringLiteral("Demo"), QStringLiteral("Demo"),
                                                         QStringLiteral("---"), QStringLiteral("Save Current as Preset...")};
    EXPECT_EQ(menuTexts(menu), withUsers);

    const QUuid second = presets.userPresets()[1].id;
    menu->actions()[6]->menu()->findChild<QAction*>(QStringLiteral("delete"))->trigger();
    ASSERT_EQ(presets.userPresets().size(), 1u);
    EXPECT_EQ(presets.userPresets()[0].id, second);
    PresetManager reread([this] { return presetsFolder(); });
    EXPECT_EQ(reread.userPresets().size(), 1u) << "the deletion was not written";

    // Applying records no undo step.
    DocumentRestore::set(state->padding, 0.3);
    group.presetsMenu()->actions()[0]->trigger();
    EXPECT_TRUE(state->undoStack().empty());
    EXPECT_NE(state->padding(), 0.3);
    EXPECT_TRUE(answers.problems.empty());
}

TEST_F(EditorActionsTest, CorruptOrUnreadablePresetsFileIsReportedAndNeverOverwritten)
{
    writeFile(presetsFile(), "{not json");
    group.presetsMenu();
    ASSERT_EQ(answers.problems.size(), 1u);
    EXPECT_TRUE(answers.problems[0].contains(QStringLiteral("could not be read"))) << answers.problems[0].toStdString();
    group.presetsMenu();
    EXPECT_EQ(answers.problems.size(), 1u) << "the same problem was reported each time the menu opened";
    answers.presetName = QStringLiteral("New");
    group.saveCurrentAsPreset();
    EXPECT_EQ(readFile(presetsFolder() + QStringLiteral("/UserPresets.legacy.json")), QByteArray("{not json"));

    // A folder in the file's place cannot be set aside: the save is refused and reported.
    PresetManager blocked([this] { return tempHome.path(QStringLiteral("blocked")); });
    ASSERT_TRUE(QDir().mkpath(tempHome.path(QStringLiteral("blocked/UserPresets.json/inside"))));
    group.setPresetManager(&blocked);
    answers.problems.clear();
    group.saveCurrentAsPreset();
    EXPECT_TRUE(QFileInfo(tempHome.path(QStringLiteral("blocked/UserPresets.json/inside"))).isDir());
    ASSERT_FALSE(answers.problems.empty());
    EXPECT_TRUE(answers.problems.back().contains(QStringLiteral("not saved"))) << answers.problems.back().toStdString();
}

TEST_F(EditorActionsTest, DeleteTakesOnlyAProjectFolderToTheTrashAndAsksBeforeDeletingForGood)
{
    QSignalSpy deleted(&group, &EditorActionsGroup::recordingDeleted);
    QSignalSpy closing(&group, &EditorActionsGroup::newRecordingRequested);
    const QString project = tempHome.path(QStringLiteral("Kelvara Projects/A.kelvara"));
    writeFile(project + QStringLiteral("/recording.mov"), "r");
    DocumentRestore::set(state->projectFolder, std::optional<QUrl>(QUrl::fromLocalFile(project)));

    answers.deleteAnswer = false;
    group.deleteRecording();
    EXPECT_TRUE(QFileInfo::exists(project));
    EXPECT_EQ(deleted.count(), 0);

    // Home, the projects folder or a folder without a project's files is never deleted.
    answers.deleteAnswer = true;
    for (const QString& refused : {QDir::homePath(), tempHome.path(QStringLiteral("Kelvara Projects")), tempHome.path(QStringLiteral("Kelvara Projects/Empty.kelvara"))}) {
        QDir().mkpath(refused);
        DocumentRestore::set(state->projectFolder, std::optional<QUrl>(QUrl::fromLocalFile(refused)));
        group.deleteRecording();
        EXPECT_TRUE(QFileInfo(refused).isDir()) << refused.toStdString();
    }
    EXPECT_EQ(answers.problems.size(), 3u);
    EXPECT_EQ(deleted.count(), 0);

    // No trash: asked separately; "no" keeps the folder.
    DocumentRestore::set(state->projectFolder, std::optional<QUrl>(QUrl::fromLocalFile(project)));
    writeFile(tempHome.dataHome() + QStringLiteral("/Trash"), "not a folder");
    group.deleteRecording();
    EXPECT_TRUE(QFileInfo::exists(project + QStringLiteral("/recording.mov")));
    EXPECT_EQ(answers.asked.back(), QStringLiteral("delete for good"));
    EXPECT_EQ(deleted.count(), 0);
    answers.deleteForGoodAnswer = true;
    group.deleteRecording();
    EXPECT_FALSE(QFileInfo::exists(project));
    EXPECT_EQ(deleted.count(), 1);

    // With a trash, the folder goes there.
    QFile::remove(tempHome.dataHome() + QStringLiteral("/Trash"));
    writeFile(project + QStringLiteral("/recording.mov"), "r");
    answers.asked.clear();
    group.deleteRecording();
    EXPECT_FALSE(QFileInfo::exists(project));
    EXPECT_TRUE(QFileInfo::exists(tempHome.dataHome() + QStringLiteral("/Trash/files/A.kelvara/recording.mov")));
    EXPECT_EQ(answers.asked, std::vector<QString>{QStringLiteral("delete")});
    EXPECT_EQ(deleted.count(), 2);
    EXPECT_EQ(closing.count(), 0);
}

TEST_F(EditorActionsTest, ShareCopiesTheAddressAndShowsTheFileInFiles)
{
    const QString movie = tempHome.path(QStringLiteral("clip.mov"));
    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(movie)));
    group.shareMenu()->findChild<QAction*>(QStringLiteral("copyAddress"))->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), movie);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(movie)});
    group.shareMenu()->findChild<QAction*>(QStringLiteral("showInFiles"))->trigger();
    EXPECT_EQ(answers.revealed, std::vector<QString>{movie});
}

TEST_F(EditorActionsTest, SheetChoicesReachTheExportAndTheFinishedMovieIsRevealed)
{
    openRecording(1.0);
    DocumentRestore::set(state->videoPixelSize, QSizeF(320, 180));
    answers.folder = tempHome.path(QStringLiteral("Exports"));
    group.presentExportSheet();
    ExportSheet* sheet = group.exportSheet();
    ASSERT_TRUE(sheet);
    QTest::mouseClick(sheet->formatCard(ExportFormat::mov), Qt::LeftButton);
    sheet->chooseFolder();
    EXPECT_EQ(sheet->displayedFolder(), QStringLiteral("~/Exports"));
    QSignalSpy finished(&group, &EditorActionsGroup::exportFinished);
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);

    EXPECT_EQ(state->exportFormat(), ExportFormat::mov);
    EXPECT_EQ(settings.quickExportFormat(), ExportFormat::mov);
    EXPECT_EQ(settings.lastExportFolder().toLocalFile(), *answers.folder);
    EXPECT_TRUE(group.progressDisplay()->isVisibleTo(&group));
    EXPECT_FALSE(group.exportButton()->isVisibleTo(&group));
    ASSERT_TRUE(finished.wait(120000) || finished.count() == 1);
    EXPECT_FALSE(group.progressDisplay()->isVisibleTo(&group));
    EXPECT_TRUE(group.exportButton()->isVisibleTo(&group));
    ASSERT_EQ(answers.exported.size(), 1u) << (answers.failures.empty() ? "" : answers.failures[0].toStdString());
    const QString written = answers.exported[0];
    EXPECT_EQ(QFileInfo(written).path(), *answers.folder);
    EXPECT_TRUE(written.endsWith(QStringLiteral(".mov")));
    if (test::hasFfprobe()) {
        const QJsonObject probe = test::ffprobe(written);
        ASSERT_FALSE(probe.isEmpty());
        EXPECT_EQ(probe[QStringLiteral("streams")].toArray()[0].toObject()[QStringLiteral("codec_name")].toString(), QStringLiteral("hevc"));
        EXPECT_NEAR(probe[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble(), 1.0, 0.2);
    }
    // The next export opens a new sheet.
    group.presentExportSheet();
    ASSERT_TRUE(group.exportSheet());
    EXPECT_TRUE(group.exportSheet()->isVisible());
}

TEST_F(EditorActionsTest, CancelFromTheProgressDisplayLeavesNoFileAndNoAlert)
{
    openRecording(20.0);
    const QString folder = tempHome.path(QStringLiteral("Exports"));
    QDir().mkpath(folder);
    QSignalSpy finished(&group, &EditorActionsGroup::exportFinished);
    group.startExport(folder);
    ASSERT_TRUE(state->isExporting());
    // Cancel once the job has made progress, so the partial movie exists.
    ASSERT_TRUE(waitUntil([&] { return state->exportProgress() > 0.02 || !state->isExporting(); }, std::chrono::milliseconds(120000)));
    ASSERT_TRUE(state->isExporting()) << "the export ended before it could be cancelled";
    EXPECT_EQ(group.progressDisplay()->progress(), state->exportProgress());
    QTest::mouseClick(group.progressDisplay()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(120000) || finished.count() == 1);
    EXPECT_FALSE(state->isExporting());
    EXPECT_TRUE(group.exportButton()->isVisibleTo(&group));
    EXPECT_TRUE(answers.failures.empty());
    EXPECT_TRUE(answers.exported.empty());
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(EditorActionsTest, GifLongerThanTheLimitsAsksOrRefusesOnTheEditedLength)
{
    PlaybackRuntime::set(state->duration, 70);
    DocumentRestore::set(state->screenWidth, 320);
    DocumentRestore::set(state->screenHeight, 180);
    group.presentExportSheet();
    ExportSheet* sheet = group.exportSheet();
    ASSERT_TRUE(sheet);
    sheet->setFormat(ExportFormat::gif);
    QSignalSpy requested(sheet, &ExportSheet::exportRequested);
    sheet->performExport();
    EXPECT_EQ(answers.asked, std::vector<QString>{QStringLiteral("gif refused")});
    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(state->exportFormat(), ExportFormat::mp4) << "a refused export stored its choices";

    // Cut down to 20 s: a warning, and "Cancel" keeps the sheet open.
    state->addCutRegion(20, 70);
    answers.asked.clear();
    answers.gifAnswers = {false};
    sheet->performExport();
    EXPECT_EQ(answers.asked, std::vector<QString>{QStringLiteral("gif warned")});
    EXPECT_EQ(requested.count(), 0);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->estimateText().contains(QStringLiteral(" 20s ")));
    sheet->reject();
}

TEST(ExportPercentText, WholePercentCutTowardZero)
{
    const std::pair<double, const char*> cases[] = {{0, "0%"}, {0.42, "42%"}, {0.999, "99%"}, {1, "100%"}};
    for (const auto& [progress, text] : cases)
        EXPECT_EQ(exportPercentText(progress), QLatin1String(text));
}

} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

TEST(EditorToolbarActions, TrailingGroupEndsSixteenPixelsBeforeTheEdgeWhateverItShows)
{
    auto state = EditorState::create();
    EditorToolbar toolbar(state);
    toolbar.resize(1200, 44);
    toolbar.show();
    auto* group = toolbar.actionsGroup();
    for (const bool exporting : {false, true, false}) {
        exporting ? void(state->beginExport()) : state->endExport(false);
        ASSERT_TRUE(test::waitUntil([&] { return group->geometry().right() == 1200 - 16 - 1; })) << exporting;
        QWidget* shown = exporting ? static_cast<QWidget*>(group->progressDisplay()) : group->exportButton();
        EXPECT_TRUE(shown->isVisible()) << exporting;
        EXPECT_EQ(group->childAt(group->width() - 5, group->height() / 2)->window(), group->window());
        EXPECT_TRUE(shown->geometry().contains(group->width() - 20, group->height() / 2)) << exporting;
    }
}

} // namespace
} // namespace kelvara

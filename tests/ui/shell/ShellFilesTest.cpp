#include "ui/shell/ShellFiles.h"

#include "editor/PresetManager.h"
#include "platform/system/TemporaryFolder.h"
#include "platform/system/WriterLock.h"
#include "project/Project.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace kelvara {
namespace {

class ShellFilesTest : public test::TempHomeTest {
protected:
    static QString write(const QString& path, const QByteArray& content = "movie", std::optional<qint64> modified = {})
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(content);
        file.flush();   // before the time is set, or the write would set it again
        if (modified) {
            EXPECT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(*modified), QFileDevice::FileModificationTime));
        }
        return path;
    }
    static QString folder(const QString& path, qint64 modified)
    {
        EXPECT_TRUE(QDir().mkpath(path));
        const QByteArray native = QFile::encodeName(path);
        struct timespec times[2] = {{modified, 0}, {modified, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
        return path;
    }
};

TEST_F(ShellFilesTest, recentEntriesAreTheNewestProjectsAndMoviesOfTheProjectsFolder)
{
    const QString projects = tempHome.path("Kelvara Projects");
    QDir().mkpath(projects);
    // Twelve projects and three movies: the ten newest of the fifteen, newest first.
    std::vector<QString> expected;
    for (int i = 0; i < 12; ++i)
        folder(projects + QStringLiteral("/Project %1.kelvara").arg(i, 2, 10, QChar(u'0')), 1700000000 + i * 10);
    write(projects + "/Export.mp4", "movie", 1700000005);
    write(projects + "/Loud.MOV", "movie", 1700000500);   // extensions in capitals count
    write(projects + "/Short.GIF", "gif", 1700000105);
    folder(projects + "/Old.KELVARA", 1600000000);
    // Not listed: hidden, text, plain folders, a movie-named folder.
    write(projects + "/.Hidden.mov", "movie", 1800000000);
    write(projects + "/notes.txt", "text", 1800000000);
    folder(projects + "/Plain folder", 1800000000);
    folder(projects + "/Folder.mov", 1800000000);

    const std::vector<QString> entries = recentEntries(projects);
    std::vector<QString> titles;
    for (const QString& entry : entries)
        titles.push_back(recentEntryTitle(entry));
    EXPECT_EQ(titles, (std::vector<QString>{"Loud", "Project 11", "Short", "Project 10", "Project 09", "Project 08",
                                            "Project 07", "Project 06", "Project 05", "Project 04"}));
    EXPECT_EQ(recentEntries(projects, 1), std::vector<QString>{QDir(projects).filePath("Loud.MOV")});
    EXPECT_TRUE(recentEntries(tempHome.path("missing")).empty());
    EXPECT_TRUE(recentEntries(projects + "/notes.txt").empty());
}

TEST_F(ShellFilesTest, onlyUnfinishedScreenMoviesNoWriterHoldsAreOfferedAndNewestFirst)
{
    const QString temp = *privateTemporaryDirectory();
    const QString older = write(temp + "/Kelvara_1700000010.mov", "movie", 1700000020);
    const QString newer = write(temp + "/Kelvara_1700000030.mov", "movie", 1700000040);
    write(temp + "/Kelvara_webcam_1700000050.mov", "movie", 1700000060);   // a camera movie is no recording by itself
    write(temp + "/Kelvara_1700000070.mov", "movie", 1700000300);          // written during this run
    const auto canonical = [](const QString& path) { return QFileInfo(path).canonicalFilePath(); };

    EXPECT_EQ(newestUnfinishedRecording(1700000200), canonical(newer));

    // An earlier run that is still recording into the newer movie holds its writer lock.
    test::WaitingChild recording([&] {
        static std::optional<WriterLock> held;
        auto lock = WriterLock::take(newer);
        if (!lock)
            return false;
        held = std::move(lock).value();
        return true;
    });
    ASSERT_TRUE(recording.isReady());
    EXPECT_EQ(newestUnfinishedRecording(1700000200), canonical(older));
    EXPECT_FALSE(recoverIntoProject(newer, tempHome.path("Projects")));
    EXPECT_TRUE(QFileInfo::exists(newer)) << "a movie being written is never moved";

    // Once that process is gone its lock goes with it.
    recording.kill();
    EXPECT_EQ(newestUnfinishedRecording(1700000200), canonical(newer));
    EXPECT_EQ(newestUnfinishedRecording(1700000000), std::nullopt);
}

TEST_F(ShellFilesTest, aRecoveredRecordingMovesWithItsCamerasIntoANewProjectFolder)
{
    const QString temp = *privateTemporaryDirectory();
    const QString screen = write(temp + "/Kelvara_1700000010.mov", "screen");
    const QString camera = write(temp + "/Kelvara_webcam_1700000010.mov", "camera");
    const QString otherCamera = write(temp + "/Kelvara_webcam_1700000099.mov", "other");
    const QString projects = tempHome.path("Kelvara Projects");  // made when missing

    const auto recovered = recoverIntoProject(screen, projects);
    ASSERT_TRUE(recovered) << recovered.error().message.toStdString();
    EXPECT_TRUE(recovered->startsWith(projects + "/Recovered Recording "));
    EXPECT_TRUE(recovered->endsWith(".kelvara"));
    const auto content = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_EQ(content(*recovered + "/" + kRecordingFileName), "screen");
    EXPECT_EQ(content(*recovered + "/" + kWebcamFileName), "camera");
    EXPECT_FALSE(QFileInfo::exists(screen));
    EXPECT_FALSE(QFileInfo::exists(camera));
    EXPECT_EQ(content(otherCamera), "other") << "another recording's camera stays";

    // A second recovery in the same second gets a folder of its own; nothing is replaced.
    const auto again = recoverIntoProject(write(temp + "/Kelvara_1700000011.mov", "second"), projects);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *recovered);
    EXPECT_EQ(content(*recovered + "/" + kRecordingFileName), "screen");
    // Only our own unfinished movies are taken.
    EXPECT_FALSE(recoverIntoProject(write(tempHome.path("Kelvara_1700000012.mov")), projects));
}

TEST_F(ShellFilesTest, importingAPresetNeedsOneNamedObjectAndNeverOverwritesAnUnreadablePresetsFile)
{
    const QString presetsFolder = tempHome.path("Presets");
    PresetManager presets([presetsFolder] { return presetsFolder; });
    const struct {
        const char* content;
        bool imported;
    } cases[] = {
        {R"({"name": "Demo"})", true},
        {R"({"name": "Demo", "padding": "wide", "unknown": 1})", true},
        {R"([{"name": "Demo"}])", false},
        {R"({"padding": 0.2})", false},
        {R"({"name": 7})", false},
        {"not json", false},
        {"", false},
    };
    int stored = 0;
    for (const auto& c : cases) {
        const QString file = write(tempHome.path("preset.json"), c.content);
        const auto result = importPresetFile(file, presets);
        EXPECT_EQ(bool(result), c.imported) << c.content;
        if (result) {
            EXPECT_EQ(*result, "Demo");
            ++stored;
        } else {
            EXPECT_TRUE(result.error().message.startsWith("Could not read preset file: ")) << c.content;
        }
    }
    PresetManager reread([presetsFolder] { return presetsFolder; });
    EXPECT_EQ(reread.userPresets().size(), size_t(stored));

    // A presets file that cannot be opened is kept as it is, and the import says it failed.
    const QString presetsFile = presets.userPresetsFileURL();
    QFile::remove(presetsFile);
    ASSERT_TRUE(QDir().mkpath(presetsFile));   // a folder where the file should be: unreadable, not replaceable
    const auto blocked = importPresetFile(write(tempHome.path("preset.json"), R"({"name": "Kept"})"), presets);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(QFileInfo(presetsFile).isDir());
    EXPECT_FALSE(importPresetFile(tempHome.path("missing.json"), presets));
}

} // namespace
} // namespace kelvara

#include "model/AppSettings.h"
#include "project/FileOperations.h"
#include "project/ProjectFolder.h"
#include "support/Files.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

using test::readFile;
using test::writeFile;

using test::TempHomeTest;

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

const QDateTime kMoment(QDate(2025, 3, 3), QTime(14, 5, 9));

class ProjectFolderTest : public TempHomeTest {
protected:
    QString projects() const { return tempHome.path(QStringLiteral("Projects")); }
    QString recording(const QByteArray& bytes = "screen")
    {
        const QString path = tempHome.path(QStringLiteral("tmp/Kelvara_1.mov"));
        writeFile(path, bytes);
        return path;
    }
};

TEST_F(ProjectFolderTest, NameFollowsTheDatePatternWithAsciiDigits)
{
    EXPECT_EQ(projectNameForDate(kMoment), QStringLiteral("Kelvara 2025-03-03 at 14.05.09"));
    const Project project = Project::forFolder(QStringLiteral("/x/Kelvara 2025-03-03 at 14.05.09.kelvara/"));
    EXPECT_EQ(project.name, QStringLiteral("Kelvara 2025-03-03 at 14.05.09"));
    EXPECT_EQ(project.folderPath(), QStringLiteral("/x/Kelvara 2025-03-03 at 14.05.09.kelvara"));
}

TEST_F(ProjectFolderTest, RecordingAloneMovesIntoANewFolderMadeWithItsParents)
{
    const QString source = recording("screen bytes");
    const auto project = createProjectIn(projects() + QStringLiteral("/deeper"), kMoment, QUrl::fromLocalFile(source),
                                         std::nullopt, std::nullopt);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->name, QStringLiteral("Kelvara 2025-03-03 at 14.05.09"));
    EXPECT_EQ(project->folderPath(), projects() + QStringLiteral("/deeper/Kelvara 2025-03-03 at 14.05.09.kelvara"));
    EXPECT_EQ(entries(project->folderPath()), QStringList{QStringLiteral("recording.mov")});
    EXPECT_EQ(readFile(project->filePath(QStringLiteral("recording.mov"))), QByteArray("screen bytes"));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(Project::forFolder(project->folderPath()).name, project->name);
}

TEST_F(ProjectFolderTest, MissingCameraMovieIsSkippedAndTheOtherMovedIn)
{
    const QString cam2 = tempHome.path(QStringLiteral("tmp/cam2.mov"));
    writeFile(cam2, "cam2");
    const auto project = createProjectIn(projects(), kMoment, QUrl::fromLocalFile(recording()),
                                         QUrl::fromLocalFile(tempHome.path(QStringLiteral("tmp/gone.mov"))),
                                         QUrl::fromLocalFile(cam2));
    ASSERT_TRUE(project);
    EXPECT_EQ(entries(project->folderPath()), (QStringList{QStringLiteral("recording.mov"), QStringLiteral("webcam2.mov")}));
}

TEST_F(ProjectFolderTest, MissingRecordingMakesNoProjectAndLeavesNoFolder)
{
    const auto project = createProjectIn(projects(), kMoment,
                                         QUrl::fromLocalFile(tempHome.path(QStringLiteral("tmp/none.mov"))),
                                         std::nullopt, std::nullopt);
    EXPECT_FALSE(project);
    EXPECT_TRUE(entries(projects()).isEmpty());
}

TEST_F(ProjectFolderTest, NameClashGetsASuffixAndNeverTouchesTheExistingProject)
{
    const QString taken = projects() + QStringLiteral("/Kelvara 2025-03-03 at 14.05.09.kelvara");
    writeFile(taken + QStringLiteral("/recording.mov"), "earlier project");
    writeFile(projects() + QStringLiteral("/Kelvara 2025-03-03 at 14.05.09 2.kelvara"), "a plain file");

    const auto project = createProjectIn(projects(), kMoment, QUrl::fromLocalFile(recording("new")), std::nullopt,
                                         std::nullopt);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->name, QStringLiteral("Kelvara 2025-03-03 at 14.05.09 3"));
    EXPECT_EQ(readFile(project->filePath(QStringLiteral("recording.mov"))), QByteArray("new"));
    EXPECT_EQ(readFile(taken + QStringLiteral("/recording.mov")), QByteArray("earlier project"));
    EXPECT_EQ(readFile(projects() + QStringLiteral("/Kelvara 2025-03-03 at 14.05.09 2.kelvara")), QByteArray("a plain file"));
}

TEST_F(ProjectFolderTest, FolderThatCannotBeMadeKeepsTheRecording)
{
    writeFile(projects(), "a file where the projects folder should be");
    const QString source = recording();
    EXPECT_FALSE(createProjectIn(projects(), kMoment, QUrl::fromLocalFile(source), std::nullopt, std::nullopt));
    EXPECT_TRUE(QFileInfo::exists(source));
}

TEST_F(ProjectFolderTest, MoveNeverReplacesAnExistingFile)
{
    const QString source = tempHome.path(QStringLiteral("a.mov"));
    const QString target = tempHome.path(QStringLiteral("b.mov"));
    writeFile(source, "source");
    writeFile(target, "someone else's");
    EXPECT_FALSE(moveFileWithoutReplacing(source, target));
    EXPECT_EQ(readFile(source), QByteArray("source"));
    EXPECT_EQ(readFile(target), QByteArray("someone else's"));
}

TEST_F(ProjectFolderTest, FolderRenameNeverReplacesWhatIsThereAndNeverMovesALink)
{
    const QString source = tempHome.path(QStringLiteral("A.kelvara"));
    writeFile(source + QStringLiteral("/recording.mov"), "ours");
    // rename(2) would silently replace an empty folder; a file or a full folder makes it fail.
    const QString emptyFolder = tempHome.path(QStringLiteral("Empty.kelvara"));
    ASSERT_TRUE(QDir().mkpath(emptyFolder));
    const QString file = tempHome.path(QStringLiteral("File.kelvara"));
    writeFile(file, "someone else's");
    for (const QString& target : {emptyFolder, file}) {
        const Status renamed = renameFolderWithoutReplacing(source, target);
        ASSERT_FALSE(renamed) << target.toStdString();
        EXPECT_TRUE(renamed.error().is(ErrorKind::alreadyExists)) << renamed.error().message.toStdString();
        EXPECT_EQ(readFile(source + QStringLiteral("/recording.mov")), QByteArray("ours"));
    }
    EXPECT_TRUE(QFileInfo(emptyFolder).isDir());
    EXPECT_EQ(readFile(file), QByteArray("someone else's"));

    const QString link = tempHome.path(QStringLiteral("Link.kelvara"));
    ASSERT_TRUE(QFile::link(source, link));
    EXPECT_FALSE(renameFolderWithoutReplacing(link, tempHome.path(QStringLiteral("Moved.kelvara"))));
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    ASSERT_TRUE(renameFolderWithoutReplacing(source, tempHome.path(QStringLiteral("B.kelvara"))));
    EXPECT_EQ(readFile(tempHome.path(QStringLiteral("B.kelvara/recording.mov"))), QByteArray("ours"));
}

TEST_F(ProjectFolderTest, MoveAcrossFileSystemsCopiesVerifiesAndRemoves)
{
    char name[] = "/dev/shm/kelvara-move-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const QByteArray payload(300000, 'x');
    ASSERT_EQ(::write(fd, payload.constData(), static_cast<size_t>(payload.size())), payload.size());
    ::close(fd);
    struct stat a {}, b {};
    ::stat(name, &a);
    ::stat(QFile::encodeName(tempHome.home()).constData(), &b);
    if (a.st_dev == b.st_dev) {
        ::unlink(name);
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    const QString target = tempHome.path(QStringLiteral("moved.mov"));
    ASSERT_TRUE(moveFileWithoutReplacing(QFile::decodeName(name), target));
    EXPECT_EQ(readFile(target), payload);
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(name)));

    // An existing target is never replaced by the copy either.
    std::strcpy(name, "/dev/shm/kelvara-move-XXXXXX");
    const int again = ::mkstemp(name);
    ASSERT_GE(again, 0);
    ::close(again);
    EXPECT_FALSE(moveFileWithoutReplacing(QFile::decodeName(name), target));
    EXPECT_EQ(readFile(target), payload);
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(name)));
    ::unlink(name);
}

TEST_F(ProjectFolderTest, ProjectsFolderSettingFallsBackAndExpandsTilde)
{
    const QString home = QDir::homePath();
    const QString fallback = home + QStringLiteral("/Kelvara Projects");
    EXPECT_EQ(resolvedProjectsDirectory(QString()), fallback);
    EXPECT_EQ(resolvedProjectsDirectory(QStringLiteral("Movies/Projects")), fallback);
    EXPECT_EQ(resolvedProjectsDirectory(QStringLiteral("~")), home);
    EXPECT_EQ(resolvedProjectsDirectory(QStringLiteral("~/Movies/P")), home + QStringLiteral("/Movies/P"));
    EXPECT_EQ(resolvedProjectsDirectory(QStringLiteral("~other/P")), fallback);
    EXPECT_EQ(resolvedProjectsDirectory(QStringLiteral("/srv/p")), QStringLiteral("/srv/p"));

    AppSettings::shared().projectDirectory = QStringLiteral("~/Movies/P");
    const auto project = createProject(QUrl::fromLocalFile(recording()), std::nullopt, std::nullopt);
    ASSERT_TRUE(project);
    EXPECT_TRUE(project->folderPath().startsWith(home + QStringLiteral("/Movies/P/Kelvara ")));
}

TEST_F(ProjectFolderTest, DeleteMovesOnlyRealProjectFoldersToTheTrash)
{
    const QString p = tempHome.path(QStringLiteral("Kelvara Projects/A.kelvara"));
    writeFile(p + QStringLiteral("/recording.mov"), "r");
    const QString noMedia = tempHome.path(QStringLiteral("Kelvara Projects/B.kelvara"));
    QDir().mkpath(noMedia);
    const QString wrongName = tempHome.path(QStringLiteral("Kelvara Projects/C"));
    writeFile(wrongName + QStringLiteral("/project.json"), "{}");
    const QString link = tempHome.path(QStringLiteral("Kelvara Projects/L.kelvara"));
    ASSERT_TRUE(QFile::link(p, link));
    // The projects folder itself, even when its name looks like a project.
    const QString projectsAsProject = tempHome.path(QStringLiteral("Odd.kelvara"));
    writeFile(projectsAsProject + QStringLiteral("/recording.mov"), "r");
    AppSettings::shared().projectDirectory = projectsAsProject;

    for (const QString& refused : {noMedia, wrongName, link, projectsAsProject,
                                   tempHome.path(QStringLiteral("Kelvara Projects/Gone.kelvara"))}) {
        EXPECT_FALSE(deleteProject(QUrl::fromLocalFile(refused))) << refused.toStdString();
        EXPECT_FALSE(deleteProjectPermanently(QUrl::fromLocalFile(refused))) << refused.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(noMedia));
    EXPECT_TRUE(QFileInfo::exists(wrongName + QStringLiteral("/project.json")));
    EXPECT_TRUE(QFileInfo::exists(projectsAsProject + QStringLiteral("/recording.mov")));

    const Status trashed = deleteProject(QUrl::fromLocalFile(p));
    ASSERT_TRUE(trashed) << trashed.error().message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(p));
    EXPECT_TRUE(QFileInfo::exists(tempHome.dataHome() + QStringLiteral("/Trash/files/A.kelvara/recording.mov")));
}

TEST_F(ProjectFolderTest, DeleteRefusesFoldersHoldingHomeOrProjectsAndDocumentsThatAreNotFiles)
{
    const QString outside = tempHome.path(QStringLiteral("outside.json"));
    writeFile(outside, "{}");
    struct Case {
        const char* what;
        QString folder;
        std::function<void(const QString&)> make;
    } cases[] = {
        {"holds the projects folder", tempHome.path(QStringLiteral("Outer.kelvara")),
         [](const QString& f) {
             writeFile(f + QStringLiteral("/project.json"), "{}");
             QDir().mkpath(f + QStringLiteral("/Projects/Mine.kelvara"));
             AppSettings::shared().projectDirectory = f + QStringLiteral("/Projects");
         }},
        {"holds the home folder", tempHome.path(QStringLiteral("Users.kelvara")),
         [](const QString& f) {
             writeFile(f + QStringLiteral("/recording.mov"), "r");
             QDir().mkpath(f + QStringLiteral("/alice"));
             qputenv("HOME", QFile::encodeName(f + QStringLiteral("/alice")));
         }},
        {"a folder named project.json", tempHome.path(QStringLiteral("Kelvara Projects/Dir.kelvara")),
         [](const QString& f) { QDir().mkpath(f + QStringLiteral("/project.json")); }},
        {"a link named project.json", tempHome.path(QStringLiteral("Kelvara Projects/Link.kelvara")),
         [&](const QString& f) {
             QDir().mkpath(f);
             QFile::link(outside, f + QStringLiteral("/project.json"));
         }},
        {"a FIFO beside a recording", tempHome.path(QStringLiteral("Kelvara Projects/Fifo.kelvara")),
         [](const QString& f) {
             writeFile(f + QStringLiteral("/recording.mov"), "r");
             ::mkfifo(QFile::encodeName(f + QStringLiteral("/project.json")).constData(), 0600);
         }},
    };
    const QByteArray home = qgetenv("HOME");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppSettings::shared().projectDirectory = QString();
        qputenv("HOME", home);
        c.make(c.folder);
        const QStringList before = entries(c.folder);
        ASSERT_FALSE(before.isEmpty());
        EXPECT_FALSE(deleteProject(QUrl::fromLocalFile(c.folder)));
        EXPECT_FALSE(deleteProjectPermanently(QUrl::fromLocalFile(c.folder)));
        EXPECT_EQ(entries(c.folder), before);
    }
    qputenv("HOME", home);
    EXPECT_EQ(readFile(outside), QByteArray("{}"));
}

TEST_F(ProjectFolderTest, TrashFailureIsReportedAndNothingIsDeleted)
{
    const QString p = tempHome.path(QStringLiteral("Kelvara Projects/A.kelvara"));
    writeFile(p + QStringLiteral("/project.json"), "{}");
    // A file where the trash folder would go makes the trash unusable.
    writeFile(tempHome.dataHome() + QStringLiteral("/Trash"), "not a folder");
    const Status result = deleteProject(QUrl::fromLocalFile(p));
    EXPECT_FALSE(result);
    EXPECT_TRUE(QFileInfo::exists(p + QStringLiteral("/project.json")));

    EXPECT_TRUE(deleteProjectPermanently(QUrl::fromLocalFile(p)));
    EXPECT_FALSE(QFileInfo::exists(p));
}

TEST(DropLeadingCharacters, CountsUserPerceivedCharacters)
{
    const QString eAcute = QStringLiteral("e\u0301"); // e + combining acute: one character
    struct Case {
        qsizetype n;
        QString text;
        QString expected;
    } cases[] = {
        {0, QStringLiteral("abc"), QStringLiteral("abc")},
        {3, QStringLiteral("abc"), QString()},
        {7, QStringLiteral("abc"), QString()},
        {1, QStringLiteral("abc"), QStringLiteral("bc")},
        {2, QStringLiteral("/") + eAcute + QStringLiteral("/x"), QStringLiteral("/x")},
        {1, QStringLiteral("\U0001F600z"), QStringLiteral("z")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dropLeadingCharacters(c.n, c.text), c.expected) << c.text.toStdString() << " " << c.n;
}

} // namespace
} // namespace kelvara

#include "recording/RecordingFiles.h"

#include "platform/system/TemporaryFolder.h"
#include "platform/system/WriterLock.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

class RecordingFilesTest : public test::TempHomeTest {
protected:
    QString temporaryFolder() { return *privateTemporaryDirectory(); }

    static QString write(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write("movie");
        return path;
    }
};

TEST_F(RecordingFilesTest, onlyOurOwnMovieNamesCount)
{
    const std::pair<const char*, bool> cases[] = {
        {"Kelvara_1700000000.mov", true},        {"Kelvara_webcam_1700000000.mov", true},
        {"Kelvara_webcam2_1700000000.mov", true}, {"Kelvara_1700000000_3f9a2c41b07e.mov", true},
        {"kelvara_1.mov", false},                 {"Kelvara-1.mov", false},
        {"Kelvara_notes.txt", false},             {"Kelvara_.mov", false},
        {"Kelvara_1.mov.part", false},            {"Kelvara_1/../x.mov", false},
        {"recording.mov", false},                 {"Kelvara_sfx_1.caf", false},
    };
    for (const auto& [name, own] : cases)
        EXPECT_EQ(isOwnRecordingFileName(QString::fromLatin1(name)), own) << name;
}

TEST_F(RecordingFilesTest, screenTakesAreSetAsideWithTheirCameras)
{
    struct Case {
        QStringList leftOver;
        QStringList rest;
    };
    const Case cases[] = {
        {{}, {}},
        {{"/t/Kelvara_1.mov", "/t/Kelvara_webcam_1.mov", "/t/Kelvara_webcam2_1.mov"}, {}},
        {{"/t/Kelvara_webcam_2.mov", "/t/Kelvara_1.mov", "/t/Kelvara_webcam2_3_ab.mov"},
         {"/t/Kelvara_webcam_2.mov", "/t/Kelvara_webcam2_3_ab.mov"}},
        {{"/t/Kelvara_4_ab.mov", "/t/Kelvara_webcam_4_ab.mov", "/t/Kelvara_webcam_4.mov"}, {"/t/Kelvara_webcam_4.mov"}},
    };
    for (const Case& c : cases) {
        const std::vector<QString> rest = withoutScreenTakes({c.leftOver.begin(), c.leftOver.end()});
        EXPECT_EQ(QStringList(rest.begin(), rest.end()), c.rest) << c.leftOver.join(u' ').toStdString();
    }
}

TEST_F(RecordingFilesTest, cleanUpDeletesOnlyOurMoviesDirectlyInTheTemporaryFolderAndNeverThroughLinks)
{
    const QString temp = temporaryFolder();
    const QString projectFolder = tempHome.path("Projects/Take.kelvara");
    QDir().mkpath(projectFolder);
    const QString projectMovie = write(projectFolder + "/recording.mov");
    // A project movie under one of our names, outside the temporary folder.
    const QString namedLikeOurs = write(projectFolder + "/Kelvara_1700000001.mov");
    const QString ours = write(temp + "/Kelvara_1700000002.mov");
    const QString kept = write(temp + "/Kelvara_webcam_1700000003.mov");
    const QString otherCase = write(temp + "/kelvara_1.mov");
    const QString otherSeparator = write(temp + "/Kelvara-1.mov");
    QDir(temp).mkpath("sub");
    const QString below = write(temp + "/sub/Kelvara_1700000004.mov");
    const QString link = temp + "/Kelvara_1700000005.mov";
    ASSERT_TRUE(QFile::link(projectMovie, link));
    // A link to the temporary folder makes no other path count as inside it.
    const QString linkedFolder = tempHome.path("linked");
    ASSERT_TRUE(QFile::link(projectFolder, linkedFolder));

    EXPECT_FALSE(removeOwnTemporaryRecording(projectMovie));
    EXPECT_FALSE(removeOwnTemporaryRecording(namedLikeOurs));
    EXPECT_FALSE(removeOwnTemporaryRecording(linkedFolder + "/Kelvara_1700000001.mov"));
    EXPECT_FALSE(removeOwnTemporaryRecording(link));
    EXPECT_TRUE(removeOwnTemporaryRecording(temp + "/../tmp/" + QFileInfo(ours).fileName()));
    EXPECT_FALSE(QFileInfo::exists(ours));

    write(ours);
    EXPECT_EQ(sweepOwnTemporaryRecordings({kept}), 1);
    EXPECT_FALSE(QFileInfo::exists(ours));
    for (const QString& path : {projectMovie, namedLikeOurs, kept, otherCase, otherSeparator, below})
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST_F(RecordingFilesTest, leftOverMoviesAreOurPlainFilesWrittenBeforeAMoment)
{
    const QString temp = temporaryFolder();
    const auto writtenAt = [](const QString& path, qint64 secondsSinceEpoch) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch), QFileDevice::FileModificationTime));
        return path;
    };
    const QString older = writtenAt(write(temp + "/Kelvara_1700000020.mov"), 1700000100);
    const QString oldest = writtenAt(write(temp + "/Kelvara_webcam_1700000020.mov"), 1700000050);
    writtenAt(write(temp + "/Kelvara_1700000030.mov"), 1700000300);  // written after the moment
    writtenAt(write(temp + "/kelvara_1.mov"), 1700000050);
    QDir(temp).mkpath("Kelvara_1700000040.mov");
    QDir(temp).mkpath("sub");
    writtenAt(write(temp + "/sub/Kelvara_1700000041.mov"), 1700000050);
    const QString outside = writtenAt(write(tempHome.path("Kelvara_1700000042.mov")), 1700000050);
    ASSERT_TRUE(QFile::link(outside, temp + "/Kelvara_1700000043.mov"));

    const auto canonical = [](const QString& path) { return QFileInfo(path).canonicalFilePath(); };
    EXPECT_EQ(leftOverTemporaryRecordings(1700000200), (std::vector<QString>{canonical(oldest), canonical(older)}));
    EXPECT_EQ(leftOverTemporaryRecordings(1700000200, 1), std::vector<QString>{canonical(oldest)});
    EXPECT_TRUE(leftOverTemporaryRecordings(1700000000).empty());
}

TEST_F(RecordingFilesTest, aMovieStillBeingWrittenIsNotLeftOverUntilItsWriterDies)
{
    const QString temp = temporaryFolder();
    const QString movie = write(temp + "/Kelvara_1700000060.mov");
    {
        QFile file(movie);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000100), QFileDevice::FileModificationTime));
    }
    const auto canonical = QFileInfo(movie).canonicalFilePath();

    // A recording of another process (an earlier run still going) holds its writer lock.
    test::WaitingChild writer([&] {
        static std::optional<WriterLock> held;
        auto lock = WriterLock::take(movie);
        if (!lock)
            return false;
        held = std::move(lock).value();
        return true;
    });
    ASSERT_TRUE(writer.isReady());
    EXPECT_TRUE(isBeingWritten(movie));
    EXPECT_TRUE(leftOverTemporaryRecordings(1700000200).empty());

    // A recording of this process holds it the same way.
    writer.kill();
    {
        auto own = WriterLock::take(movie);
        ASSERT_TRUE(own);
        EXPECT_TRUE(leftOverTemporaryRecordings(1700000200).empty());
    }
    // Killed writers leave no lock behind: the movie is offered for recovery.
    EXPECT_FALSE(isBeingWritten(movie));
    EXPECT_EQ(leftOverTemporaryRecordings(1700000200), std::vector<QString>{canonical});
}

TEST_F(RecordingFilesTest, recoveredMoviesMoveIntoAFolderOfTheirOwn)
{
    const QString temp = temporaryFolder();
    const QString screen = write(temp + "/Kelvara_1700000010.mov");
    const QString missing = temp + "/Kelvara_webcam_1700000010.mov";
    const RecoveredMovies recovered = recoverMovies({screen, missing});
    EXPECT_TRUE(recovered.folder.startsWith(tempHome.dataHome()));
    ASSERT_EQ(recovered.paths.size(), 2u);
    EXPECT_EQ(recovered.paths[0], recovered.folder + "/Kelvara_1700000010.mov");
    EXPECT_TRUE(QFileInfo::exists(recovered.paths[0]));
    EXPECT_FALSE(QFileInfo::exists(screen));
    EXPECT_EQ(recovered.paths[1], missing);
    EXPECT_FALSE(recovered.allMoved);
    EXPECT_TRUE(recoveredMoviesMessage(recovered).contains(recovered.paths[0]));
    // A second recovery in the same second gets a folder of its own.
    const RecoveredMovies again = recoverMovies({write(temp + "/Kelvara_1700000011.mov")});
    EXPECT_TRUE(again.allMoved);
    EXPECT_NE(again.folder, recovered.folder);
}

} // namespace
} // namespace kelvara

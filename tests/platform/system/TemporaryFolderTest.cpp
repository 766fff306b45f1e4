#include "platform/system/TemporaryFolder.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvara;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

class TemporaryFolderTest : public test::TempHomeTest {};

TEST_F(TemporaryFolderTest, folderIsPrivateAndUnderTheCache)
{
    const auto folder = privateTemporaryDirectory();
    ASSERT_TRUE(folder) << folder.error().message.toStdString();
    EXPECT_EQ(*folder, tempHome.cacheHome() + QStringLiteral("/kelvara/tmp"));
    EXPECT_EQ(modeOf(*folder), 0700u);

    // A folder that was opened up is made private again.
    chmod(QFile::encodeName(*folder).constData(), 0777);
    ASSERT_TRUE(privateTemporaryDirectory());
    EXPECT_EQ(modeOf(*folder), 0700u);
}

TEST_F(TemporaryFolderTest, aSymlinkInPlaceOfTheFolderIsRefused)
{
    QDir().mkpath(tempHome.cacheHome() + QStringLiteral("/kelvara"));
    QDir().mkpath(tempHome.path(QStringLiteral("elsewhere")));
    ASSERT_TRUE(QFile::link(tempHome.path(QStringLiteral("elsewhere")), tempHome.cacheHome() + QStringLiteral("/kelvara/tmp")));
    EXPECT_FALSE(privateTemporaryDirectory());
}

TEST_F(TemporaryFolderTest, filesAreCreatedExclusively)
{
    const auto first = createExclusiveTemporaryFile(QStringLiteral("Kelvara_1.mov"));
    ASSERT_TRUE(first);
    EXPECT_EQ(modeOf(*first), 0600u);
    EXPECT_FALSE(createExclusiveTemporaryFile(QStringLiteral("Kelvara_1.mov")));
    for (const char* bad : {"../escape", "a/b", "", ".", ".."})
        EXPECT_FALSE(createExclusiveTemporaryFile(QString::fromLatin1(bad))) << bad;

    // Numbered names: the first free one, never an existing file.
    {
        QFile taken(*first);
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write("recorded");
    }
    const auto second = createNumberedTemporaryFile(QStringLiteral("Kelvara_1.mov"));
    const auto third = createNumberedTemporaryFile(QStringLiteral("Kelvara_1.mov"));
    ASSERT_TRUE(second && third);
    EXPECT_EQ(QFileInfo(*second).fileName(), QStringLiteral("Kelvara_1-2.mov"));
    EXPECT_EQ(QFileInfo(*third).fileName(), QStringLiteral("Kelvara_1-3.mov"));
    EXPECT_EQ(QFileInfo(*first).size(), 8);
    EXPECT_FALSE(createNumberedTemporaryFile(QStringLiteral("../Kelvara_1.mov")));

    const auto unique = createUniqueTemporaryFile(QStringLiteral("kelvara-mic-enhanced-"), QStringLiteral(".caf"));
    ASSERT_TRUE(unique);
    EXPECT_TRUE(QFileInfo(*unique).fileName().startsWith(QStringLiteral("kelvara-mic-enhanced-")));
}

TEST_F(TemporaryFolderTest, removalNeverFollowsSymlinks)
{
    const QString victim = tempHome.path(QStringLiteral("precious"));
    QDir().mkpath(victim);
    QFile keep(victim + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();

    const QString folder = *privateTemporaryDirectory() + QStringLiteral("/export-intermediate");
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::link(victim, folder + QStringLiteral("/link-to-dir")));
    ASSERT_TRUE(QFile::link(victim + QStringLiteral("/keep.txt"), folder + QStringLiteral("/link-to-file")));

    EXPECT_TRUE(removeWithoutFollowing(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(victim + QStringLiteral("/keep.txt")));
}

TEST_F(TemporaryFolderTest, failuresKeepTheirKindAndTheSystemsReason)
{
    const QString kelvaraCache = tempHome.cacheHome() + QStringLiteral("/kelvara");
    ASSERT_TRUE(QDir().mkpath(kelvaraCache));

    // A plain file where the folder belongs.
    {
        QFile blocker(kelvaraCache + QStringLiteral("/tmp"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const auto blocked = createUniqueTemporaryFile(QStringLiteral("kelvara-mic-enhanced-"), QStringLiteral(".caf"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ErrorKind::unsupported);
    EXPECT_TRUE(blocked.error().message.contains(QStringLiteral("is not a folder"))) << blocked.error().message.toStdString();
    ASSERT_TRUE(QFile::remove(kelvaraCache + QStringLiteral("/tmp")));

    // A taken name is told from other failures by its kind alone.
    ASSERT_TRUE(createExclusiveTemporaryFile(QStringLiteral("taken.mov")));
    const auto taken = createExclusiveTemporaryFile(QStringLiteral("taken.mov"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, ErrorKind::alreadyExists);
    ASSERT_TRUE(removeWithoutFollowing(kelvaraCache + QStringLiteral("/tmp")));

    // A cache folder the user may not write to.
    test::UnprivilegedTempHome home;
    const QString closedCache = home.cacheHome() + QStringLiteral("/kelvara");
    ASSERT_TRUE(QDir().mkpath(closedCache));
    ASSERT_TRUE(QFile::setPermissions(closedCache, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    test::giveToUnprivilegedUser(home.home());
    test::runAsUnprivilegedUser([] {
        const auto refused = createUniqueTemporaryFile(QStringLiteral("kelvara-mic-enhanced-"), QStringLiteral(".caf"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::permissionDenied);
        EXPECT_TRUE(refused.error().message.contains(qt_error_string(EACCES))) << refused.error().message.toStdString();
    });
}

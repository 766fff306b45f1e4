#include "platform/system/TemporaryFolder.h"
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

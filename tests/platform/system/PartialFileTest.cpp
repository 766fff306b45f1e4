#include "platform/system/AtomicFile.h"
#include "platform/system/PartialFile.h"
#include "platform/system/UserDefaults.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace kelvara;

namespace {

QStringList partialFilesIn(const QString& folder)
{
    QStringList found;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (isPartialFileName(name))
            found << name;
    return found;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class PartialFileTest : public test::TempHomeTest {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder)); }
    const QString folder = tempHome.path(QStringLiteral("out"));
};

TEST_F(PartialFileTest, aWriterKilledMidWriteLeavesAFileTheNextWriteRemoves)
{
    const QString settings = folder + QStringLiteral("/defaults.json");
    // Filled in the child only: there it keeps the file open and locked until the kill.
    std::optional<PartialFile> childsFile;
    test::WaitingChild writer([&] {
        auto made = PartialFile::create(settings);
        if (!made || ::write(made->descriptor(), "{\"half", 6) != 6)
            return false;
        childsFile = std::move(made).value();
        return true;
    });
    ASSERT_TRUE(writer.isReady());
    ASSERT_EQ(partialFilesIn(folder).size(), 1);

    // While the writer lives its file stays, whoever else writes into the folder.
    ASSERT_TRUE(writeFileAtomically(folder + QStringLiteral("/notes.txt"), "first"));
    EXPECT_EQ(partialFilesIn(folder).size(), 1);

    writer.kill();
    EXPECT_EQ(partialFilesIn(folder).size(), 1) << "nothing cleans up until the folder is written";
    UserDefaults defaults(settings);
    ASSERT_TRUE(defaults.setBool(QStringLiteral("written"), true));
    EXPECT_TRUE(partialFilesIn(folder).isEmpty());
    EXPECT_EQ(contents(folder + QStringLiteral("/notes.txt")), "first");
}

TEST_F(PartialFileTest, onlyStaleFilesOfOursAreRemoved)
{
    const QString outside = tempHome.path(QStringLiteral("precious.txt"));
    ASSERT_TRUE(writeFile(outside, "precious"));
    const QString live = folder + QStringLiteral("/live.mov");
    auto held = PartialFile::create(live);
    ASSERT_TRUE(held);

    struct Entry {
        const char* name;
        enum { file, link, folder, fifo, otherUsersFile } type;
        bool removed;
    };
    std::vector<Entry> entries = {
        {".movie.mp4.kelvara.partial-0123456789abcdef", Entry::file, true},
        {".kelvara.partial-0123456789abcdef", Entry::file, false},
        {"movie.mp4.kelvara.partial-0123456789abcdef", Entry::file, false},
        {".movie.mp4.kelvara.partial-0123456789ABCDEF", Entry::file, false},
        {".movie.mp4.kelvara.partial-0123456789abcde", Entry::file, false},
        {".movie.partial-01234567.mp4", Entry::file, false},
        {".project.json.kelvara.partial-00000000000000aa", Entry::link, false},
        {".project.json.kelvara.partial-00000000000000bb", Entry::folder, false},
        {".project.json.kelvara.partial-00000000000000cc", Entry::fifo, false},
    };
    if (::geteuid() == 0)
        entries.push_back({".project.json.kelvara.partial-00000000000000dd", Entry::otherUsersFile, false});
    for (const Entry& entry : entries) {
        const QString path = folder + u'/' + QString::fromLatin1(entry.name);
        const QByteArray encoded = QFile::encodeName(path);
        switch (entry.type) {
        case Entry::file:
            ASSERT_TRUE(writeFile(path, "left behind"));
            break;
        case Entry::otherUsersFile:
            ASSERT_TRUE(writeFile(path, "left behind"));
            test::giveToUnprivilegedUser(path);
            break;
        case Entry::link:
            ASSERT_TRUE(QFile::link(outside, path));
            break;
        case Entry::folder:
            ASSERT_TRUE(QDir().mkpath(path));
            break;
        case Entry::fifo:
            ASSERT_EQ(::mkfifo(encoded.constData(), 0600), 0);
            break;
        }
    }

    EXPECT_EQ(removeStalePartialFiles(folder), 1);
    for (const Entry& entry : entries) {
        struct stat st {};
        const bool present = ::lstat(QFile::encodeName(folder + u'/' + QString::fromLatin1(entry.name)).constData(), &st) == 0;
        EXPECT_EQ(present, !entry.removed) << entry.name;
    }
    EXPECT_TRUE(QFileInfo::exists(held->path())) << "a file being written stays";
    EXPECT_EQ(contents(outside), "precious");

    ASSERT_EQ(::write(held->descriptor(), "done", 4), 4);
    ASSERT_TRUE(held->commit());
    EXPECT_EQ(contents(live), "done");
}

TEST_F(PartialFileTest, writingReplacesALinkAtTheTargetAndNeverItsTarget)
{
    const QString outside = tempHome.path(QStringLiteral("precious.txt"));
    ASSERT_TRUE(writeFile(outside, "precious"));
    const QString target = folder + QStringLiteral("/defaults.json");
    ASSERT_TRUE(QFile::link(outside, target));

    ASSERT_TRUE(writeFileAtomically(target, "{}", kOwnerReadWrite));
    EXPECT_EQ(contents(outside), "precious");
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(contents(target), "{}");
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(partialFilesIn(folder).isEmpty());
}

TEST_F(PartialFileTest, aFailedWriteKeepsTheTargetAndItsReason)
{
    // A folder stands where the file should go: the rename is refused.
    const QString target = folder + QStringLiteral("/project.json");
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inside")));

    const Status written = writeFileAtomically(target, "{}");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().kind, ErrorKind::failed);
    EXPECT_TRUE(written.error().message.contains(target)) << written.error().message.toStdString();
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/inside")).isDir());
    EXPECT_TRUE(partialFilesIn(folder).isEmpty());

    // A partial file dropped unfinished goes with it.
    {
        auto dropped = PartialFile::create(folder + QStringLiteral("/other.json"));
        ASSERT_TRUE(dropped);
        EXPECT_EQ(partialFilesIn(folder).size(), 1);
    }
    EXPECT_TRUE(partialFilesIn(folder).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/other.json")));
}

TEST_F(PartialFileTest, longTargetNamesGiveNamesThatFit)
{
    // 240 bytes of two-byte characters: the partial name must be shortened on a character boundary.
    const QString target = folder + u'/' + QString(120, QChar(0x00e9));
    auto made = PartialFile::create(target);
    ASSERT_TRUE(made) << made.error().message.toStdString();
    const QString name = QFileInfo(made->path()).fileName();
    EXPECT_TRUE(isPartialFileName(name));
    EXPECT_LE(QFile::encodeName(name).size(), 255);
    EXPECT_EQ(QFile::decodeName(QFile::encodeName(name)), name) << "cut inside a character";
    ASSERT_TRUE(made->commit());
    EXPECT_TRUE(QFileInfo::exists(target));
}

TEST_F(PartialFileTest, concurrentWritersInOneFolderKeepTheirFiles)
{
    // Every write cleans the folder while the others are writing into it.
    constexpr int writers = 4;
    constexpr int rounds = 40;
    std::vector<int> failures(writers, 0);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            const QString target = folder + QStringLiteral("/file-%1.json").arg(w);
            for (int round = 0; round < rounds; ++round)
                if (!writeFileAtomically(target, QByteArray::number(round)))
                    ++failures[size_t(w)];
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int w = 0; w < writers; ++w) {
        EXPECT_EQ(failures[size_t(w)], 0) << "writer " << w;
        EXPECT_EQ(contents(folder + QStringLiteral("/file-%1.json").arg(w)), QByteArray::number(rounds - 1));
    }
    EXPECT_TRUE(partialFilesIn(folder).isEmpty());
}

} // namespace

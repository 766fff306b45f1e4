#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "project/ProjectSaving.h"
#include "support/Files.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kelvara {
namespace {

using test::readFile;
using test::writeFile;

class ProjectDocumentWriteTest : public test::TempHomeTest {};

TEST_F(ProjectDocumentWriteTest, WriteThatFailsPartWayKeepsThePreviousFile)
{
    const QString folder = tempHome.path(QStringLiteral("Kelvara Projects/P.kelvara"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/project.json");
    auto state = EditorState::create();
    ASSERT_TRUE(writeProjectDocument(makeProjectSnapshot(QStringLiteral("P"), *state), target));
    const QByteArray before = readFile(target);
    ASSERT_GT(before.size(), 1024);

    // A file-size limit makes the write fail after its first bytes, as a full disk would.
    DocumentRestore::set(state->padding, 0.25);
    const ProjectSnapshot snapshot = makeProjectSnapshot(QStringLiteral("P"), *state);
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status written = writeProjectDocument(snapshot, target);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(target), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("project.json")})
        << "no temporary file is left behind";
}

TEST_F(ProjectDocumentWriteTest, SaveReplacesALinkOrSpecialFileItselfAndLeavesWhatItPointsToAlone)
{
    const QString folder = tempHome.path(QStringLiteral("Kelvara Projects/P.kelvara"));
    const QString target = folder + QStringLiteral("/project.json");
    const QString secret = tempHome.path(QStringLiteral("id_rsa"));
    const QString fifo = tempHome.path(QStringLiteral("fifo"));
    const QString device = tempHome.path(QStringLiteral("device"));
    const QString dangling = tempHome.path(QStringLiteral("not-there"));
    const bool root = ::geteuid() == 0;

    struct Case {
        const char* name;
        std::function<void()> make;
    };
    std::vector<Case> cases = {
        {"link to a file", [&] { QFile::link(secret, target); }},
        {"link to a FIFO", [&] { QFile::link(fifo, target); }},
        {"dangling link", [&] { QFile::link(dangling, target); }},
        {"FIFO", [&] { ::mkfifo(QFile::encodeName(target).constData(), 0600); }},
    };
    // Device nodes can only be made as root, which is how CI runs.
    if (root) {
        cases.push_back({"link to a device", [&] { QFile::link(device, target); }});
        cases.push_back({"device", [&] {
                             ::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0600, ::makedev(1, 3));
                         }});
    }
    auto state = EditorState::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(tempHome.path(QStringLiteral("Kelvara Projects"))).removeRecursively();
        for (const QString& path : {secret, fifo, device, dangling})
            ::unlink(QFile::encodeName(path).constData());
        ASSERT_TRUE(QDir().mkpath(folder));
        {
            QFile file(secret);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("PRIVATE");
        }
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (root) {
            ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
        }
        c.make();

        const Status written = writeProjectDocument(makeProjectSnapshot(QStringLiteral("P"), *state), target);
        ASSERT_TRUE(written) << written.error().message.toStdString();
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_TRUE(readFile(target).startsWith("{\"version\":2,"));
        EXPECT_EQ(readFile(secret), QByteArray("PRIVATE"));
        ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_FALSE(QFileInfo::exists(dangling));
        if (root) {
            ASSERT_EQ(::lstat(QFile::encodeName(device).constData(), &info), 0);
            EXPECT_TRUE(S_ISCHR(info.st_mode));
            EXPECT_EQ(info.st_rdev, ::makedev(1, 3));
        }
        EXPECT_EQ(QDir(tempHome.home()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(),
                  root ? 4 : 3)
            << "nothing was made beside the project";
    }

    // A folder in the document's place is refused, not removed.
    QDir().remove(target);
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inside")));
    EXPECT_FALSE(writeProjectDocument(makeProjectSnapshot(QStringLiteral("P"), *state), target));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/inside")));
}

} // namespace
} // namespace kelvara

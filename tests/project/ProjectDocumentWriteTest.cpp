#include "editor/EditorState.h"
#include "project/ProjectSaving.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

namespace kelvara {
namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
    state->padding = 0.25;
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

} // namespace
} // namespace kelvara

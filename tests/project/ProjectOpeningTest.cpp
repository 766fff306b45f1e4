#include "editor/EditorState.h"
#include "project/ProjectOpening.h"
#include "project/ProjectSaving.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KELVARA_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARA_HAS_ASAN 1
#endif
#endif

#ifdef KELVARA_HAS_ASAN
// The sanitizer runtime's allocation hooks (its header is not installed with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace kelvara {
namespace {

using test::readFile;
using test::writeFile;

#ifdef KELVARA_HAS_ASAN
std::atomic<std::size_t> largestAllocation{0};

void noteAllocation(const volatile void*, std::size_t size)
{
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void noteFree(const volatile void*) {}
#endif

const QByteArray kSecret("-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n");

class ProjectOpeningTest : public test::TempHomeTest {};

TEST_F(ProjectOpeningTest, SmallDocumentIsReadWithoutReservingRoomForTheLargest)
{
#ifndef KELVARA_HAS_ASAN
    GTEST_SKIP() << "allocation sizes are watched through the address sanitizer";
#else
    const Project project = Project::forFolder(tempHome.path(QStringLiteral("Kelvara Projects/P.kelvara")));
    ASSERT_TRUE(QDir().mkpath(project.folderPath()));
    auto state = EditorState::create();
    ASSERT_TRUE(writeProjectDocument(makeProjectSnapshot(project.name, *state), project.documentPath()));

    static const bool watching = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree) != 0;
    ASSERT_TRUE(watching);
    largestAllocation = 0;
    const OpenedProjectDocument opened = openProjectDocument(project);
    const std::size_t largest = largestAllocation.load();

    EXPECT_TRUE(opened.snapshot);
    // A few kilobytes of document; a strict memory limit must not fail the open.
    EXPECT_LT(largest, std::size_t(16) << 20);
#endif
}

TEST_F(ProjectOpeningTest, DocumentThatCannotBeReadIsMovedAsideBeforeAnySave)
{
    test::UnprivilegedTempHome home;
    const Project project = Project::forFolder(home.path(QStringLiteral("Kelvara Projects/P.kelvara")));
    ASSERT_TRUE(QDir().mkpath(project.folderPath()));
    // A sound document: only its permissions keep it from being read.
    ASSERT_TRUE(writeProjectDocument(makeProjectSnapshot(project.name, *EditorState::create()), project.documentPath()));
    QByteArray original;
    {
        QFile file(project.documentPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        original = file.readAll();
    }
    ASSERT_TRUE(QFile::setPermissions(project.documentPath(), QFileDevice::Permissions()));
    test::giveToUnprivilegedUser(home.home());

    test::runAsUnprivilegedUser([&] {
        const OpenedProjectDocument opened = openProjectDocument(project);
        EXPECT_FALSE(opened.snapshot);
        ASSERT_TRUE(opened.problem);
        ASSERT_TRUE(opened.setAsidePath);
        EXPECT_FALSE(QFileInfo::exists(project.documentPath()));

        // The next save writes a new document; the old one is still there, unchanged.
        auto state = EditorState::create();
        ASSERT_TRUE(writeProjectDocument(makeProjectSnapshot(project.name, *state), project.documentPath()));
        ASSERT_TRUE(QFile::setPermissions(*opened.setAsidePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QFile kept(*opened.setAsidePath);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), original);
    });
}


TEST_F(ProjectOpeningTest, LinkOrSpecialFileInTheDocumentsPlaceIsNeverReadOrEchoed)
{
    const Project project = Project::forFolder(tempHome.path(QStringLiteral("Kelvara Projects/P.kelvara")));
    ASSERT_TRUE(QDir().mkpath(project.folderPath()));
    const QString secret = tempHome.path(QStringLiteral(".ssh/id_rsa"));
    QDir().mkpath(QFileInfo(secret).path());
    writeFile(secret, kSecret);
    const QString fifo = tempHome.path(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const std::function<void(const QString&)> makers[] = {
        [&](const QString& at) { ASSERT_TRUE(QFile::link(secret, at)); },
        [&](const QString& at) { ASSERT_TRUE(QFile::link(fifo, at)); },
        [&](const QString& at) { ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0); },
        [&](const QString& at) { ASSERT_TRUE(QDir().mkpath(at)); },
        [&](const QString& at) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), at)); },
    };
    for (std::size_t i = 0; i < std::size(makers); ++i) {
        SCOPED_TRACE(i);
        QDir(project.folderPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(project.folderPath()));
        makers[i](project.documentPath());

        const OpenedProjectDocument opened = openProjectDocument(project);
        EXPECT_FALSE(opened.snapshot);
        ASSERT_TRUE(opened.problem);
        EXPECT_TRUE(opened.problem->is(ErrorKind::unsupported)) << opened.problem->message.toStdString();
        EXPECT_FALSE(opened.problem->message.contains(QStringLiteral("PRIVATE")));
        EXPECT_FALSE(opened.setAsidePath) << "nothing of ours to copy";
        EXPECT_EQ(readFile(secret), kSecret);
    }
}

TEST_F(ProjectOpeningTest, DocumentsBeyondTheBoundsAreCopiedAsideAndReportedWithoutTheirBytes)
{
    const Project project = Project::forFolder(tempHome.path(QStringLiteral("Kelvara Projects/P.kelvara")));
    const struct Case {
        QByteArray bytes;
        ErrorKind kind;
    } cases[] = {
        {QByteArray(20 << 20, '['), ErrorKind::tooLarge},
        {"{\"version\":2,\"name\":\"a\",\"name\":\"b\"}", ErrorKind::unreadable},
        {"\"" + kSecret, ErrorKind::unreadable}, // the library's own message would quote it
    };
    for (const Case& c : cases) {
        QDir(project.folderPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(project.folderPath()));
        writeFile(project.documentPath(), c.bytes);

        const OpenedProjectDocument opened = openProjectDocument(project);
        EXPECT_FALSE(opened.snapshot);
        ASSERT_TRUE(opened.problem);
        EXPECT_EQ(opened.problem->kind, c.kind) << opened.problem->message.toStdString();
        EXPECT_FALSE(opened.problem->message.contains(QStringLiteral("PRIVATE")));
        ASSERT_TRUE(opened.setAsidePath);
        EXPECT_EQ(readFile(*opened.setAsidePath), c.bytes);
    }
}

} // namespace
} // namespace kelvara

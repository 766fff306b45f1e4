#include "editor/EditorState.h"
#include "project/ProjectOpening.h"
#include "project/ProjectSaving.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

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

} // namespace
} // namespace kelvara

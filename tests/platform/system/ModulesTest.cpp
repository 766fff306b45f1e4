#include "platform/system/Modules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara {
namespace {

TEST(ModuleFolder, BuildTreeProgramsUseTheBuildsFolderAndInstalledOnesTheirRelativeOne)
{
    struct Case {
        const char* executable;
        const char* buildRoot;
        const char* expected;
    };
    const Case cases[] = {
        // A program and a test of the build tree.
        {"/src/kelvara/build/src/app/kelvara", "/src/kelvara/build", "/src/kelvara/build/modules"},
        {"/src/kelvara/build/tests/privacy/privacy_tests", "/src/kelvara/build/", "/src/kelvara/build/modules"},
        // Installed by `make install` or the package: beside the program, wherever that is.
        {"/usr/bin/kelvara", "/src/kelvara/build", "/usr/lib/x86_64-linux-gnu/kelvara"},
        {"/opt/stage/usr/local/bin/kelvara", "/src/kelvara/build", "/opt/stage/usr/local/lib/x86_64-linux-gnu/kelvara"},
        // A folder that only begins like the build tree is not in it.
        {"/src/kelvara/build-old/src/app/kelvara", "/src/kelvara/build", "/src/kelvara/build-old/src/lib/x86_64-linux-gnu/kelvara"},
        // No build tree on this machine.
        {"/usr/bin/kelvara", "", "/usr/lib/x86_64-linux-gnu/kelvara"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(moduleFolderFor(QString::fromUtf8(c.executable), QString::fromUtf8(c.buildRoot),
                                  QStringLiteral("/src/kelvara/build/modules"), QStringLiteral("../lib/x86_64-linux-gnu/kelvara")),
                  QString::fromUtf8(c.expected));
    }
}

class ModuleLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        setModuleFolderForTesting(folder.path());
    }
    void TearDown() override { setModuleFolderForTesting({}); }

    QTemporaryDir folder;
};

TEST_F(ModuleLoading, AMissingModuleIsNotFoundAndNamesTheFeature)
{
    auto entry = moduleEntry(QStringLiteral("Text recognition"), "ocr", "kelvara_create_recognition_engine");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().kind, ErrorKind::notFound);
    EXPECT_TRUE(entry.error().message.startsWith(QStringLiteral("Text recognition is not available")));
    EXPECT_TRUE(entry.error().message.contains(folder.path() + QStringLiteral("/kelvara-ocr.so")));
}

TEST_F(ModuleLoading, ADamagedModuleOrOneWithoutItsEntryFailsWithoutLoadingAnything)
{
    // Not a shared object at all: a cut-off copy.
    QFile damaged(folder.filePath(QStringLiteral("kelvara-damaged.so")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("\x7f" "ELF cut off");
    damaged.close();
    auto fromDamaged = moduleEntry(QStringLiteral("Damaged"), "damaged", "entry");
    ASSERT_FALSE(fromDamaged);
    EXPECT_EQ(fromDamaged.error().kind, ErrorKind::failed);

    // A folder where the module should be.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("kelvara-folder.so")));
    auto fromFolder = moduleEntry(QStringLiteral("Folder"), "folder", "entry");
    ASSERT_FALSE(fromFolder);
    EXPECT_EQ(fromFolder.error().kind, ErrorKind::failed);

    // A real shared object that lacks the entry.
    ASSERT_TRUE(QFile::link(QStringLiteral("/lib/x86_64-linux-gnu/libm.so.6"), folder.filePath(QStringLiteral("kelvara-maths.so"))));
    auto missingEntry = moduleEntry(QStringLiteral("Maths"), "maths", "kelvara_no_such_entry");
    ASSERT_FALSE(missingEntry);
    EXPECT_EQ(missingEntry.error().kind, ErrorKind::failed);
    EXPECT_TRUE(missingEntry.error().message.contains(QStringLiteral("kelvara_no_such_entry")));
    auto cosine = moduleFunction<double(double)>(QStringLiteral("Maths"), "maths", "cos");
    ASSERT_TRUE(cosine) << cosine.error().message.toStdString();
    EXPECT_DOUBLE_EQ((*cosine)(0.0), 1.0);
}

} // namespace
} // namespace kelvara

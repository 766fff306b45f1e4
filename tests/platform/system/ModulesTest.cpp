#include "platform/system/Modules.h"
#include "platform/system/ModuleInterface.h"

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

    // A real shared object that is no module of ours: it names no interface, so even a function
    // it has is not handed out.
    ASSERT_TRUE(QFile::link(QStringLiteral("/lib/x86_64-linux-gnu/libm.so.6"), folder.filePath(QStringLiteral("kelvara-maths.so"))));
    auto cosine = moduleFunction<double(double)>(QStringLiteral("Maths"), "maths", "cos");
    ASSERT_FALSE(cosine);
    EXPECT_EQ(cosine.error().kind, ErrorKind::failed);
    EXPECT_TRUE(cosine.error().message.contains(QStringLiteral("kelvara_module_interface"))) << cosine.error().message.toStdString();
}

// A module is called only by the program it was built with: one built against other headers may
// read the program's calls differently (a call's arguments, a structure's fields), as a program left
// from before a change to them would with the module built after it. Such a module, or a shared
// object that is no module of ours, is refused before its entry is handed out.
TEST_F(ModuleLoading, AModuleOfAnotherBuildIsRefusedAndNamedSo)
{
    setModuleFolderForTesting({});
    const QString built = moduleFolder() + QStringLiteral("/kelvara-heif.so");
    setModuleFolderForTesting(folder.path());
    QFile module(built);
    ASSERT_TRUE(module.open(QIODevice::ReadOnly)) << built.toStdString();
    const QByteArray bytes = module.read(64 << 20);
    const auto copy = [&](const char* name, const QByteArray& content) {
        QFile file(folder.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    };
    ASSERT_NO_FATAL_FAILURE(copy("kelvara-same.so", bytes));
    auto same = moduleEntry(QStringLiteral("HEIF"), "same", "kelvara_heif_decoder");
    EXPECT_TRUE(same) << same.error().message.toStdString();
    auto missingEntry = moduleEntry(QStringLiteral("HEIF"), "same", "kelvara_no_such_entry");
    ASSERT_FALSE(missingEntry);
    EXPECT_EQ(missingEntry.error().kind, ErrorKind::failed);
    EXPECT_TRUE(missingEntry.error().message.contains(QStringLiteral("kelvara_no_such_entry")));

    // The same module as another build leaves it: its interface named otherwise.
    const QByteArray interface(KELVARA_MODULE_INTERFACE);
    const qsizetype at = bytes.indexOf(interface);
    ASSERT_GE(at, 0) << "the module names the interface it was built against";
    QByteArray other = bytes;
    other[at] = other[at] == 'a' ? 'b' : 'a';
    ASSERT_NO_FATAL_FAILURE(copy("kelvara-other.so", other));
    auto fromOther = moduleEntry(QStringLiteral("Reading HEIF pictures"), "other", "kelvara_heif_decoder");
    ASSERT_FALSE(fromOther);
    EXPECT_EQ(fromOther.error().kind, ErrorKind::failed);
    EXPECT_TRUE(fromOther.error().message.startsWith(QStringLiteral("Reading HEIF pictures is not available")));
    EXPECT_TRUE(fromOther.error().message.contains(QStringLiteral("another build"))) << fromOther.error().message.toStdString();
}

} // namespace
} // namespace kelvara

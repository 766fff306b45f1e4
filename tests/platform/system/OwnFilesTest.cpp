#include "platform/system/OwnFiles.h"
#include "support/Files.h"
#include "support/TempHome.h"
#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kelvara;
using test::readFile;
using test::writeFile;

namespace {

const QByteArray kSecret("-----BEGIN PRIVATE KEY----- do not show");

class OwnFilesTest : public test::TempHomeTest {
protected:
    QString path(const char* name) const { return tempHome.path(QString::fromLatin1(name)); }
};

TEST_F(OwnFilesTest, onlyARegularFileWithinTheLimitIsRead)
{
    writeFile(path("plain.json"), "{\"a\":1}");
    writeFile(path("secret"), kSecret);
    ASSERT_TRUE(QFile::link(path("secret"), path("link.json")));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling.json")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.json")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(path("folder.json")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path("device-link.json")));

    struct Case {
        QString path;
        std::optional<ErrorKind> kind; // nothing: read
    } cases[] = {
        {path("plain.json"), std::nullopt},
        {path("secret"), ErrorKind::tooLarge}, // above the 16 bytes of this table
        {path("missing.json"), ErrorKind::notFound},
        {path("link.json"), ErrorKind::unsupported},
        {path("dangling.json"), ErrorKind::unsupported},
        {path("fifo.json"), ErrorKind::unsupported}, // refused without waiting for a writer
        {path("folder.json"), ErrorKind::unsupported},
        {path("device-link.json"), ErrorKind::unsupported},
        {QStringLiteral("/dev/zero"), ErrorKind::unsupported},
    };
    for (const Case& c : cases) {
        const Result<QByteArray> read = readOwnFile(c.path, 16);
        if (!c.kind) {
            ASSERT_TRUE(read) << c.path.toStdString() << ": " << read.error().message.toStdString();
            EXPECT_EQ(*read, QByteArray("{\"a\":1}"));
            continue;
        }
        ASSERT_FALSE(read) << c.path.toStdString();
        EXPECT_EQ(read.error().kind, *c.kind) << c.path.toStdString() << ": " << read.error().message.toStdString();
        EXPECT_FALSE(read.error().message.contains(QStringLiteral("PRIVATE")));
    }
    EXPECT_TRUE(readOwnFile(path("plain.json"), 7)) << "a file exactly at the limit is read";
}

TEST(OwnFiles, aFileTheUserMayNotReadIsReportedAsSuch)
{
    test::UnprivilegedTempHome home;
    const QString locked = home.path(QStringLiteral("locked.json"));
    writeFile(locked, kSecret);
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    test::giveToUnprivilegedUser(home.home());
    test::runAsUnprivilegedUser([&] {
        const Result<QByteArray> read = readOwnFile(locked, 1 << 20);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, ErrorKind::permissionDenied);
        EXPECT_FALSE(read.error().message.contains(QStringLiteral("PRIVATE")));
    });
}

} // namespace

#include "app/SingleInstance.h"

#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kelvara {
namespace {

TEST(SingleInstance, MessagesCarryOneAbsolutePath)
{
    struct Case {
        QByteArray message;
        std::optional<QString> path;
    };
    const QString unicode = QStringLiteral("/home/a/Vidéos/Démo.kelvara");
    const Case cases[] = {
        {instanceMessage(QStringLiteral("/tmp/a.kelvara")), QStringLiteral("/tmp/a.kelvara")},
        {instanceMessage(unicode), unicode},
        {instanceMessage(QString()), QString()},
        {QByteArrayLiteral("kelvara-open\nrelative/path\n"), std::nullopt},
        {QByteArrayLiteral("kelvara-open\n/a\n/b\n"), std::nullopt},
        {QByteArrayLiteral("something else\n/a\n"), std::nullopt},
        {QByteArrayLiteral("kelvara-open\n/a"), std::nullopt},
        {QByteArray("kelvara-open\n/a\0b\n", 18), std::nullopt},
        {QByteArrayLiteral("kelvara-open\n/\xff\xfe\n"), std::nullopt},
        {QByteArray("kelvara-open\n/") + QByteArray(70000, 'a') + '\n', std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathFromInstanceMessage(c.message), c.path) << c.message.left(40).toStdString();
}

class SingleInstanceTest : public test::TempHomeTest {};

TEST_F(SingleInstanceTest, ALaterStartHandsItsPathToTheRunningInstance)
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tempHome.path(QStringLiteral("run"))));
    QDir().mkpath(tempHome.path(QStringLiteral("run")));
    const auto socket = instanceSocketPath();
    ASSERT_TRUE(socket) << socket.error().message.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(*socket).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A socket file left by an instance that is gone is replaced.
    {
        QFile stale(*socket);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance first;
    ASSERT_TRUE(first.listen(*socket));
    SingleInstance second;
    const Status again = second.listen(*socket);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(ErrorKind::alreadyExists));

    QSignalSpy received(&first, &SingleInstance::pathReceived);
    std::atomic<bool> delivered{false};
    std::thread sender([&] { delivered = sendToRunningInstance(*socket, instanceMessage(QStringLiteral("/x/Demo.kelvara"))); });
    ASSERT_TRUE(test::waitUntil([&] { return received.count() == 1; }));
    sender.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(received.front().front().toString(), QStringLiteral("/x/Demo.kelvara"));
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST_F(SingleInstanceTest, ARuntimeFolderOpenToOthersIsRefused)
{
    const QString run = tempHome.path(QStringLiteral("run"));
    QDir().mkpath(run + QStringLiteral("/kelvara"));
    ::chmod(QFile::encodeName(run + QStringLiteral("/kelvara")).constData(), 0777);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
    const auto socket = instanceSocketPath();
    EXPECT_FALSE(socket);
    qunsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace kelvara

// Revealing a file: the file manager's ShowItems call on the session bus, else the folder opened.
// Runs on a private bus of its own, so no real file manager is ever asked.

#include "platform/system/Workspace.h"
#include "support/EventLoop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace kelvara {
namespace {

// The file manager's side of the call: notes what it was asked, then answers or fails.
class FakeFileManager : public QDBusVirtualObject {
public:
    bool fail = false;
    std::optional<QVariantList> arguments;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1") || message.member() != QLatin1String("ShowItems"))
            return false;
        arguments = message.arguments();
        connection.send(fail ? message.createErrorReply(QDBusError::Failed, QStringLiteral("refused")) : message.createReply());
        return true;
    }
};

class WorkspaceTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QProcess daemon;
    QString address;
    std::vector<QUrl> opened;
    std::optional<bool> shown;

    void SetUp() override
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        ASSERT_FALSE(program.isEmpty()) << "dbus-daemon is not installed (scripts/install-deps.sh)";
        const QString config = folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                  "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                  "</busconfig>")
                       .arg(folder.path())
                       .toUtf8());
        file.close();
        daemon.start(program, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted());
        while (!daemon.canReadLine())
            ASSERT_TRUE(daemon.waitForReadyRead(10'000)) << daemon.readAllStandardError().toStdString();
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("workspace-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("workspace-file-manager"));
        daemon.kill();
        daemon.waitForFinished();
    }

    QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(address, name); }

    void reveal(const QString& path, const QDBusConnection& bus)
    {
        revealInFileManager(
            path, bus, [this](const QUrl& url) { opened.push_back(url); return true; },
            [this](bool wasShown) { shown = wasShown; });
        ASSERT_TRUE(test::waitUntil([this] { return shown.has_value(); }));
    }
};

TEST_F(WorkspaceTest, TheFileManagerShowsTheFileByItsEncodedAddress)
{
    FakeFileManager manager;
    QDBusConnection service = connect(QStringLiteral("workspace-file-manager"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    const QString path = folder.filePath(QStringLiteral("My Film #1 é.mp4"));
    reveal(path, connect(QStringLiteral("workspace-client")));
    EXPECT_EQ(shown, std::optional<bool>(true));
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(manager.arguments);
    ASSERT_EQ(manager.arguments->size(), 2);
    const QStringList uris = manager.arguments->at(0).toStringList();
    ASSERT_EQ(uris.size(), 1);
    EXPECT_EQ(uris.front(), QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(folder.path(), "/"))
                                + QStringLiteral("/My%20Film%20%231%20%C3%A9.mp4"));
    EXPECT_EQ(QUrl(uris.front()).toLocalFile(), path);
    EXPECT_EQ(manager.arguments->at(1).toString(), QString());
}

TEST_F(WorkspaceTest, WithoutAFileManagerTheFolderOpens)
{
    const QString path = folder.filePath(QStringLiteral("sub/clip.mp4"));
    const QUrl expected = QUrl::fromLocalFile(folder.filePath(QStringLiteral("sub")));

    // No one owns the file manager's name on the bus; one that refuses; no bus at all.
    reveal(path, connect(QStringLiteral("workspace-client")));
    EXPECT_EQ(shown, std::optional<bool>(false));

    FakeFileManager refusing;
    refusing.fail = true;
    QDBusConnection service = connect(QStringLiteral("workspace-file-manager"));
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &refusing));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    shown.reset();
    reveal(path, connect(QStringLiteral("workspace-client")));
    EXPECT_EQ(shown, std::optional<bool>(false));
    EXPECT_TRUE(refusing.arguments.has_value());

    shown.reset();
    reveal(path, QDBusConnection(QStringLiteral("workspace-nowhere")));
    EXPECT_EQ(shown, std::optional<bool>(false));

    EXPECT_EQ(opened, (std::vector<QUrl>{expected, expected, expected}));
}

} // namespace
} // namespace kelvara

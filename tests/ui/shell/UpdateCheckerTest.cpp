#include "ui/shell/UpdateChecker.h"

#include "support/EventLoop.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// Answers every request on the loopback address with `body`.
class FeedServer : public QObject {
public:
    explicit FeedServer(QByteArray body) : m_body(std::move(body))
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/latest.json").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    QByteArray m_body;
};

UpdateCheckResult check(const QUrl& feed, const QString& current)
{
    UpdateChecker checker(feed, current);
    QSignalSpy finished(&checker, &UpdateChecker::finished);
    checker.checkForUpdates();
    EXPECT_FALSE(checker.canCheckForUpdates() && finished.isEmpty()) << "a running check blocks a second one";
    if (finished.isEmpty()) {
        EXPECT_TRUE(finished.wait(20000));
    }
    EXPECT_TRUE(checker.canCheckForUpdates());
    return finished.isEmpty() ? UpdateCheckResult{} : finished.front().front().value<UpdateCheckResult>();
}

TEST(UpdateCheckerTest, aLoopbackFeedIsFetchedCheckedAndCompared)
{
    using K = UpdateCheckResult::Kind;
    const struct {
        const char* name;
        QByteArray body;
        K kind;
    } cases[] = {
        {"newer", R"({"version": "0.2.0", "url": "https://kelvara.co/changelog"})", K::newer},
        {"same", R"({"version": "0.1"})", K::upToDate},
        {"older", R"({"version": "0.0.9"})", K::upToDate},
        {"not json", "<html>gateway</html>", K::failed},
        {"no version", R"({"url": "https://kelvara.co"})", K::failed},
        {"odd version", R"({"version": "1.0; rm -rf"})", K::failed},
        {"plain http notes", R"({"version": "9.0", "url": "http://kelvara.co"})", K::failed},
        {"oversized", QByteArray(R"({"version": "9.0", "pad": ")") + QByteArray(kReleaseFeedLimit, 'x') + R"("})", K::failed},
    };
    for (const auto& c : cases) {
        FeedServer server(c.body);
        const UpdateCheckResult result = check(server.url(), QStringLiteral("0.1.0"));
        EXPECT_EQ(result.kind, c.kind) << c.name << ": " << result.problem.toStdString();
        if (c.kind == K::newer) {
            EXPECT_EQ(result.feed, (ReleaseFeed{"0.2.0", QUrl("https://kelvara.co/changelog")}));
        }
    }
}

TEST(UpdateCheckerTest, onlyHttpsLeavesTheMachine)
{
    const UpdateCheckResult result = check(QUrl(QStringLiteral("http://example.invalid/latest.json")), QStringLiteral("0.1.0"));
    EXPECT_EQ(result.kind, UpdateCheckResult::Kind::failed);
    EXPECT_EQ(result.problem, "The release feed is not an https address.");
}

TEST(UpdateCheckerTest, versionsCompareNumberByNumber)
{
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.10", "1.9", 1}, {"1.0", "1", 0}, {"1.0.0.1", "1", 1}, {"0.9.9", "1.0", -1}, {"2", "10", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

} // namespace
} // namespace kelvara

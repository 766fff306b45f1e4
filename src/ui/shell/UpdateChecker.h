#pragma once

// Checks a release feed over HTTPS when the user asks or allows it, and says whether a newer
// version is out. Installing is the package manager's job; the check only tells. The feed is a
// small JSON object: {"version": "1.4.2", "url": "https://…"}. Main thread.

#include "core/Result.h"

#include <QObject>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace kelvara {

struct ReleaseFeed {
    QString version;
    QUrl notes;
    bool operator==(const ReleaseFeed&) const = default;
};

// What a feed may be; a longer answer is cut off and refused.
inline constexpr qint64 kReleaseFeedLimit = 64 * 1024;

// Checks the feed's content: a JSON object whose "version" is 1 to 4 dot-separated numbers and
// whose "url", when present, is an https address.
Result<ReleaseFeed> parseReleaseFeed(const QByteArray& bytes);
// <0, 0, >0 as `a` is older than, the same as or newer than `b` (missing parts count as 0).
int compareVersions(const QString& a, const QString& b);

struct UpdateCheckResult {
    enum class Kind { newer, upToDate, failed };
    Kind kind = Kind::failed;
    ReleaseFeed feed;   // newer, upToDate
    QString problem;    // failed
};

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    // `feed` must be https; plain http is taken only from the loopback address (a local test server).
    UpdateChecker(QUrl feed, QString currentVersion, QObject* parent = nullptr);
    ~UpdateChecker() override;

    static QUrl standardFeed();
    // The version of this build.
    static QString runningVersion();

    // False while a check runs.
    bool canCheckForUpdates() const { return m_reply == nullptr; }
    void checkForUpdates();

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void finished(const kelvara::UpdateCheckResult& result);

private:
    void finish(UpdateCheckResult result);

    QUrl m_feed;
    QString m_currentVersion;
    QNetworkAccessManager* m_network;
    QNetworkReply* m_reply = nullptr;
};

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::UpdateCheckResult)

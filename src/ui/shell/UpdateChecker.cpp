#include "ui/shell/UpdateChecker.h"

#include "core/JsonCoding.h"
#include "ui/shell/ShellLinks.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace kelvara {

namespace {

constexpr int kTransferTimeoutMs = 20000;

bool isLoopback(const QUrl& url)
{
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

} // namespace

Result<ReleaseFeed> parseReleaseFeed(const QByteArray& bytes)
{
    if (bytes.size() > kReleaseFeedLimit)
        return Error(ErrorKind::tooLarge, UpdateChecker::tr("The release feed is larger than it may be."));
    const auto json = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())), JsonLimits{std::size_t(kReleaseFeedLimit), 8});
    if (!json)
        return Error(ErrorKind::unreadable, UpdateChecker::tr("The release feed could not be read: %1").arg(json.error().message));
    if (!json->is_object())
        return Error(ErrorKind::unreadable, UpdateChecker::tr("The release feed is not an object."));
    const auto version = json->find("version");
    if (version == json->end() || !version->is_string())
        return Error(ErrorKind::unreadable, UpdateChecker::tr("The release feed names no version."));
    ReleaseFeed feed;
    feed.version = QString::fromStdString(version->get<std::string>());
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,6}(\\.[0-9]{1,6}){0,3}$"));
    if (!pattern.match(feed.version).hasMatch())
        return Error(ErrorKind::unreadable, UpdateChecker::tr("The release feed's version is not a version number."));
    if (const auto url = json->find("url"); url != json->end()) {
        if (!url->is_string())
            return Error(ErrorKind::unreadable, UpdateChecker::tr("The release feed's address is not text."));
        feed.notes = QUrl(QString::fromStdString(url->get<std::string>()), QUrl::StrictMode);
        if (!feed.notes.isValid() || feed.notes.scheme() != QLatin1String("https"))
            return Error(ErrorKind::unreadable, UpdateChecker::tr("The release feed's address is not an https address."));
    }
    return feed;
}

int compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qlonglong l = i < left.size() ? left[i].toLongLong() : 0;
        const qlonglong r = i < right.size() ? right[i].toLongLong() : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

UpdateChecker::UpdateChecker(QUrl feed, QString currentVersion, QObject* parent)
    : QObject(parent), m_feed(std::move(feed)), m_currentVersion(std::move(currentVersion)),
      m_network(new QNetworkAccessManager(this))
{
}

UpdateChecker::~UpdateChecker()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

QUrl UpdateChecker::standardFeed()
{
    return webPage(QStringLiteral("/releases/latest.json"));
}

QString UpdateChecker::runningVersion()
{
    return QStringLiteral(KELVARA_VERSION_TEXT);
}

void UpdateChecker::checkForUpdates()
{
    if (m_reply)
        return;
    const bool secure = m_feed.scheme() == QLatin1String("https");
    if (!secure && !(m_feed.scheme() == QLatin1String("http") && isLoopback(m_feed)))
        return finish({UpdateCheckResult::Kind::failed, {}, UpdateChecker::tr("The release feed is not an https address.")});

    QNetworkRequest request(m_feed);
    // Never from https down to http on a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Kelvara/") + m_currentVersion);
    m_reply = m_network->get(request);
    emit canCheckForUpdatesChanged(false);
    m_reply->setReadBufferSize(kReleaseFeedLimit + 1);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (received > kReleaseFeedLimit || total > kReleaseFeedLimit) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
            m_reply = nullptr;
            finish({UpdateCheckResult::Kind::failed, {}, UpdateChecker::tr("The release feed is larger than it may be.")});
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, [this, secure] {
        QNetworkReply* reply = std::exchange(m_reply, nullptr);
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            return finish({UpdateCheckResult::Kind::failed, {}, UpdateChecker::tr("The release feed could not be fetched: %1").arg(reply->errorString())});
        // A redirect may not leave https.
        if (secure && reply->url().scheme() != QLatin1String("https"))
            return finish({UpdateCheckResult::Kind::failed, {}, UpdateChecker::tr("The release feed left https.")});
        const auto feed = parseReleaseFeed(reply->read(kReleaseFeedLimit + 1));
        if (!feed)
            return finish({UpdateCheckResult::Kind::failed, {}, feed.error().message});
        const bool newer = compareVersions(feed->version, m_currentVersion) > 0;
        finish({newer ? UpdateCheckResult::Kind::newer : UpdateCheckResult::Kind::upToDate, *feed, {}});
    });
}

void UpdateChecker::finish(UpdateCheckResult result)
{
    emit canCheckForUpdatesChanged(true);
    emit finished(result);
}

} // namespace kelvara

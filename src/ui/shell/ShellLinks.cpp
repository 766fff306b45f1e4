#include "ui/shell/ShellLinks.h"

#include <QByteArray>

namespace kelvara {

QUrl webPage(const QString& path)
{
    return QUrl(QStringLiteral("https://kelvara.co") + path);
}

QString supportMailRecipient()
{
    return QStringLiteral("support@kelvara.co");
}

QString percentEncodeComponent(const QString& text)
{
    // QByteArray's encoding leaves exactly ALPHA, DIGIT and "-._~" as they are.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

QUrl mailLink(const QString& recipient, const QString& subject, const QString& body)
{
    const QString text = QStringLiteral("mailto:") + recipient + QStringLiteral("?subject=") + percentEncodeComponent(subject)
                         + QStringLiteral("&body=") + percentEncodeComponent(body);
    // StrictMode keeps the encoding exactly as written.
    return QUrl(text, QUrl::StrictMode);
}

QString abbreviateHomePath(const QString& path, const QString& home)
{
    QString root = home;
    while (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    if (root.isEmpty() || root == QStringLiteral("/"))
        return path;
    if (path == root)
        return QStringLiteral("~");
    if (path.startsWith(root + u'/'))
        return u'~' + path.mid(root.size());
    return path;
}

} // namespace kelvara

#pragma once

// The product's web pages and mail links.

#include <QString>
#include <QUrl>

namespace kelvara {

// The web site's address followed by `path` ("/help", "/changelog"; empty for the site itself).
QUrl webPage(const QString& path = {});
// The address support mail goes to.
QString supportMailRecipient();

// `text` as UTF-8 with every byte outside the unreserved characters of RFC 3986 (letters, digits,
// "-", ".", "_", "~") written as %XX: safe in any part of a mailto link.
QString percentEncodeComponent(const QString& text);

// "mailto:<recipient>?subject=<subject>&body=<body>", subject and body encoded as above.
QUrl mailLink(const QString& recipient, const QString& subject, const QString& body);

// `path` for display with the home folder shown as "~", only where it is the whole leading part of
// the path ("/home/ann/x" → "~/x"; "/home/anna/x" and "/srv/home/ann" stay as they are).
QString abbreviateHomePath(const QString& path, const QString& home);

} // namespace kelvara

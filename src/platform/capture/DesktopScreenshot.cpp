#include "platform/capture/DesktopScreenshot.h"

#include "platform/capture/PortalRequest.h"
#include "platform/media/StillImage.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace kelvara {

namespace {

// A whole desktop of several large monitors fits; a picture beyond is no screenshot of ours.
constexpr int kMaximumSide = 16384;

QString unavailableText(const QString& reason)
{
    return QStringLiteral("The desktop gave no picture of the screen (%1).").arg(reason);
}

} // namespace

Result<QImage> takeDesktopScreenshot(std::chrono::milliseconds timeout)
{
    const QVariantMap options{{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}};
    auto answer = callPortalRequest(QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"),
                                    {QString(), options}, timeout, &unavailableText);
    if (!answer)
        return answer.error();
    if (answer->code == 1)
        return Error(ErrorKind::cancelled, unavailableText(QStringLiteral("it was declined")));
    if (answer->code != 0)
        return Error(ErrorKind::failed, unavailableText(QStringLiteral("it could not take one")));
    const QUrl uri(answer->results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        return Error(ErrorKind::unsupported, unavailableText(QStringLiteral("it gave no file")));
    const QString path = uri.toLocalFile();
    auto picture = readStillImage(path, kMaximumSide);
    // The file was made for this request alone; never a link or anything but a plain file.
    const QFileInfo file(path);
    if (file.isFile() && !file.isSymLink())
        QFile::remove(path);
    if (!picture)
        return Error(picture.error().kind, unavailableText(picture.error().message));
    return picture;
}

} // namespace kelvara

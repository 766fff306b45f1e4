#include "editor/MediaFileCheck.h"

#include "core/MainThread.h"
#include "editor/MediaFileReading.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/StillImage.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace kelvara {

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("MediaFileCheck", source);
}

QString nameOf(const QUrl& url)
{
    const QString name = url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.toDisplayString();
    return name.isEmpty() ? url.toDisplayString() : name;
}

} // namespace

Result<MediaLibraryKind> checkMediaFile(const QUrl& url)
{
    if (!url.isLocalFile())
        return Error(ErrorKind::unsupported, text("it is not a file on this computer"));
    const QString path = url.toLocalFile();
    if (!isRegularFile(path))
        return Error(ErrorKind::unsupported, text("it is not a regular file"));
    const auto kind = mediaLibraryKindForFileURL(url);
    if (!kind)
        return Error(ErrorKind::unsupported, text("it is not a picture, movie or sound file"));
    switch (*kind) {
    case MediaLibraryKind::image:
        // The still-image reader's own check: content, size and the formats only it reads (HEIC).
        if (const auto size = stillImageSize(path); !size)
            return Error(ErrorKind::unreadable, text("it is not a picture Kelvara can read"));
        return *kind;
    case MediaLibraryKind::video:
    case MediaLibraryKind::audio:
        break;
    }
    const auto info = MovieAsset::probe(path);
    const bool video = *kind == MediaLibraryKind::video;
    if (!info || (video ? info->videoTracks().empty() : info->audioTracks().empty()))
        return Error(ErrorKind::unreadable, video ? text("it is not a movie Kelvara can read") : text("it is not a sound file Kelvara can read"));
    return *kind;
}

QString MediaFileChecks::refusalMessage() const
{
    return refused.join(QLatin1Char('\n'));
}

MediaFileChecks checkMediaFiles(const std::vector<QUrl>& urls)
{
    MediaFileChecks checks;
    for (std::size_t n = 0; n < urls.size(); ++n) {
        const QUrl& url = urls[n];
        const Result<MediaLibraryKind> kind = n < maximumCheckedMediaFiles
                                                  ? checkMediaFile(url)
                                                  : Result<MediaLibraryKind>(Error(ErrorKind::tooLarge, text("too many files at once")));
        if (kind)
            checks.accepted.push_back({url, *kind});
        else
            checks.refused << text("\"%1\" was not added: %2").arg(nameOf(url), kind.error().message);
    }
    return checks;
}

void checkMediaFilesInBackground(std::vector<QUrl> urls, std::function<void(const MediaFileChecks&)> done)
{
    runInBackground([urls = std::move(urls)] { return checkMediaFiles(urls); },
                    [done = std::move(done)](Result<MediaFileChecks> checks) {
                        if (!done)
                            return;
                        if (checks) {
                            done(*checks);
                            return;
                        }
                        MediaFileChecks failed;
                        failed.refused << checks.error().message;
                        done(failed);
                    });
}

} // namespace kelvara

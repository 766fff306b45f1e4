#include "editor/MediaLibraryItem.h"

#include "core/MainThread.h"
#include "editor/MediaFileReading.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/ThumbnailGenerator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara {

struct MediaLibraryItem::Deleter {
    void operator()(MediaLibraryItem* item) const
    {
        // Views observe the item's properties on the main thread; its fields go there too.
        if (!isMainThread() && QCoreApplication::instance()) {
            postToMainThread([item]() { delete item; });
            return;
        }
        delete item;
    }
};

MediaLibraryItem::MediaLibraryItem(const QUuid& itemId, const QUrl& itemUrl, MediaLibraryKind itemKind,
                                   const QString& itemName, double itemDuration)
    : id(itemId), url(itemUrl), kind(itemKind), name(itemName), duration(itemDuration)
{
}

std::shared_ptr<MediaLibraryItem> MediaLibraryItem::create(const QUuid& id, const QUrl& url, MediaLibraryKind kind,
                                                           const QString& name, double duration)
{
    return std::shared_ptr<MediaLibraryItem>(new MediaLibraryItem(id, url, kind, name, duration), Deleter{});
}

namespace {

double probedDuration(const QString& path)
{
    auto info = MovieAsset::probe(path);
    if (!info || !info->duration || !std::isfinite(*info->duration))
        return 0;
    return std::max(*info->duration, 0.0);
}

} // namespace

MediaDetails loadMediaDetails(MediaLibraryKind kind, const QString& path)
{
    MediaDetails details;
    const bool readable = isRegularFile(path);
    switch (kind) {
    case MediaLibraryKind::image:
        if (readable)
            details.thumbnail = readImageFile(path);
        break;
    case MediaLibraryKind::video: {
        const double d = readable ? probedDuration(path) : 0;
        details.duration = d;
        if (!readable)
            break;
        ThumbnailOptions options;
        options.maximumSize = QSize(mediaLibraryThumbnailWidth, mediaLibraryThumbnailHeight);
        options.toleranceBefore = std::numeric_limits<double>::infinity();
        options.toleranceAfter = std::numeric_limits<double>::infinity();
        if (auto generator = ThumbnailGenerator::create(path, options)) {
            if (auto frame = generator->frameAt(std::min(d * 0.1, 1.0)); frame && !frame->image.isNull())
                details.thumbnail = frame->image;
        }
        break;
    }
    case MediaLibraryKind::audio:
        details.duration = readable ? probedDuration(path) : 0;
        break;
    }
    return details;
}

void MediaLibraryItem::loadDetails()
{
    const MediaLibraryKind itemKind = kind();
    const QString path = url().toLocalFile();
    runInBackground([itemKind, path]() { return loadMediaDetails(itemKind, path); },
                    [self = shared_from_this(), itemKind](Result<MediaDetails> loaded) {
                        // A load that failed outright (out of memory) counts as an unreadable file.
                        MediaDetails details = loaded ? std::move(loaded).value() : MediaDetails{};
                        if (!loaded && itemKind != MediaLibraryKind::image)
                            details.duration = 0;
                        if (details.duration)
                            self->duration = *details.duration;
                        if (details.thumbnail)
                            self->thumbnail = std::move(details.thumbnail);
                    });
}

} // namespace kelvara

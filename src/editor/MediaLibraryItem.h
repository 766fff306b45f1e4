#pragma once

// One media file imported into the project's library. Shared by the library list, the views and
// any pending detail load; always destroyed on the main thread.

#include "core/Property.h"
#include "editor/MediaLibraryKind.h"

#include <QImage>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace kelvara {

class MediaLibraryItem : public std::enable_shared_from_this<MediaLibraryItem> {
public:
    static std::shared_ptr<MediaLibraryItem> create(const QUuid& id, const QUrl& url, MediaLibraryKind kind,
                                                    const QString& name, double duration);

    MediaLibraryItem(const MediaLibraryItem&) = delete;
    MediaLibraryItem& operator=(const MediaLibraryItem&) = delete;

    const QUuid id;
    Property<QUrl> url;
    Property<MediaLibraryKind> kind;
    Property<QString> name;
    Property<double> duration;
    Property<std::optional<QImage>> thumbnail;
    // The file was missing when the project opened; the entry keeps its stored details and is never
    // saved with this flag.
    Property<bool> isOffline{false};

    // Starts loading the details for the current kind on a worker thread and returns at once: the
    // image as its own thumbnail (bounded in size), a movie's duration and a 160 x 90 frame, a
    // sound's duration. Results are written on the main thread; a failed load writes a duration of
    // 0 (movies and sounds) and leaves the thumbnail as it was. The load keeps the item alive.
    void loadDetails();

private:
    MediaLibraryItem(const QUuid& id, const QUrl& url, MediaLibraryKind kind, const QString& name, double duration);
    struct Deleter;
};

// The details a load finds; `duration` is absent for images.
struct MediaDetails {
    std::optional<double> duration;
    std::optional<QImage> thumbnail;
};

// Blocking: the details of the file at `path` for `kind`. Runs on any thread.
MediaDetails loadMediaDetails(MediaLibraryKind kind, const QString& path);

inline constexpr int mediaLibraryThumbnailWidth = 160;
inline constexpr int mediaLibraryThumbnailHeight = 90;

} // namespace kelvara

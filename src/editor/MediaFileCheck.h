#pragma once

// The one road by which outside files become media of a project (the media library's import and
// drops, the overlay lanes' drops): the kind a file's name claims must be confirmed by its
// content through the media layer, on a worker, and every file refused is named with its reason.

#include "core/Result.h"
#include "editor/MediaLibraryKind.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <vector>

namespace kelvara {

// Files looked at per drop or import; the rest are refused unread.
inline constexpr std::size_t maximumCheckedMediaFiles = 64;

// Blocking: the kind of a local regular file whose content holds what its name says (a picture
// the still-image reader sizes; a movie or sound the guarded probe reads with a track of that
// kind); otherwise the reason, in words for the user.
Result<MediaLibraryKind> checkMediaFile(const QUrl& url);

struct CheckedMediaFile {
    QUrl url;
    MediaLibraryKind kind;
};
struct MediaFileChecks {
    std::vector<CheckedMediaFile> accepted; // in the order given
    QStringList refused;                    // one line per file refused, naming it
    // The refusals as one message; empty when every file was accepted.
    QString refusalMessage() const;
};

// Blocking: checks every file of `urls` in order.
MediaFileChecks checkMediaFiles(const std::vector<QUrl>& urls);

// Checks `urls` on a worker and hands the outcome to `done` on the main thread.
void checkMediaFilesInBackground(std::vector<QUrl> urls, std::function<void(const MediaFileChecks&)> done);

} // namespace kelvara

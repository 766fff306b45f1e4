#pragma once

// What a media-library entry holds, and the rule that derives it from a file name.

#include "core/EnumTable.h"

#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace kelvara {

enum class MediaLibraryKind { image, video, audio };

template <>
struct EnumTable<MediaLibraryKind> {
    static constexpr std::array<EnumEntry<MediaLibraryKind>, 3> entries{{
        {MediaLibraryKind::image, "image"},
        {MediaLibraryKind::video, "video"},
        {MediaLibraryKind::audio, "audio"},
    }};
};

// The kind for a file, from its lower-cased extension alone: a table of well-known extensions
// first (movies before images before sounds), then the MIME database by extension. Nothing when
// the file has no extension or the extension names none of the three.
std::optional<MediaLibraryKind> mediaLibraryKindForFileURL(const QUrl& url);
std::optional<MediaLibraryKind> mediaLibraryKindForFileName(const QString& fileName);

// The file name without its last extension ("clip.final.mov" gives "clip.final").
QString fileNameWithoutExtension(const QUrl& url);

} // namespace kelvara

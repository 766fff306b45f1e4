#include "editor/MediaLibraryKind.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

#include <string_view>

namespace kelvara {

namespace {

struct KnownExtension {
    std::string_view extension;
    MediaLibraryKind kind;
};

// Looked up before the MIME database, which a minimal system may lack or disagree on.
constexpr std::array<KnownExtension, 53> knownExtensions{{
    {"mov", MediaLibraryKind::video},  {"qt", MediaLibraryKind::video},   {"mp4", MediaLibraryKind::video},
    {"m4v", MediaLibraryKind::video},  {"mpg", MediaLibraryKind::video},  {"mpeg", MediaLibraryKind::video},
    {"mpe", MediaLibraryKind::video},  {"m2v", MediaLibraryKind::video},  {"m2ts", MediaLibraryKind::video},
    {"mts", MediaLibraryKind::video},  {"ts", MediaLibraryKind::video},   {"3gp", MediaLibraryKind::video},
    {"3g2", MediaLibraryKind::video},  {"avi", MediaLibraryKind::video},  {"mkv", MediaLibraryKind::video},
    {"webm", MediaLibraryKind::video}, {"ogv", MediaLibraryKind::video},  {"flv", MediaLibraryKind::video},
    {"wmv", MediaLibraryKind::video},  {"dv", MediaLibraryKind::video},   {"png", MediaLibraryKind::image},
    {"jpg", MediaLibraryKind::image},  {"jpeg", MediaLibraryKind::image}, {"jpe", MediaLibraryKind::image},
    {"gif", MediaLibraryKind::image},  {"bmp", MediaLibraryKind::image},  {"tif", MediaLibraryKind::image},
    {"tiff", MediaLibraryKind::image}, {"heic", MediaLibraryKind::image}, {"heif", MediaLibraryKind::image},
    {"webp", MediaLibraryKind::image}, {"avif", MediaLibraryKind::image}, {"ico", MediaLibraryKind::image},
    {"svg", MediaLibraryKind::image},  {"tga", MediaLibraryKind::image},  {"psd", MediaLibraryKind::image},
    {"jp2", MediaLibraryKind::image},  {"mp3", MediaLibraryKind::audio},  {"m4a", MediaLibraryKind::audio},
    {"m4b", MediaLibraryKind::audio},  {"aac", MediaLibraryKind::audio},  {"wav", MediaLibraryKind::audio},
    {"wave", MediaLibraryKind::audio}, {"aif", MediaLibraryKind::audio},  {"aiff", MediaLibraryKind::audio},
    {"aifc", MediaLibraryKind::audio}, {"caf", MediaLibraryKind::audio},  {"flac", MediaLibraryKind::audio},
    {"ogg", MediaLibraryKind::audio},  {"oga", MediaLibraryKind::audio},  {"opus", MediaLibraryKind::audio},
    {"ac3", MediaLibraryKind::audio},  {"au", MediaLibraryKind::audio},
}};

std::optional<MediaLibraryKind> kindFromMimeDatabase(const QString& extension)
{
    const QMimeDatabase database;
    // Matching a made-up name by extension only: the file's content is never read here.
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    const auto family = [&type](const QString& prefix) {
        if (type.name().startsWith(prefix))
            return true;
        for (const QString& parent : type.allAncestors())
            if (parent.startsWith(prefix))
                return true;
        return false;
    };
    if (family(QStringLiteral("video/")))
        return MediaLibraryKind::video;
    if (family(QStringLiteral("image/")))
        return MediaLibraryKind::image;
    if (family(QStringLiteral("audio/")))
        return MediaLibraryKind::audio;
    return std::nullopt;
}

// A leading dot starts a hidden name, not an extension (".png" has none).
qsizetype extensionDot(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? dot : -1;
}

QString lastPathComponent(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return QFileInfo(path).fileName();
}

} // namespace

std::optional<MediaLibraryKind> mediaLibraryKindForFileName(const QString& fileName)
{
    const qsizetype dot = extensionDot(fileName);
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (extension.isEmpty())
        return std::nullopt;
    const QByteArray utf8 = extension.toUtf8();
    const std::string_view key(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    for (const auto& known : knownExtensions)
        if (known.extension == key)
            return known.kind;
    return kindFromMimeDatabase(extension);
}

std::optional<MediaLibraryKind> mediaLibraryKindForFileURL(const QUrl& url)
{
    return mediaLibraryKindForFileName(lastPathComponent(url));
}

QString fileNameWithoutExtension(const QUrl& url)
{
    const QString name = lastPathComponent(url);
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

} // namespace kelvara

#include "project/MediaPaths.h"

#include "project/ProjectFolder.h"
#include "project/ProjectSnapshot.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <array>
#include <climits>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace kelvara {

namespace {

bool isAtOrUnder(const QString& path, const QString& root)
{
    if (root.isEmpty())
        return false;
    if (root == QStringLiteral("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

std::optional<QString> realPath(const QString& path)
{
    char buffer[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), buffer) == nullptr)
        return std::nullopt;
    return QFile::decodeName(buffer);
}

// The roots of the original platform, kept because documents travel between machines.
constexpr std::array<const char*, 10> kAbsoluteRoots = {
    "/etc", "/private/etc", "/var/db", "/private/var/db", "/System", "/bin", "/sbin", "/usr/bin", "/usr/sbin",
    "/Library/Keychains"};
constexpr std::array<const char*, 6> kHomeRoots = {"/.ssh", "/.aws", "/.gnupg", "/.config", "/Library/Keychains",
                                                    "/Library/Cookies"};
// Linux system folders: kernel interfaces, devices, configuration, system state and programs.
constexpr std::array<const char*, 12> kLinuxRoots = {"/proc", "/sys", "/dev", "/run", "/boot", "/root",
                                                     "/etc", "/var", "/usr", "/bin", "/sbin", "/snap"};
// The desktop's wallpaper folders, where the system wallpapers live.
constexpr std::array<const char*, 2> kWallpaperFolders = {"/usr/share/backgrounds", "/usr/share/wallpapers"};

bool isUnderRoot(const QString& real, const QString& root)
{
    if (isAtOrUnder(real, root))
        return true;
    if (auto resolved = realPath(root))
        return isAtOrUnder(real, *resolved);
    return false;
}

QString expandTilde(const QString& path)
{
    if (path == QStringLiteral("~"))
        return QDir::homePath();
    if (path.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

bool isUnderLibFolder(const QString& real)
{
    // "/lib", "/lib64", "/libx32", ...: any top-level folder whose name starts with "lib".
    return real.startsWith(QStringLiteral("/lib"));
}

} // namespace

QString standardizePath(const QString& path)
{
    if (path.isEmpty())
        return path;
    QString text = path;
    if (text == QStringLiteral("~"))
        text = QDir::homePath();
    else if (text.startsWith(QStringLiteral("~/")))
        text = QDir::homePath() + text.mid(1);

    const bool absolute = text.startsWith(QLatin1Char('/'));
    QStringList parts;
    for (const QString& part : text.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QStringLiteral("."))
            continue;
        if (part == QStringLiteral("..") && absolute) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    const QString joined = parts.join(QLatin1Char('/'));
    if (absolute)
        return QLatin1Char('/') + joined;
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

QString canonicalizePath(const QString& path)
{
    QString current = standardizePath(path);
    if (!current.startsWith(QLatin1Char('/')))
        return current;
    QStringList missing;
    while (true) {
        if (auto real = realPath(current)) {
            QString result = *real;
            for (auto it = missing.crbegin(); it != missing.crend(); ++it)
                result = (result == QStringLiteral("/") ? result : result + QLatin1Char('/')) + *it;
            return result;
        }
        if (current == QStringLiteral("/"))
            return standardizePath(path);
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        missing.append(current.mid(slash + 1));
        current = slash == 0 ? QStringLiteral("/") : current.left(slash);
    }
}

bool isSensitivePath(const QString& path, const QString& projectFolderPath)
{
    if (path.isEmpty())
        return false;
    // The system calls would end the path at a NUL; what is checked would not be what is opened.
    if (path.contains(QChar(0)))
        return true;
    const QString standardized = standardizePath(path);
    if (!standardized.startsWith(QLatin1Char('/')))
        return true;
    // The file system resolves ".." after following links, which the text form above does not;
    // where the path exists, the file it really opens is judged as well.
    if (const auto opened = realPath(expandTilde(path)); opened && *opened != standardized
        && isSensitivePath(*opened, projectFolderPath))
        return true;

    // Only regular files: a FIFO or a device would block or never end when read.
    struct stat info {};
    if (::stat(QFile::encodeName(standardized).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return true;

    const QString real = canonicalizePath(standardized);
    if (isAtOrUnder(real, canonicalizePath(projectFolderPath)))
        return false;

    const QString home = canonicalizePath(QDir::homePath());
    for (const char* root : kAbsoluteRoots)
        if (isUnderRoot(real, QString::fromLatin1(root)))
            return true;
    for (const char* root : kHomeRoots)
        if (isAtOrUnder(real, home + QString::fromLatin1(root)))
            return true;
    if (home != QStringLiteral("/") && real.startsWith(home + QStringLiteral("/.")))
        return true;
    // Files of the user's own (a home under /var or /root) are fine.
    if (isAtOrUnder(real, home))
        return false;

    for (const char* folder : kWallpaperFolders)
        if (isAtOrUnder(real, QString::fromLatin1(folder)))
            return false;
    for (const char* root : kLinuxRoots)
        if (isUnderRoot(real, QString::fromLatin1(root)))
            return true;
    return isUnderLibFolder(real);
}

void resolveProjectMediaPaths(ProjectSnapshot& snapshot, const QUrl& folderURL)
{
    const QString folder = folderURL.toLocalFile();
    const QString folderPath = standardizePath(folder);
    auto resolve = [&](const QString& stored) -> QString {
        QString candidate = stored;
        if (stored.startsWith(QStringLiteral("./")))
            candidate = folder + QLatin1Char('/') + stored.mid(2); // by code units, as saving cut it
        return isSensitivePath(candidate, folderPath) ? QString() : candidate;
    };
    auto resolveInPlace = [&](QString& path) { path = resolve(path); };
    auto resolveOptional = [&](std::optional<QString>& path) {
        if (!path)
            return;
        *path = resolve(*path);
        if (path->isEmpty())
            path.reset();
    };

    if (snapshot.videoClips)
        for (VideoClipSnap& clip : *snapshot.videoClips)
            resolveInPlace(clip.sourceURLPath);
    if (snapshot.timelineItems) {
        for (TimelineItemSnap& item : *snapshot.timelineItems) {
            if (item.image)
                resolveInPlace(item.image->urlPath);
            if (item.video)
                resolveInPlace(item.video->urlPath);
            if (item.audio)
                resolveInPlace(item.audio->urlPath);
        }
    }
    if (snapshot.mediaLibrary)
        for (MediaLibraryItemSnap& entry : *snapshot.mediaLibrary)
            resolveInPlace(entry.urlPath);
    if (snapshot.background) {
        resolveOptional(snapshot.background->imageURLPath);
        // The wallpaper is read like any other picture, so it is checked like one.
        resolveOptional(snapshot.background->systemWallpaperPath);
    }
}

QString storedPathOf(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

} // namespace kelvara

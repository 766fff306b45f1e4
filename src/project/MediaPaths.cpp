#include "project/MediaPaths.h"

#include "platform/system/FolderSetting.h"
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
// Credential stores, wherever they are: another user's home, a backup on a mounted drive.
constexpr std::array<const char*, 6> kCredentialFolders = {".ssh", ".gnupg", ".aws", ".password-store", ".kube",
                                                            ".docker"};
// Linux system folders: kernel interfaces, devices, configuration, system state and programs.
constexpr std::array<const char*, 16> kLinuxRoots = {"/proc", "/sys",  "/dev",  "/run",  "/boot", "/root",
                                                     "/etc",  "/var",  "/usr",  "/bin",  "/sbin", "/snap",
                                                     "/lib",  "/lib32", "/lib64", "/libx32"};
// The desktops' wallpaper folders, where the system wallpapers live (and the user's own, in the home).
constexpr std::array<const char*, 3> kWallpaperFolders = {"/usr/share/backgrounds", "/usr/share/wallpapers",
                                                          "/usr/share/images/desktop-base"};
// Where removable drives are mounted and shares appear, inside the system folders above.
constexpr std::array<const char*, 4> kMountFolders = {"/run/media", "/media", "/mnt", "/var/tmp"};

bool isUnderRoot(const QString& real, const QString& root)
{
    if (isAtOrUnder(real, root))
        return true;
    if (auto resolved = realPath(root))
        return isAtOrUnder(real, *resolved);
    return false;
}

bool hasCredentialFolder(const QString& real)
{
    for (const QString& part : real.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        for (const char* folder : kCredentialFolders)
            if (part == QLatin1String(folder))
                return true;
    return false;
}

// The user's own home, and any other user's home under /home: their hidden entries (settings,
// browser profiles, keys) and the private data of their snap packages.
bool isPrivateToAHome(const QString& real, const QString& ownHome)
{
    QStringList homes;
    if (ownHome != QStringLiteral("/"))
        homes.append(ownHome);
    static const QString kHomes = QStringLiteral("/home/");
    if (real.startsWith(kHomes)) {
        const qsizetype end = real.indexOf(QLatin1Char('/'), kHomes.size());
        if (end > kHomes.size())
            homes.append(real.left(end));
    }
    for (const QString& home : homes) {
        for (const char* root : kHomeRoots)
            if (isAtOrUnder(real, home + QString::fromLatin1(root)))
                return true;
        if (real.startsWith(home + QStringLiteral("/.")) || isAtOrUnder(real, home + QStringLiteral("/snap")))
            return true;
    }
    return false;
}

// Drives and shares the user opens media from: the mount folders and the user's network shares
// ("/run/user/<uid>/gvfs").
bool isInMountFolder(const QString& real)
{
    for (const char* folder : kMountFolders)
        if (isUnderRoot(real, QString::fromLatin1(folder)))
            return true;
    const QStringList parts = real.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    bool digits = parts.size() >= 4;
    if (digits) {
        bool isNumber = false;
        parts[2].toULongLong(&isNumber);
        digits = isNumber;
    }
    return digits && parts[0] == QStringLiteral("run") && parts[1] == QStringLiteral("user")
        && parts[3] == QStringLiteral("gvfs");
}

} // namespace

QString standardizePath(const QString& path)
{
    if (path.isEmpty())
        return path;
    const QString text = expandHomeTilde(path);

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
    if (const auto opened = realPath(expandHomeTilde(path)); opened && *opened != standardized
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
    if (hasCredentialFolder(real))
        return true;
    // The desktops' wallpaper folders, the user's own hidden one included.
    if (isInSystemWallpaperFolder(real))
        return false;
    if (isPrivateToAHome(real, home))
        return true;
    // Files of the user's own (a home under /var or /root) are fine.
    if (isAtOrUnder(real, home))
        return false;

    if (isInMountFolder(real))
        return false;
    for (const char* root : kLinuxRoots)
        if (isUnderRoot(real, QString::fromLatin1(root)))
            return true;
    return false;
}

void resolveProjectMediaPaths(ProjectSnapshot& snapshot, const QUrl& folderURL)
{
    const QString folder = folderURL.toLocalFile();
    const QString folderPath = standardizePath(folder);
    auto resolve = [&](QString& path) {
        if (path.startsWith(QStringLiteral("./")))
            path = folder + QLatin1Char('/') + path.mid(2); // by code units, as saving cut it
        // Kept as it is, so saving writes it back; the restore keeps what uses it offline.
        if (isSensitivePath(path, folderPath))
            snapshot.refusedMediaPaths.insert(path);
    };
    auto resolveOptional = [&](std::optional<QString>& path) {
        if (path)
            resolve(*path);
    };

    if (snapshot.videoClips)
        for (VideoClipSnap& clip : *snapshot.videoClips)
            resolve(clip.sourceURLPath);
    if (snapshot.timelineItems) {
        for (TimelineItemSnap& item : *snapshot.timelineItems) {
            if (item.image)
                resolve(item.image->urlPath);
            if (item.video)
                resolve(item.video->urlPath);
            if (item.audio)
                resolve(item.audio->urlPath);
        }
    }
    if (snapshot.mediaLibrary)
        for (MediaLibraryItemSnap& entry : *snapshot.mediaLibrary)
            resolve(entry.urlPath);
    if (snapshot.background) {
        resolveOptional(snapshot.background->imageURLPath);
        // The wallpaper is read like any other picture, so it is checked like one.
        resolveOptional(snapshot.background->systemWallpaperPath);
    }
}

QStringList systemWallpaperFolders()
{
    QStringList folders;
    for (const char* folder : kWallpaperFolders)
        folders.append(QString::fromLatin1(folder));
    folders.append(QDir::homePath() + QStringLiteral("/.local/share/backgrounds"));
    return folders;
}

bool isInSystemWallpaperFolder(const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(0)) || !path.startsWith(QLatin1Char('/')))
        return false;
    // Judged where the path really leads, so a link in a wallpaper folder cannot point elsewhere.
    const QString real = canonicalizePath(path);
    for (const QString& folder : systemWallpaperFolders())
        if (isAtOrUnder(real, canonicalizePath(folder)))
            return true;
    return false;
}

QString storedPathOf(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

} // namespace kelvara

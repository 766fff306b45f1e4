#pragma once

// Media paths of a document when a project opens: "./" paths resolve against the project folder,
// and paths into system folders, credential stores or hidden entries of a home folder are
// refused before anything reads them. Drives and shares (/media, /mnt, /run/media, the user's
// gvfs shares, /var/tmp) are not system folders.

#include <QString>
#include <QStringList>
#include <QUrl>

namespace kelvara {

struct ProjectSnapshot;

// Path standardisation: a leading "~" expanded, empty and "." components removed, ".." of an
// absolute path resolved lexically, no trailing "/". Symbolic links are not resolved here.
QString standardizePath(const QString& path);

// The standardised path with symbolic links resolved as far as the path exists; the part that
// does not exist (yet) is appended as it is.
QString canonicalizePath(const QString& path);

// True when the path must not be used: not absolute, not a regular file where something exists,
// or (after resolving links) outside the project folder and under a system folder, a credential
// or cookie store, a hidden entry or the snap packages' data of the user's or another user's home.
// An empty path is accepted.
bool isSensitivePath(const QString& path, const QString& projectFolderPath);

// The desktops' wallpaper folders, system-wide first, then the user's own.
QStringList systemWallpaperFolders();
// True when the path, links resolved, lies in one of those folders: the only places a project's
// system wallpaper is read from.
bool isInSystemWallpaperFolder(const QString& path);

// The path a document keeps for a file: its file-system path (anything else as its text).
QString storedPathOf(const QUrl& url);

// Resolves every "./" media path of the document against the project folder and lists those
// `isSensitivePath` refuses in `refusedMediaPaths`. No path is blanked or dropped: a refused one is
// kept as stored, so saving writes it back, and is never read.
void resolveProjectMediaPaths(ProjectSnapshot& snapshot, const QUrl& folderURL);

} // namespace kelvara

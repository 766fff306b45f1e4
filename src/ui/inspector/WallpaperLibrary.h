#pragma once

// The desktop's own wallpapers: the picture the desktop shows now (GNOME's, XFCE's or KDE's
// setting) and the picture files of the desktops' wallpaper folders. Scanned once per run on a
// worker; the folders and the desktop settings can be replaced for tests.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

struct SystemWallpaper {
    QString id;   // the file's path
    QString name; // the file name without its last extension (a KDE theme: its folder's name)
    QString path;
    bool isCurrent = false;
    bool operator==(const SystemWallpaper&) const = default;
};

inline constexpr qint64 kWallpaperMinimumBytes = 500'000;

struct WallpaperSources {
    QStringList folders;
    // The value of a desktop setting ("gnome:picture-uri", "gnome:picture-uri-dark", "xfce", "kde"),
    // as the desktop stores it; nothing when the setting cannot be read.
    std::function<std::optional<QString>(const QString& key)> desktopSetting;
    bool preferDark = false;
};

// The folders and settings of this machine and user.
WallpaperSources systemWallpaperSources();

// A desktop setting's value turned into a picture path: a quoted file URI or path; nothing for
// anything else, an XML slideshow included.
std::optional<QString> pictureFromSetting(const QString& value);

// The scan: the current picture first (when readable), then each folder's accepted pictures in
// name order: files with a picture extension, not hidden, not "thumbnail", at least 500 kB, that
// stay inside their folder when links are followed; a KDE theme folder gives its largest picture
// under "contents/images". A path is listed once. Blocking: run it on a worker.
std::vector<SystemWallpaper> scanSystemWallpapers(const WallpaperSources& sources);

// The one list of the run. `load` starts the scan the first time; `ready` is emitted on the main
// thread once it is there.
class WallpaperLibrary : public QObject {
    Q_OBJECT
public:
    explicit WallpaperLibrary(WallpaperSources sources, QObject* parent = nullptr);
    static WallpaperLibrary& shared();

    void load();
    bool isLoaded() const { return m_loaded; }
    const std::vector<SystemWallpaper>& wallpapers() const { return m_wallpapers; }

signals:
    void ready();

private:
    WallpaperSources m_sources;
    std::vector<SystemWallpaper> m_wallpapers;
    bool m_started = false;
    bool m_loaded = false;
};

} // namespace kelvara

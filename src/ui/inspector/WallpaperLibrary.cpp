#include "ui/inspector/WallpaperLibrary.h"

#include "core/MainThread.h"
#include "platform/media/StillImage.h"
#include "project/MediaPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace kelvara {

namespace {

constexpr int kMaximumEntriesPerFolder = 4000;
constexpr qint64 kMaximumSettingsFileBytes = 1 << 20;

bool isAtOrUnder(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

bool hasPictureExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && stillImageExtensions().contains(name.mid(dot + 1).toLower());
}

// A regular, readable file whose real path stays under `realFolder`.
std::optional<QString> acceptedFile(const QString& path, const QString& realFolder, bool checkSize)
{
    const QFileInfo info(path);
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || !isAtOrUnder(real, realFolder))
        return std::nullopt;
    const QFileInfo target(real);
    if (!target.isFile() || !target.isReadable())
        return std::nullopt;
    if (checkSize && target.size() < kWallpaperMinimumBytes)
        return std::nullopt;
    return path;
}

QStringList sortedEntries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                               QDir::Unsorted);
    if (names.size() > kMaximumEntriesPerFolder)
        names = names.mid(0, kMaximumEntriesPerFolder);
    // Plain code-unit order: not locale-aware, upper case before lower case.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseSensitive) < 0; });
    return names;
}

// The largest picture of a KDE theme ("contents/images/3840x2160.png"), by pixel count in the name.
std::optional<QString> kdeThemePicture(const QString& theme, const QString& realFolder)
{
    const QString images = theme + QStringLiteral("/contents/images");
    if (!QFileInfo(images).isDir())
        return std::nullopt;
    static const QRegularExpression size(QStringLiteral("^(\\d{1,5})x(\\d{1,5})\\."));
    std::optional<QString> best;
    qint64 bestPixels = -1;
    for (const QString& name : sortedEntries(images)) {
        if (name.startsWith(QLatin1Char('.')) || !hasPictureExtension(name))
            continue;
        const auto match = size.match(name);
        const qint64 pixels = match.hasMatch() ? match.captured(1).toLongLong() * match.captured(2).toLongLong() : 0;
        if (pixels <= bestPixels)
            continue;
        if (auto file = acceptedFile(images + QLatin1Char('/') + name, realFolder, false)) {
            best = file;
            bestPixels = pixels;
        }
    }
    return best;
}

std::optional<QString> runSetting(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput().left(64 * 1024)).trimmed();
}

std::optional<QString> kdeWallpaperSetting()
{
    QFile file(QDir::homePath() + QStringLiteral("/.config/plasma-org.kde.plasma.desktop-appletsrc"));
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.read(kMaximumSettingsFileBytes));
    static const QRegularExpression image(QStringLiteral("^Image=(.+)$"), QRegularExpression::MultilineOption);
    const auto match = image.match(text);
    return match.hasMatch() ? std::optional(match.captured(1).trimmed()) : std::nullopt;
}

} // namespace

std::optional<QString> pictureFromSetting(const QString& value)
{
    QString text = value.trimmed();
    if (text.size() >= 2 && (text.startsWith(QLatin1Char('\'')) || text.startsWith(QLatin1Char('"')))
        && text.endsWith(text.front()))
        text = text.mid(1, text.size() - 2);
    if (text.isEmpty())
        return std::nullopt;
    QString path;
    if (text.startsWith(QStringLiteral("file:"))) {
        const QUrl url(text);
        if (!url.isLocalFile())
            return std::nullopt;
        path = url.toLocalFile();
    } else if (text.startsWith(QLatin1Char('/'))) {
        path = text;
    } else {
        return std::nullopt;
    }
    // A slideshow description is not a picture.
    if (path.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive) || path.contains(QChar(0)))
        return std::nullopt;
    return QDir::cleanPath(path);
}

WallpaperSources systemWallpaperSources()
{
    WallpaperSources sources;
    sources.folders = systemWallpaperFolders();
    sources.desktopSetting = [](const QString& key) -> std::optional<QString> {
        if (key == QStringLiteral("gnome:picture-uri") || key == QStringLiteral("gnome:picture-uri-dark"))
            return runSetting(QStringLiteral("gsettings"),
                              {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.background"), key.mid(6)});
        if (key == QStringLiteral("gnome:color-scheme"))
            return runSetting(QStringLiteral("gsettings"),
                              {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), key.mid(6)});
        if (key == QStringLiteral("xfce"))
            return runSetting(QStringLiteral("xfconf-query"),
                              {QStringLiteral("-c"), QStringLiteral("xfce4-desktop"), QStringLiteral("-p"),
                               QStringLiteral("/backdrop/screen0/monitor0/workspace0/last-image")});
        if (key == QStringLiteral("kde"))
            return kdeWallpaperSetting();
        return std::nullopt;
    };
    return sources;
}

std::vector<SystemWallpaper> scanSystemWallpapers(const WallpaperSources& sources)
{
    std::vector<SystemWallpaper> result;
    QSet<QString> listed;
    auto add = [&](const QString& path, const QString& name, bool current) {
        listed.insert(path);
        result.push_back(SystemWallpaper{path, name, path, current});
    };

    if (sources.desktopSetting) {
        bool dark = sources.preferDark;
        if (const auto scheme = sources.desktopSetting(QStringLiteral("gnome:color-scheme")))
            dark = dark || scheme->contains(QStringLiteral("prefer-dark"));
        QStringList keys;
        if (dark)
            keys << QStringLiteral("gnome:picture-uri-dark");
        keys << QStringLiteral("gnome:picture-uri") << QStringLiteral("xfce") << QStringLiteral("kde");
        for (const QString& key : keys) {
            const auto value = sources.desktopSetting(key);
            const auto path = value ? pictureFromSetting(*value) : std::nullopt;
            if (!path)
                continue;
            const QFileInfo info(*path);
            if (info.isFile() && info.isReadable()) {
                add(*path, info.completeBaseName(), true);
                break;
            }
        }
    }

    for (const QString& folder : sources.folders) {
        const QString realFolder = QFileInfo(folder).canonicalFilePath();
        if (realFolder.isEmpty() || !QFileInfo(realFolder).isDir())
            continue;
        auto consider = [&](const QString& path, const QString& name) {
            if (name.startsWith(QLatin1Char('.')) || !hasPictureExtension(name)
                || name.toLower().contains(QStringLiteral("thumbnail")) || listed.contains(path))
                return;
            if (acceptedFile(path, realFolder, true))
                add(path, QFileInfo(name).completeBaseName(), false);
        };
        for (const QString& name : sortedEntries(folder)) {
            const QString path = folder + QLatin1Char('/') + name;
            if (name.startsWith(QLatin1Char('.')))
                continue;
            const QFileInfo info(path);
            if (!info.isDir()) {
                consider(path, name);
                continue;
            }
            // A folder of its own: a KDE theme, or a desktop's set of pictures one level down.
            if (!isAtOrUnder(info.canonicalFilePath(), realFolder))
                continue;
            if (const auto picture = kdeThemePicture(path, realFolder)) {
                if (!listed.contains(*picture))
                    add(*picture, name, false);
                continue;
            }
            for (const QString& inner : sortedEntries(path)) {
                const QString innerPath = path + QLatin1Char('/') + inner;
                if (!QFileInfo(innerPath).isDir())
                    consider(innerPath, inner);
            }
        }
    }
    return result;
}

WallpaperLibrary::WallpaperLibrary(WallpaperSources sources, QObject* parent) : QObject(parent), m_sources(std::move(sources)) {}

WallpaperLibrary& WallpaperLibrary::shared()
{
    static auto* library = new WallpaperLibrary(systemWallpaperSources());
    return *library;
}

void WallpaperLibrary::load()
{
    if (m_started)
        return;
    m_started = true;
    runInBackground([sources = m_sources] { return scanSystemWallpapers(sources); },
                    [guard = QPointer<WallpaperLibrary>(this)](Result<std::vector<SystemWallpaper>> result) {
                        if (!guard)
                            return;
                        if (result)
                            guard->m_wallpapers = std::move(*result);
                        guard->m_loaded = true;
                        emit guard->ready();
                    });
}

} // namespace kelvara

#include "platform/capture/CursorTheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtEndian>

#include <cmath>

#include <cstdlib>
#include <cstring>
#include <set>

namespace kelvara {

namespace {

constexpr std::uint32_t kXcursorMagic = 0x72756358;  // "Xcur"
constexpr std::uint32_t kImageType = 0xfffd0002;
constexpr int kLargestSide = 256;
constexpr std::uint32_t kMostTableEntries = 1024;
constexpr qint64 kLargestFile = 4 * 1024 * 1024;
constexpr int kMostFiles = 512;
constexpr int kMostThemes = 6;

std::uint32_t readWord(const QByteArray& bytes, qsizetype at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.constData() + at, 4);
    return qFromLittleEndian(value);
}

// Where icon themes are looked for, as the cursor library looks: ~/.icons, then the XDG data folders.
QStringList iconFolders()
{
    QStringList folders{QDir::home().filePath(QStringLiteral(".icons"))};
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::home().filePath(QStringLiteral(".local/share"));
    folders << dataHome + QStringLiteral("/icons");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/icons");
    return folders;
}

// The mean difference per channel of two premultiplied pictures of one size, 0…255.
double difference(const QImage& a, const QImage& b)
{
    std::int64_t sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qAlpha(left[x]) - qAlpha(right[x])) + std::abs(qRed(left[x]) - qRed(right[x]))
                   + std::abs(qGreen(left[x]) - qGreen(right[x])) + std::abs(qBlue(left[x]) - qBlue(right[x]));
    }
    return double(sum) / (4.0 * a.width() * a.height());
}

} // namespace

QString runningCursorTheme()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call.setArguments({QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("cursor-theme")});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 1000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        // Read answers a variant holding the value's variant.
        QVariant value = reply.arguments().first();
        for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth)
            value = value.value<QDBusVariant>().variant();
        const QString name = value.toString();
        if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String("..") && name != QLatin1String("."))
            return name;
    }
    return QStringLiteral("Adwaita");
}

std::vector<CursorTheme::Image> CursorTheme::readXcursor(const QByteArray& bytes)
{
    std::vector<Image> images;
    if (bytes.size() < 16 || readWord(bytes, 0) != kXcursorMagic)
        return images;
    const std::uint32_t headerSize = readWord(bytes, 4);
    const std::uint32_t entries = std::min(readWord(bytes, 12), kMostTableEntries);
    if (headerSize < 16 || std::uint64_t(headerSize) + std::uint64_t(entries) * 12 > std::uint64_t(bytes.size()))
        return images;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const qsizetype entry = qsizetype(headerSize) + qsizetype(i) * 12;
        if (readWord(bytes, entry) != kImageType)
            continue;
        const std::uint64_t at = readWord(bytes, entry + 8);
        if (at + 36 > std::uint64_t(bytes.size()) || readWord(bytes, qsizetype(at)) != 36 || readWord(bytes, qsizetype(at + 4)) != kImageType)
            continue;
        const std::uint32_t width = readWord(bytes, qsizetype(at + 16));
        const std::uint32_t height = readWord(bytes, qsizetype(at + 20));
        const std::uint32_t hotX = readWord(bytes, qsizetype(at + 24));
        const std::uint32_t hotY = readWord(bytes, qsizetype(at + 28));
        if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide || hotX > width || hotY > height
            || at + 36 + std::uint64_t(width) * height * 4 > std::uint64_t(bytes.size()))
            continue;
        QImage pixels(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < int(height); ++y) {
            auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(y));
            for (int x = 0; x < int(width); ++x)
                line[x] = readWord(bytes, qsizetype(at + 36 + (std::uint64_t(y) * width + x) * 4));
        }
        images.push_back({std::move(pixels), QPoint(int(hotX), int(hotY))});
    }
    return images;
}

CursorTheme CursorTheme::load(const QString& name, const QStringList& folders)
{
    CursorTheme theme;
    const QStringList roots = folders.isEmpty() ? iconFolders() : folders;
    std::set<QByteArray> named;
    std::set<QString> visited;
    QStringList pending{name};
    int files = 0;
    while (!pending.isEmpty() && int(visited.size()) < kMostThemes) {
        const QString themeName = pending.takeFirst();
        if (themeName.isEmpty() || themeName.contains(QLatin1Char('/')) || !visited.insert(themeName).second)
            continue;
        for (const QString& root : roots) {
            const QDir themeDir(root + QLatin1Char('/') + themeName);
            if (!themeDir.exists())
                continue;
            const QDir cursors(themeDir.filePath(QStringLiteral("cursors")));
            // One image set per file; the names that link to it name it by the file itself.
            for (const QFileInfo& entry : cursors.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
                if (files >= kMostFiles)
                    break;
                const QFileInfo target(entry.canonicalFilePath());
                const QByteArray cursorName = (target.absolutePath() == entry.absolutePath() ? target.fileName() : entry.fileName()).toUtf8();
                if (!target.isFile() || target.size() > kLargestFile || named.count(cursorName))
                    continue;
                QFile file(target.filePath());
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                ++files;
                auto images = readXcursor(file.read(kLargestFile));
                named.insert(cursorName);
                if (!images.empty())
                    theme.m_cursors.push_back({cursorName, std::move(images)});
            }
            const QString index = themeDir.filePath(QStringLiteral("index.theme"));
            if (QFileInfo(index).isFile() && QFileInfo(index).size() < 65536) {
                QSettings settings(index, QSettings::IniFormat);
                for (const QString& inherited : settings.value(QStringLiteral("Icon Theme/Inherits")).toStringList())
                    pending << inherited.trimmed();
            }
        }
    }
    return theme;
}

QByteArray CursorTheme::nameOf(const QImage& shape, QPoint hotSpot) const
{
    if (shape.isNull() || shape.width() > kLargestSide || shape.height() > kLargestSide)
        return {};
    // The stream may send straight or premultiplied alpha: both readings are tried.
    QImage asPremultiplied = shape.convertToFormat(QImage::Format_ARGB32);
    asPremultiplied.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage premultiplied = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QByteArray best;
    double bestScore = 12;  // at most this far apart per channel, on average
    for (const Cursor& cursor : m_cursors) {
        const Image* closest = nullptr;
        for (const Image& image : cursor.images) {
            const int gap = std::abs(image.pixels.width() - shape.width()) + std::abs(image.pixels.height() - shape.height());
            if (!closest || gap < std::abs(closest->pixels.width() - shape.width()) + std::abs(closest->pixels.height() - shape.height()))
                closest = &image;
        }
        if (!closest)
            continue;
        for (const Image& image : cursor.images) {
            if (image.pixels.size() != closest->pixels.size())
                continue;
            // Drawn at another scale: the hot spot and the picture scale with it.
            const double scaleX = double(shape.width()) / image.pixels.width();
            const double scaleY = double(shape.height()) / image.pixels.height();
            const QPoint hot(int(std::lround(image.hotSpot.x() * scaleX)), int(std::lround(image.hotSpot.y() * scaleY)));
            if (std::abs(hot.x() - hotSpot.x()) > 1 + int(scaleX) || std::abs(hot.y() - hotSpot.y()) > 1 + int(scaleY))
                continue;
            const QImage candidate = image.pixels.size() == shape.size()
                                         ? image.pixels
                                         : image.pixels.scaled(shape.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const double score = std::min(difference(candidate, asPremultiplied), difference(candidate, premultiplied));
            if (score < bestScore) {
                bestScore = score;
                best = cursor.name;
            }
        }
    }
    return best;
}

} // namespace kelvara

#include "project/OpeningPicture.h"

#include "platform/system/AtomicFile.h"
#include "platform/system/OwnFiles.h"
#include "platform/system/TemporaryFolder.h"
#include "project/MediaPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace kelvara {

namespace {

constexpr QByteArrayView kMagic("KELVARA OPENING PICTURE 1\n");
constexpr int kDigestBytes = 32;
// Padded so that the pixels that follow stay aligned in memory as read.
constexpr int kHeaderBytes = 80;
static_assert(kMagic.size() + kDigestBytes + 5 * 4 <= kHeaderBytes);
constexpr std::int32_t kOpaqueFlag = 1;
constexpr int kMaxCanvasSide = 16384;
// Files in a project folder: a folder with more is not ours to describe.
constexpr int kMaxFolderEntries = 1024;
// The newest pictures stay, a few projects' worth.
constexpr int kKeptPictures = 8;
constexpr qint64 kKeptBytes = qint64(128) << 20;
const QString kSuffix = QStringLiteral(".picture");

template <typename Number>
void appendLittleEndian(QByteArray& out, std::type_identity_t<Number> value)
{
    char bytes[sizeof(Number)];
    qToLittleEndian(value, bytes);
    out.append(bytes, qsizetype(sizeof(Number)));
}

// Which file this is and when it last changed; false when nothing usable is there.
bool appendIdentity(QByteArray& out, const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return false;
    appendLittleEndian<std::uint64_t>(out, st.st_dev);
    appendLittleEndian<std::uint64_t>(out, st.st_ino);
    appendLittleEndian<std::uint64_t>(out, st.st_size);
    appendLittleEndian<std::uint64_t>(out, st.st_mtim.tv_sec);
    appendLittleEndian<std::uint64_t>(out, st.st_mtim.tv_nsec);
    return true;
}

Result<QString> pictureFolder()
{
    return privateCacheDirectory(QStringLiteral("opening-pictures"));
}

std::int32_t readInt(const char* at)
{
    return qFromLittleEndian<std::int32_t>(at);
}

void pruneOldPictures(const QString& folder)
{
    QDir dir(folder);
    const QFileInfoList pictures = dir.entryInfoList({QStringLiteral("*") + kSuffix}, QDir::Files | QDir::NoSymLinks, QDir::Time);
    qint64 total = 0;
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        total += pictures[i].size();
        if (i > 0 && (i >= kKeptPictures || total > kKeptBytes))
            QFile::remove(pictures[i].filePath());
    }
}

// One file per project folder, wherever it was reached from.
QString pictureFileName(const Project& project)
{
    return QString::fromLatin1(
               QCryptographicHash::hash(canonicalizePath(project.folderPath()).toUtf8(), QCryptographicHash::Sha256).toHex().left(40))
           + kSuffix;
}

} // namespace

std::optional<QByteArray> openingPictureKey(const Project& project, double time)
{
    const QString folder = canonicalizePath(project.folderPath());
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    QByteArray made = folder.toUtf8();
    made.append('\0');
    appendLittleEndian<std::uint64_t>(made, std::bit_cast<std::uint64_t>(time));
    struct stat st {};
    if (::lstat(QFile::encodeName(folder + QLatin1Char('/') + QString::fromLatin1(kProjectDocumentFileName)).constData(), &st) != 0
        || !appendIdentity(made, st))
        return std::nullopt;
    // A new build draws differently.
    if (::stat("/proc/self/exe", &st) != 0 || !appendIdentity(made, st))
        return std::nullopt;

    // The recording, the cameras and whatever else lies in the folder.
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return std::nullopt;
    std::vector<std::pair<QByteArray, QByteArray>> files;
    bool tooMany = false;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Hidden entries, our partial files among them, and the document's set-aside copies are not
        // what the preview shows.
        if (name.startsWith('.') || name == QByteArray(kProjectDocumentFileName)
            || name.startsWith(QByteArray(kProjectDocumentFileName) + '.'))
            continue;
        if (files.size() >= std::size_t(kMaxFolderEntries)) {
            tooMany = true;
            break;
        }
        QByteArray identity;
        if (::fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
            appendIdentity(identity, st);
        else
            identity = "other";
        files.emplace_back(name, std::move(identity));
    }
    ::closedir(dir);
    if (tooMany)
        return std::nullopt;
    std::sort(files.begin(), files.end());
    for (const auto& [name, identity] : files) {
        made.append(name);
        made.append('\0');
        made.append(identity);
    }
    return QCryptographicHash::hash(made, QCryptographicHash::Sha256);
}

namespace {

Result<QByteArray> readPictureFile(const Project& project)
{
    const auto pictures = pictureFolder();
    if (!pictures)
        return pictures.error();
    constexpr std::int64_t maxBytes = kHeaderBytes + std::int64_t(kOpeningPictureMaxSide) * kOpeningPictureMaxSide * 4;
    return readOwnFile(*pictures + QLatin1Char('/') + pictureFileName(project), maxBytes);
}

// A picture file read ahead, for one project folder, until the opening takes it.
struct ReadAhead {
    std::mutex mutex;
    std::condition_variable done;
    QString folder;
    bool reading = false;
    std::optional<Result<QByteArray>> bytes;
};

ReadAhead& readAhead()
{
    static ReadAhead ahead;
    return ahead;
}

// The bytes read ahead for `project`, waiting for a read under way; none when nothing was read ahead for it.
std::optional<Result<QByteArray>> takeReadAhead(const Project& project)
{
    ReadAhead& ahead = readAhead();
    std::unique_lock lock(ahead.mutex);
    if (ahead.folder != project.folderPath()) {
        // Read for an opening that went elsewhere: not kept any longer.
        if (!ahead.reading) {
            ahead.folder.clear();
            ahead.bytes.reset();
        }
        return std::nullopt;
    }
    ahead.done.wait(lock, [&] { return !ahead.reading; });
    ahead.folder.clear();
    return std::exchange(ahead.bytes, std::nullopt);
}

} // namespace

bool readOpeningPictureAhead(const Project& project)
{
    ReadAhead& ahead = readAhead();
    {
        std::lock_guard lock(ahead.mutex);
        if (ahead.reading)
            return false;
        ahead.folder = project.folderPath();
        ahead.reading = true;
        ahead.bytes.reset();
    }
    Result<QByteArray> bytes = readPictureFile(project);
    const bool found = bytes && bytes->startsWith(kMagic);
    std::lock_guard lock(ahead.mutex);
    ahead.bytes = std::move(bytes);
    ahead.reading = false;
    ahead.done.notify_all();
    return found;
}

std::optional<OpeningPicture> loadOpeningPicture(const Project& project, const QByteArray& key)
{
    if (key.size() != kDigestBytes)
        return std::nullopt;
    auto read = takeReadAhead(project);
    if (!read)
        read = readPictureFile(project);
    auto& bytes = *read;
    if (!bytes || bytes->size() < kHeaderBytes || !bytes->startsWith(kMagic))
        return std::nullopt;
    const char* at = bytes->constData() + kMagic.size();
    if (QByteArrayView(at, kDigestBytes) != QByteArrayView(key))
        return std::nullopt;
    at += kDigestBytes;
    const int canvasWidth = readInt(at), canvasHeight = readInt(at + 4), width = readInt(at + 8), height = readInt(at + 12);
    const bool opaque = (readInt(at + 16) & kOpaqueFlag) != 0;
    // An opaque picture is read as such, so that it is copied rather than blended when drawn.
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    const auto inside = [](int v, int most) { return v >= 1 && v <= most; };
    if (!inside(canvasWidth, kMaxCanvasSide) || !inside(canvasHeight, kMaxCanvasSide) || !inside(width, kOpeningPictureMaxSide)
        || !inside(height, kOpeningPictureMaxSide) || bytes->size() != kHeaderBytes + qsizetype(width) * height * 4)
        return std::nullopt;
    // The picture is the file's bytes as read, not a copy of them.
    if ((reinterpret_cast<quintptr>(bytes->constData() + kHeaderBytes) & 3) != 0) {
        QImage image(width, height, format);
        if (image.isNull())
            return std::nullopt;
        std::memcpy(image.bits(), bytes->constData() + kHeaderBytes, std::size_t(image.sizeInBytes()));
        return OpeningPicture{std::move(image), QSize(canvasWidth, canvasHeight), opaque};
    }
    auto* held = new QByteArray(std::move(*bytes));
    QImage image(reinterpret_cast<uchar*>(held->data()) + kHeaderBytes, width, height, qsizetype(width) * 4, format,
                 [](void* info) { delete static_cast<QByteArray*>(info); }, held);
    if (image.isNull()) {
        delete held;
        return std::nullopt;
    }
    return OpeningPicture{std::move(image), QSize(canvasWidth, canvasHeight), opaque};
}

Status storeOpeningPicture(const Project& project, double time, const OpeningPicture& picture)
{
    const QSize size = picture.image.size();
    if (picture.image.isNull() || size.width() > kOpeningPictureMaxSide || size.height() > kOpeningPictureMaxSide
        || picture.canvas.width() < 1 || picture.canvas.height() < 1 || picture.canvas.width() > kMaxCanvasSide
        || picture.canvas.height() > kMaxCanvasSide)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The picture cannot be kept."));
    const auto key = openingPictureKey(project, time);
    if (!key)
        return Error(ErrorKind::notFound, QStringLiteral("The project has no document to keep a picture for."));
    const auto folder = pictureFolder();
    if (!folder)
        return folder.error();
    const QImage image = picture.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QByteArray bytes;
    bytes.reserve(kHeaderBytes + qsizetype(size.width()) * size.height() * 4);
    bytes.append(kMagic);
    bytes.append(*key);
    appendLittleEndian<std::int32_t>(bytes, picture.canvas.width());
    appendLittleEndian<std::int32_t>(bytes, picture.canvas.height());
    appendLittleEndian<std::int32_t>(bytes, size.width());
    appendLittleEndian<std::int32_t>(bytes, size.height());
    appendLittleEndian<std::int32_t>(bytes, picture.opaque ? kOpaqueFlag : 0);
    bytes.append(kHeaderBytes - bytes.size(), '\0');
    for (int y = 0; y < size.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(size.width()) * 4);
    const QString path = *folder + QLatin1Char('/') + pictureFileName(project);
    // A cache: a file cut short by a crash is caught by its size, so nothing waits for the disk.
    if (Status written = writeFileAtomically(path, bytes, kOwnerReadWrite, Durability::cache); !written)
        return written;
    pruneOldPictures(*folder);
    return ok();
}

void forgetOpeningPicture(const Project& project)
{
    if (const auto folder = pictureFolder())
        removeWithoutFollowing(*folder + QLatin1Char('/') + pictureFileName(project));
}

} // namespace kelvara

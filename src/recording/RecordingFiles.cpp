#include "recording/RecordingFiles.h"

#include "core/FileDescriptor.h"
#include "core/Numbers.h"
#include "platform/system/TemporaryFolder.h"
#include "platform/system/WriterLock.h"
#include "project/FileOperations.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

// The private folder's real path, or nothing when it cannot be had.
std::optional<QString> realTemporaryFolder()
{
    const Result<QString> folder = privateTemporaryDirectory();
    if (!folder)
        return std::nullopt;
    const QString real = QFileInfo(*folder).canonicalFilePath();
    return real.isEmpty() ? std::nullopt : std::optional<QString>(real);
}

// Removes `name` from the open folder when it is a regular file there; never follows a link.
bool unlinkRegularFileAt(int folder, const QString& name)
{
    const QByteArray encoded = QFile::encodeName(name);
    struct stat info {};
    if (::fstatat(folder, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    return ::unlinkat(folder, encoded.constData(), 0) == 0;
}

FileDescriptor openFolder(const QString& path)
{
    return FileDescriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

} // namespace

namespace {

// "Kelvara_<stamp>.mov" for the screen, with "webcam_" or "webcam2_" before the stamp for cameras.
const QRegularExpression& recordingNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^Kelvara_(webcam2?_)?([0-9]+(?:[_-][A-Za-z0-9]+)?)\\.mov$"));
    return pattern;
}

} // namespace

bool isOwnRecordingFileName(const QString& fileName)
{
    return recordingNamePattern().match(fileName).hasMatch();
}

std::vector<QString> withoutScreenTakes(const std::vector<QString>& leftOver)
{
    const QRegularExpression& pattern = recordingNamePattern();
    QSet<QString> screenStamps;
    for (const QString& path : leftOver) {
        const auto match = pattern.match(QFileInfo(path).fileName());
        if (match.hasMatch() && match.captured(1).isEmpty())
            screenStamps.insert(match.captured(2));
    }
    std::vector<QString> rest;
    for (const QString& path : leftOver) {
        const auto match = pattern.match(QFileInfo(path).fileName());
        if (!match.hasMatch() || !screenStamps.contains(match.captured(2)))
            rest.push_back(path);
    }
    return rest;
}

bool isOwnTemporaryRecording(const QString& path)
{
    const auto folder = realTemporaryFolder();
    if (!folder || path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!isOwnRecordingFileName(info.fileName()))
        return false;
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return !parent.isEmpty() && parent == *folder;
}

bool removeOwnTemporaryRecording(const QString& path)
{
    if (!isOwnTemporaryRecording(path))
        return false;
    const auto folder = realTemporaryFolder();
    const FileDescriptor fd = openFolder(*folder);
    return fd.valid() && unlinkRegularFileAt(fd.get(), QFileInfo(path).fileName());
}

int sweepOwnTemporaryRecordings(const std::vector<QString>& keep)
{
    const auto folder = realTemporaryFolder();
    if (!folder)
        return 0;
    std::vector<QString> kept;
    for (const QString& path : keep) {
        if (isOwnTemporaryRecording(path))
            kept.push_back(QFileInfo(path).fileName());
    }
    const FileDescriptor fd = openFolder(*folder);
    if (!fd.valid())
        return 0;
    const int listing = ::dup(fd.get());
    if (listing < 0)
        return 0;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return 0;
    }
    std::vector<QString> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (isOwnRecordingFileName(name) && std::find(kept.begin(), kept.end(), name) == kept.end())
            names.push_back(name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const QString& name : names)
        removed += unlinkRegularFileAt(fd.get(), name) ? 1 : 0;
    return removed;
}

std::vector<QString> leftOverTemporaryRecordings(double before, std::size_t limit)
{
    const auto folder = realTemporaryFolder();
    if (!folder)
        return {};
    const FileDescriptor fd = openFolder(*folder);
    if (!fd.valid())
        return {};
    const int listing = ::dup(fd.get());
    if (listing < 0)
        return {};
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return {};
    }
    struct Found {
        double written;
        QString path;
    };
    std::vector<Found> found;
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isOwnRecordingFileName(name))
            continue;
        struct stat info {};
        if (::fstatat(fd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != me)
            continue;
        const double written = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) * 1e-9;
        // A movie a recording still writes, in this process or another, is not left over.
        if (written < before && !isBeingWritten(*folder + u'/' + name))
            found.push_back({written, *folder + u'/' + name});
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.written < b.written; });
    std::vector<QString> paths;
    for (std::size_t i = 0; i < found.size() && i < limit; ++i)
        paths.push_back(found[i].path);
    return paths;
}

QString recoveredRecordingsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/kelvara/Recovered Recordings");
}

RecoveredMovies recoverMovies(const std::vector<QString>& movies)
{
    RecoveredMovies recovered;
    recovered.paths = movies;
    const QString base = recoveredRecordingsDirectory();
    if (!QDir().mkpath(base))
        return recovered;
    const QDateTime now = QDateTime::currentDateTime();
    const QString stem = qFormat("Recording {:04d}-{:02d}-{:02d} at {:02d}.{:02d}.{:02d}", now.date().year(),
                                 now.date().month(), now.date().day(), now.time().hour(), now.time().minute(),
                                 now.time().second());
    for (int n = 1; n < 100 && recovered.folder.isEmpty(); ++n) {
        const QString candidate = base + u'/' + (n == 1 ? stem : stem + qFormat(" {}", n));
        bool exists = false;
        if (createDirectoryExclusively(candidate, &exists))
            recovered.folder = candidate;
        else if (!exists)
            return recovered;
    }
    if (recovered.folder.isEmpty())
        return recovered;
    recovered.allMoved = true;
    for (QString& path : recovered.paths) {
        const QString target = recovered.folder + u'/' + QFileInfo(path).fileName();
        if (moveFileWithoutReplacing(path, target))
            path = target;
        else
            recovered.allMoved = false;
    }
    return recovered;
}

namespace {

QString keptMoviesMessage(const QString& what, const RecoveredMovies& recovered)
{
    if (recovered.allMoved)
        return what + QStringLiteral(" Its movies were kept in \"%1\".").arg(recovered.folder);
    QStringList where;
    for (const QString& path : recovered.paths)
        where << path;
    return what + QStringLiteral(" Its movies were kept at: %1.").arg(where.join(QStringLiteral(", ")));
}

} // namespace

QString recoveredMoviesMessage(const RecoveredMovies& recovered)
{
    return keptMoviesMessage(QStringLiteral("The recording could not be saved as a project."), recovered);
}

QString leftOverMoviesMessage(const RecoveredMovies& recovered)
{
    return keptMoviesMessage(QStringLiteral("A recording that did not end properly was found."), recovered);
}

} // namespace kelvara

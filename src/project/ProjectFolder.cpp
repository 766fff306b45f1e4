#include "project/ProjectFolder.h"

#include "core/Numbers.h"
#include "model/AppSettings.h"
#include "platform/system/FolderSetting.h"
#include "project/FileOperations.h"
#include "project/MediaPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

constexpr int kMaxNameAttempts = 1000;

QString projectsDirectorySetting()
{
    return AppSettings::shared().projectDirectory();
}

bool isRealDirectory(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

enum class Entry { absent, regularFile, other };

Entry entryAt(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return Entry::absent;
    return S_ISREG(info.st_mode) ? Entry::regularFile : Entry::other;
}

// True when `folder` is `inner` or one of the folders above it.
bool holds(const QString& folder, const QString& inner)
{
    return folder == QStringLiteral("/") || inner == folder || inner.startsWith(folder + QLatin1Char('/'));
}

Status checkDeletableProject(const QUrl& folderURL)
{
    if (!folderURL.isLocalFile())
        return Error(ErrorKind::invalidArgument, QStringLiteral("Not a project folder: %1").arg(folderURL.toString()));
    QString path = QDir::cleanPath(folderURL.toLocalFile());
    const QString suffix = QLatin1Char('.') + QString::fromLatin1(kProjectExtension);
    const QString name = QFileInfo(path).fileName();
    const auto refused = [&] { return Error(ErrorKind::invalidArgument, QStringLiteral("Not a project folder: %1").arg(path)); };
    if (!QDir::isAbsolutePath(path) || name.size() <= suffix.size() || !name.endsWith(suffix))
        return refused();
    if (!isRealDirectory(path))
        return Error(ErrorKind::notFound, QStringLiteral("No project folder at %1").arg(path));
    // Whatever it is called, a folder that holds the home or the projects folder is not a project.
    const QString real = canonicalizePath(path);
    if (holds(real, canonicalizePath(QDir::homePath()))
        || holds(real, canonicalizePath(resolvedProjectsDirectory(projectsDirectorySetting()))))
        return refused();
    // A project's own files are regular files; links to them are not followed.
    const QDir dir(path);
    const Entry document = entryAt(dir.filePath(QString::fromLatin1(kProjectDocumentFileName)));
    const Entry recording = entryAt(dir.filePath(QString::fromLatin1(kRecordingFileName)));
    if (document == Entry::other || recording == Entry::other
        || (document != Entry::regularFile && recording != Entry::regularFile))
        return refused();
    return ok();
}

// $XDG_DATA_HOME/Trash as a real directory of ours, created (0700) when missing.
bool ensureHomeTrash()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        return false;
    QDir().mkpath(dataHome);
    const QByteArray trash = QFile::encodeName(dataHome + QStringLiteral("/Trash"));
    ::mkdir(trash.constData(), 0700);
    struct stat info {};
    return ::lstat(trash.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

} // namespace

QString projectNameForDate(const QDateTime& localTime)
{
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    return qFormat("Kelvara {:04d}-{:02d}-{:02d} at {:02d}.{:02d}.{:02d}", d.year(), d.month(), d.day(), t.hour(),
                   t.minute(), t.second());
}

QString resolvedProjectsDirectory(const QString& setting)
{
    return resolvedFolderSetting(setting, AppSettings::defaultProjectDirectory());
}

std::optional<Project> createProject(const QUrl& recordingURL, const std::optional<QUrl>& webcamURL,
                                     const std::optional<QUrl>& webcam2URL)
{
    return createProjectIn(resolvedProjectsDirectory(projectsDirectorySetting()), QDateTime::currentDateTime(),
                           recordingURL, webcamURL, webcam2URL);
}

std::optional<Project> createProjectIn(const QString& projectsDirectory, const QDateTime& now, const QUrl& recordingURL,
                                       const std::optional<QUrl>& webcamURL, const std::optional<QUrl>& webcam2URL)
{
    if (!recordingURL.isLocalFile())
        return std::nullopt;
    const QString recording = recordingURL.toLocalFile();
    // Do not make a folder for a recording that is not there.
    if (!QFileInfo(recording).isFile())
        return std::nullopt;

    QDir().mkpath(projectsDirectory); // a failure shows in the folder creation below

    const QString baseName = projectNameForDate(now);
    const QString extension = QLatin1Char('.') + QString::fromLatin1(kProjectExtension);
    QString name;
    QString folder;
    bool created = false;
    for (int attempt = 1; attempt <= kMaxNameAttempts && !created; ++attempt) {
        name = attempt == 1 ? baseName : baseName + qFormat(" {}", attempt);
        folder = QDir(projectsDirectory).filePath(name + extension);
        bool exists = false;
        if (createDirectoryExclusively(folder, &exists))
            created = true;
        else if (!exists)
            return std::nullopt;
    }
    if (!created)
        return std::nullopt;

    Project project{QUrl::fromLocalFile(folder), name};
    if (!moveFileWithoutReplacing(recording, project.filePath(QString::fromLatin1(kRecordingFileName)))) {
        // The folder is ours and empty; rmdir never removes anything that is in it.
        QDir().rmdir(folder);
        return std::nullopt;
    }
    auto moveCamera = [&](const std::optional<QUrl>& url, const char* fileName) {
        if (url && url->isLocalFile())
            (void)moveFileWithoutReplacing(url->toLocalFile(), project.filePath(QString::fromLatin1(fileName)));
    };
    moveCamera(webcamURL, kWebcamFileName);
    moveCamera(webcam2URL, kWebcam2FileName);
    return project;
}

Status deleteProject(const QUrl& folderURL)
{
    if (Status check = checkDeletableProject(folderURL); !check)
        return check;
    const QString path = QDir::cleanPath(folderURL.toLocalFile());
    // Qt falls back to the home trash, and with no usable home trash it has been seen to create
    // "files" and "info" in the current folder instead of failing; make sure it has one.
    if (!ensureHomeTrash() || !QFile::moveToTrash(path))
        return Error(QStringLiteral("The project could not be moved to the Trash: %1").arg(path));
    return ok();
}

Status deleteProjectPermanently(const QUrl& folderURL)
{
    if (Status check = checkDeletableProject(folderURL); !check)
        return check;
    const QString path = QDir::cleanPath(folderURL.toLocalFile());
    // removeRecursively removes links themselves, never what they point to.
    if (!QDir(path).removeRecursively())
        return Error(QStringLiteral("The project could not be deleted: %1").arg(path));
    return ok();
}

QString dropLeadingCharacters(qsizetype n, const QString& text)
{
    if (n <= 0)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return QString();
        position = next;
    }
    return text.mid(position);
}

} // namespace kelvara

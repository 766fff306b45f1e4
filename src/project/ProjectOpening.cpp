#include "project/ProjectOpening.h"

#include "core/Numbers.h"
#include "project/FileOperations.h"
#include "project/MediaPaths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kelvara {

namespace {

// Far beyond an hour of pointer samples; anything larger is not a document of ours.
constexpr qint64 kLargestDocument = qint64(1) << 30;

std::optional<QString> setAside(const QString& documentPath)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    const QString base = documentPath
                         + qFormat(".unreadable-{:04d}-{:02d}-{:02d}T{:02d}.{:02d}.{:02d}", d.year(), d.month(), d.day(),
                                   t.hour(), t.minute(), t.second());
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString target = attempt == 1 ? base : base + qFormat("-{}", attempt);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        if (copyFileWithoutReplacing(documentPath, target))
            return target;
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue; // the name was taken meanwhile
        // A document that cannot even be read is moved aside instead, so no later save replaces it.
        if (moveFileWithoutReplacing(documentPath, target))
            return target;
        return std::nullopt;
    }
    return std::nullopt;
}

OpenedProjectDocument unusable(const QString& path, const QString& reason, bool copyAside)
{
    OpenedProjectDocument result;
    result.setAsidePath = copyAside ? setAside(path) : std::nullopt;
    QString message = QStringLiteral("The project document could not be read: %1").arg(reason);
    if (result.setAsidePath)
        message += QStringLiteral(" (a copy was kept as %1)").arg(QFileInfo(*result.setAsidePath).fileName());
    result.problem = Error(message);
    return result;
}

} // namespace

OpenedProjectDocument openProjectDocument(const Project& project)
{
    const QString path = project.documentPath();
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return unusable(path, QString::fromLocal8Bit(std::strerror(errno)), false);
    }
    if (!S_ISREG(info.st_mode))
        return unusable(path, QStringLiteral("project.json is not a regular file"), false);
    if (info.st_size > kLargestDocument)
        return unusable(path, QStringLiteral("project.json is too large"), true);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unusable(path, file.errorString(), true);
    // readAll reserves what the file holds; read(limit) would reserve the whole limit up front.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unusable(path, file.errorString(), true);
    file.close();
    if (bytes.size() > kLargestDocument)
        return unusable(path, QStringLiteral("project.json is too large"), true);

    Result<ProjectSnapshot> decoded = decodeProjectDocument(bytes);
    if (!decoded)
        return unusable(path, decoded.error().message, true);
    OpenedProjectDocument result;
    result.snapshot = std::move(decoded).value();
    resolveProjectMediaPaths(*result.snapshot, project.folderURL);
    return result;
}

std::vector<KeyPressEvent> keyPressEventsFromSnapshot(const ProjectSnapshot& snapshot)
{
    std::vector<KeyPressEvent> events;
    if (snapshot.keyPressEvents) {
        events = *snapshot.keyPressEvents;
    } else if (snapshot.keyPressTimestamps) {
        for (double time : *snapshot.keyPressTimestamps)
            events.push_back(KeyPressEvent{time, KeyPressClass::normal});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const KeyPressEvent& a, const KeyPressEvent& b) { return a.timestamp < b.timestamp; });
    return events;
}

} // namespace kelvara

#include "project/ProjectOpening.h"

#include "core/Numbers.h"
#include "platform/system/OwnFiles.h"
#include "project/FileOperations.h"
#include "project/MediaPaths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kelvara {

namespace {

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

OpenedProjectDocument unusable(const QString& path, const Error& reason, bool copyAside)
{
    OpenedProjectDocument result;
    result.setAsidePath = copyAside ? setAside(path) : std::nullopt;
    QString message = QStringLiteral("The project document could not be read: %1").arg(reason.message);
    if (result.setAsidePath)
        message += QStringLiteral(" (a copy was kept as %1)").arg(QFileInfo(*result.setAsidePath).fileName());
    result.problem = Error(reason.kind, message);
    return result;
}

} // namespace

OpenedProjectDocument openProjectDocument(const Project& project)
{
    const QString path = project.documentPath();
    const Result<QByteArray> bytes = readOwnFile(path, static_cast<std::int64_t>(kProjectDocumentLimits.maxBytes));
    if (!bytes) {
        if (bytes.error().is(ErrorKind::notFound))
            return {};
        // A link, FIFO or device is not read, so there is nothing of ours to copy; the next save
        // replaces the entry itself.
        return unusable(path, bytes.error(), !bytes.error().is(ErrorKind::unsupported));
    }
    Result<ProjectSnapshot> decoded = decodeProjectDocument(*bytes);
    if (!decoded)
        return unusable(path, decoded.error(), true);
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
    sortKeyPressEventsByTime(events);
    return events;
}

} // namespace kelvara

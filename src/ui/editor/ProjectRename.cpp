#include "ui/editor/ProjectRename.h"

#include "editor/EditorState.h"
#include "project/FileOperations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace kelvara {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ProjectRename", text);
}

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

bool anythingAt(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// `url`'s path made absolute and without "." or ".." parts, for comparing.
QString cleanLocalPath(const QUrl& url)
{
    return url.isLocalFile() ? QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath()) : QString();
}

RenameProblem couldNotRename(const QString& reason)
{
    return {tr("Could not rename"), reason};
}

} // namespace

QString cleanedProjectName(const QString& typed)
{
    QString name = typed.trimmed();
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    return name;
}

QUrl rerootURL(const QUrl& url, const QString& oldPrefix, const QString& newPrefix)
{
    if (!url.isLocalFile())
        return url;
    const QString path = cleanLocalPath(url);
    if (!path.startsWith(oldPrefix))
        return url;
    return QUrl::fromLocalFile(newPrefix + path.mid(oldPrefix.size()));
}


namespace {

RenameResult renameMovie(EditorState& state, const QString& name)
{
    RenameResult result;
    const QUrl movie = *state.recordingURL();
    const QFileInfo info(cleanLocalPath(movie));
    const QString suffix = info.suffix();
    const QString target = info.dir().filePath(suffix.isEmpty() ? name : name + QLatin1Char('.') + suffix);
    if (QDir::cleanPath(target) == info.absoluteFilePath())
        return result;
    if (Status moved = moveFileWithoutReplacing(info.absoluteFilePath(), target); !moved) {
        result.problem = couldNotRename(moved.error().message);
        return result;
    }
    const QUrl oldURL = QUrl::fromLocalFile(info.absoluteFilePath());
    const QUrl newURL = QUrl::fromLocalFile(QDir::cleanPath(target));
    // The clips that play the movie follow it, in the history as well.
    state.moveMediaURLs([&](const QUrl& url) { return cleanLocalPath(url) == oldURL.toLocalFile() ? newURL : url; });
    result.moviePath = newURL.toLocalFile();
    return result;
}

} // namespace

RenameResult renameOpenProject(EditorState& state, const QString& typedName, const std::function<void()>& pause)
{
    RenameResult result;
    const QString name = cleanedProjectName(typedName);
    if (name.isEmpty())
        return result;
    if (name.startsWith(QLatin1Char('.'))) {
        // A hidden folder would vanish from the file manager, and "." or ".." are no names.
        result.problem = couldNotRename(tr("A name cannot begin with a dot."));
        return result;
    }
    if (state.isExporting()) {
        result.problem = couldNotRename(tr("The project cannot be renamed while it is being exported."));
        return result;
    }
    const auto& folderURL = state.projectFolder();
    if (!folderURL || folderURL->isEmpty()) {
        if (state.recordingURL() && state.recordingURL()->isLocalFile())
            return renameMovie(state, name);
        return result;
    }

    const QString folder = cleanLocalPath(*folderURL);
    const QString target =
        QDir::cleanPath(QFileInfo(folder).dir().filePath(name + QLatin1Char('.') + QLatin1String(kProjectExtension)));
    if (target == folder)
        return result;
    // The same folder reached through a link, or spelt differently, is no rename either.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (!canonicalFolder.isEmpty() && QFileInfo(target).canonicalFilePath() == canonicalFolder)
        return result;
    if (anythingAt(target)) {
        result.problem = RenameProblem{tr("Name already in use"),
                                       tr("A project named \"%1\" already exists in this folder.").arg(name)};
        return result;
    }

    if (state.isPlaying() && pause)
        pause();
    if (Status moved = renameFolderWithoutReplacing(folder, target); !moved) {
        result.problem = couldNotRename(moved.error().message);
        return result;
    }

    // Addresses may name the folder as stored or through its real path; both move.
    const QString oldPrefix = withSlash(folder);
    const QString oldCanonicalPrefix = canonicalFolder.isEmpty() ? oldPrefix : withSlash(canonicalFolder);
    const QString newPrefix = withSlash(target);
    state.moveToProjectFolder(QUrl::fromLocalFile(target), [&](const QUrl& url) {
        const QUrl moved = rerootURL(url, oldPrefix, newPrefix);
        return moved != url ? moved : rerootURL(url, oldCanonicalPrefix, newPrefix);
    });
    state.scheduleCompositionRebuild();
    result.project = Project{QUrl::fromLocalFile(target), name};
    return result;
}

} // namespace kelvara

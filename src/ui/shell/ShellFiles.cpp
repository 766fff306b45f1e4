#include "ui/shell/ShellFiles.h"

#include "core/JsonCoding.h"
#include "editor/EditorPreset.h"
#include "editor/PresetManager.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/system/OwnFiles.h"
#include "platform/system/WriterLock.h"
#include "project/FileOperations.h"
#include "project/Project.h"
#include "recording/RecordingFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace kelvara {

namespace {

// A projects folder with more entries than this is read no further.
constexpr int kRecentScanLimit = 10000;
constexpr std::int64_t kPresetFileLimit = std::int64_t(4) << 20;

bool isRecentKind(const QFileInfo& info)
{
    const QString extension = info.suffix().toLower();
    if (extension == QLatin1String("kelvara"))
        return true;
    return info.isFile()
           && (extension == QLatin1String("mov") || extension == QLatin1String("mp4") || extension == QLatin1String("gif"));
}

// "Kelvara_<stamp>.mov" → "<stamp>"; the camera movies of one recording share it.
const QRegularExpression& screenMoviePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^Kelvara_([0-9]+(?:[-_][A-Za-z0-9]+)?)\\.mov$"));
    return pattern;
}

} // namespace

std::vector<QString> recentEntries(const QString& folder, std::size_t limit)
{
    struct Entry {
        QString path;
        qint64 modified;
    };
    std::vector<Entry> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (int seen = 0; it.hasNext() && seen < kRecentScanLimit; ++seen) {
        const QFileInfo info(it.nextFileInfo());
        if (info.fileName().startsWith(u'.') || !isRecentKind(info))
            continue;
        const QDateTime modified = info.lastModified();
        entries.push_back({info.absoluteFilePath(),
                           modified.isValid() ? modified.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    std::vector<QString> paths;
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i)
        paths.push_back(entries[i].path);
    return paths;
}

QString recentEntryTitle(const QString& path)
{
    return QFileInfo(path).completeBaseName();
}

std::optional<QString> newestUnfinishedRecording(double before)
{
    const std::vector<QString> leftOver = leftOverTemporaryRecordings(before);  // oldest first
    for (auto it = leftOver.rbegin(); it != leftOver.rend(); ++it) {
        if (screenMoviePattern().match(QFileInfo(*it).fileName()).hasMatch())
            return *it;
    }
    return std::nullopt;
}

bool movieHoldsPicture(const QString& movie)
{
    VideoReaderOptions options;
    options.threadCount = 1;
    auto reader = VideoFrameReader::open(movie, options);
    return reader && (*reader)->nextFrame().has_value();
}

Result<QString> recoverIntoProject(const QString& movie, const QString& projectsFolder)
{
    const QFileInfo source(movie);
    const auto match = screenMoviePattern().match(source.fileName());
    if (!match.hasMatch() || !isOwnTemporaryRecording(movie))
        return Error(ErrorKind::invalidArgument, QCoreApplication::translate("ShellFiles", "“%1” is not an unfinished recording.").arg(source.fileName()));
    if (isBeingWritten(movie))
        return Error(ErrorKind::alreadyExists, QCoreApplication::translate("ShellFiles", "“%1” is still being recorded.").arg(source.fileName()));
    if (!QDir().mkpath(projectsFolder))
        return Error(ErrorKind::ioFailed, QCoreApplication::translate("ShellFiles", "The folder “%1” could not be made.").arg(projectsFolder));

    const QString stem = QStringLiteral("Recovered Recording ")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    QString folder;
    for (int n = 1; n < 100 && folder.isEmpty(); ++n) {
        const QString candidate = QDir(projectsFolder).filePath((n == 1 ? stem : stem + QStringLiteral(" %1").arg(n))
                                                                + QStringLiteral(".kelvara"));
        bool exists = false;
        if (auto made = createDirectoryExclusively(candidate, &exists))
            folder = candidate;
        else if (!exists)
            return Error(made.error().kind, QCoreApplication::translate("ShellFiles", "The project folder could not be made: %1").arg(made.error().message));
    }
    if (folder.isEmpty())
        return Error(ErrorKind::alreadyExists, QCoreApplication::translate("ShellFiles", "No free name for the recovered project in “%1”.").arg(projectsFolder));

    if (auto moved = moveFileWithoutReplacing(movie, QDir(folder).filePath(QString::fromLatin1(kRecordingFileName))); !moved) {
        QDir().rmdir(folder);
        return Error(moved.error().kind, QCoreApplication::translate("ShellFiles", "The recording could not be moved into a project: %1").arg(moved.error().message));
    }
    // The cameras of the same recording come along; one that cannot be moved stays where it was.
    const QString stamp = match.captured(1);
    const std::pair<QString, const char*> cameras[] = {
        {QStringLiteral("Kelvara_webcam_") + stamp + QStringLiteral(".mov"), kWebcamFileName},
        {QStringLiteral("Kelvara_webcam2_") + stamp + QStringLiteral(".mov"), kWebcam2FileName},
    };
    for (const auto& [name, target] : cameras) {
        const QString camera = source.dir().filePath(name);
        if (QFileInfo(camera).isFile() && isOwnTemporaryRecording(camera) && !isBeingWritten(camera))
            (void)moveFileWithoutReplacing(camera, QDir(folder).filePath(QString::fromLatin1(target)));
    }
    return folder;
}

Result<QString> importPresetFile(const QString& path, PresetManager& presets)
{
    const auto failed = [](const QString& reason) {
        return Error(ErrorKind::unreadable, QCoreApplication::translate("ShellFiles", "Could not read preset file: %1").arg(reason));
    };
    const Result<QByteArray> bytes = readOwnFile(path, kPresetFileLimit);
    if (!bytes)
        return Error(bytes.error().kind, QCoreApplication::translate("ShellFiles", "Could not read preset file: %1").arg(bytes.error().message));
    const Result<Json> json = parseJson(std::string_view(bytes->constData(), std::size_t(bytes->size())), JsonLimits{std::size_t(kPresetFileLimit), 64});
    if (!json)
        return failed(json.error().message);
    if (!json->is_object())
        return failed(QStringLiteral("the file holds no single preset."));
    auto preset = EditorPreset::fromJson(*json);
    if (!preset)
        return failed(preset.error().message);
    // Read the file again: another window may have changed it, and an unreadable one must be seen.
    presets.cachedUserPresets.reset();
    presets.addUserPreset(*preset);
    if (presets.lastSaveFailed())
        return Error(ErrorKind::ioFailed, presets.lastProblem().value_or(QCoreApplication::translate("ShellFiles", "The presets could not be saved.")));
    return preset->name;
}

} // namespace kelvara

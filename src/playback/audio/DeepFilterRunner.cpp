#include "playback/audio/DeepFilterRunner.h"

#include "core/Identifiers.h"
#include "platform/media/AudioFileReader.h"
#include "platform/system/TemporaryFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvara::DeepFilterRunner {

namespace {

constexpr std::int64_t kConversionFrames = 65536;

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// A regular file we may execute and that nobody but its owner can change. `ownCopy`: our own file
// in the private folder, which must not be a link and must belong to us.
bool isUsableExecutable(const QString& path, bool ownCopy)
{
    if (path.isEmpty())
        return false;
    struct stat st {};
    const QByteArray native = nativePath(path);
    if ((ownCopy ? ::lstat(native.constData(), &st) : ::stat(native.constData(), &st)) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    if (ownCopy && st.st_uid != ::geteuid())
        return false;
    return ::access(native.constData(), X_OK) == 0;
}

std::optional<QString> copyIntoPrivateFolder(const QString& resource)
{
    auto folder = privateTemporaryDirectory();
    if (!folder)
        return std::nullopt;
    const QString copy = *folder + u'/' + QLatin1String(copyName);
    if (isUsableExecutable(copy, true))
        return copy;
    removeWithoutFollowing(copy);
    auto created = createExclusiveTemporaryFile(QLatin1String(copyName));
    if (!created)
        return std::nullopt;
    QFile source(resource);
    QFile target(*created);
    bool copied = source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly | QIODevice::Truncate);
    while (copied && !source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        copied = !chunk.isEmpty() && target.write(chunk) == chunk.size();
    }
    copied = copied && target.flush();
    target.close();
    if (!copied || ::chmod(nativePath(*created).constData(), 0700) != 0) {
        removeWithoutFollowing(*created);
        return std::nullopt;
    }
    return *created;
}

// Removes the run's work folder on every way out.
struct WorkFolder {
    QString path;
    ~WorkFolder()
    {
        if (!path.isEmpty())
            removeWithoutFollowing(path);
    }
};

// Ends whatever the filter left running in its process group, on every way out: a filter that
// exits may leave children behind.
struct ProcessGroup {
    pid_t id = 0;
    ~ProcessGroup()
    {
        if (id > 0)
            ::kill(-id, SIGKILL);
    }
};

void stopProcessGroup(QProcess& process, const ProcessGroup& group)
{
    if (group.id > 0)
        ::kill(-group.id, SIGKILL);
    process.kill();
    process.waitForFinished(-1);
}

// The one file a command names: a name without a slash is looked up on PATH once, anything else
// is taken from the working folder. The result is absolute, so the file checked is the file run.
QString resolveCommand(const QString& command)
{
    if (command.isEmpty())
        return {};
    const QString found = command.contains(u'/') ? command : QStandardPaths::findExecutable(command);
    if (found.isEmpty())
        return {};
    return QFileInfo(found).absoluteFilePath();
}

} // namespace

QString installedResourceFolder()
{
    if (!QCoreApplication::instance())
        return {};
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kelvara"));
}

std::optional<QString> locateExecutable(const Options& options)
{
    const QString fromEnvironment =
        resolveCommand(QProcessEnvironment::systemEnvironment().value(QLatin1String(environmentVariable)));
    if (isUsableExecutable(fromEnvironment, false))
        return fromEnvironment;
    if (options.resourceFolder.isEmpty())
        return std::nullopt;
    const QString resource = options.resourceFolder + u'/' + QLatin1String(resourceName);
    if (!QFile::exists(resource))
        return std::nullopt;
    if (isUsableExecutable(resource, false))
        return resource;
    return copyIntoPrivateFolder(resource);
}

std::optional<double> convertAudioFile(const QString& from, const QString& to, const AudioFileOptions& format)
{
    auto source = AudioFileReader::open(from);
    if (!source)
        return std::nullopt;
    const int channels = (*source)->channelCount();
    const int rate = (*source)->sampleRate();
    auto target = AudioFileWriter::create(to, rate, channels, format);
    if (!target)
        return std::nullopt;
    std::vector<float> buffer;
    try {
        buffer.resize(size_t(kConversionFrames) * size_t(channels));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::int64_t frames = 0;
    for (;;) {
        auto got = (*source)->read(buffer.data(), kConversionFrames);
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        if (!(*target)->write(buffer.data(), *got))
            return std::nullopt;
        frames += *got;
    }
    if (!(*target)->finish())
        return std::nullopt;
    return double(frames) / double(rate);
}

double expectedDuration(double seconds)
{
    return std::max(seconds * 0.06 + 0.4, 0.5);
}

std::chrono::milliseconds timeLimit(double seconds)
{
    const double limit = std::max(60.0, 3.0 * std::max(seconds, 0.0));
    return std::chrono::milliseconds(std::int64_t(std::min(limit, 1e9) * 1000));
}

std::optional<QString> denoise(const QString& inputPath, const QString& outputPath, const AudioProgress& progress,
                               const TaskHandle* cancel, const Options& options)
{
    const auto executable = locateExecutable(options);
    if (!executable)
        return std::nullopt;
    auto temporary = privateTemporaryDirectory();
    if (!temporary)
        return std::nullopt;
    const QString folder = *temporary + QStringLiteral("/kelvara-df-") + uuidString(newUuid());
    if (::mkdir(nativePath(folder).constData(), 0700) != 0)
        return std::nullopt;
    WorkFolder work{folder};
    const QString toolInput = folder + QStringLiteral("/mic.wav");
    const QString toolOutputFolder = folder + QStringLiteral("/out");
    const QString toolResult = toolOutputFolder + QStringLiteral("/mic.wav");

    const auto duration =
        convertAudioFile(inputPath, toolInput, AudioFileOptions{AudioSampleFormat::int16, true});
    if (!duration)
        return std::nullopt;

    QProcess process;
    process.setProgram(*executable);
    process.setArguments({QStringLiteral("-D"), QStringLiteral("-o"), toolOutputFolder, toolInput});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Its own process group, so stopping it also stops whatever it started.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start();
    if (!process.waitForStarted(-1))
        return std::nullopt;
    const ProcessGroup group{pid_t(process.processId())};

    const double expected = expectedDuration(*duration);
    const auto limit = options.timeLimit.value_or(timeLimit(*duration));
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(100) && process.state() != QProcess::NotRunning) {
        if ((cancel && cancel->isCancelled()) || std::chrono::milliseconds(clock.elapsed()) >= limit) {
            stopProcessGroup(process, group);
            return std::nullopt;
        }
        if (progress)
            progress(std::min(double(clock.elapsed()) / 1000.0 / expected, 0.95));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;

    if (!convertAudioFile(toolResult, outputPath, AudioFileOptions{AudioSampleFormat::float32, true}))
        return std::nullopt;
    if (progress)
        progress(1.0);
    return outputPath;
}

} // namespace kelvara::DeepFilterRunner

#include "AudioFiles.h"

#include "platform/media/AudioFileReader.h"
#include "platform/system/TemporaryFolder.h"
#include "playback/audio/DeepFilterRunner.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Sets or clears an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QString& value) : m_name(name), m_saved(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_saved;
    bool m_had;
};

class DeepFilterRunnerTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        QDir(tempHome.home()).mkpath(QStringLiteral("log"));
        QDir(tempHome.home()).mkpath(QStringLiteral("resources"));
        input = privatePath(QStringLiteral("raw.caf"));
        AudioData audio = sine(440, 0.5, 1.0, 2);
        audio.samples[100] = 1.5f;    // beyond full scale: the 16-bit copy must clip, not wrap
        audio.samples[102] = -1.5f;
        writeAudioFile(input, audio);
        output = privatePath(QStringLiteral("denoised.caf"));
    }

    QString log(const QString& name) const { return tempHome.path(QStringLiteral("log/") + name); }
    QString resources() const { return tempHome.path(QStringLiteral("resources")); }

    // A filter script at `path` that does `body` with its four arguments ($1 to $4).
    QString writeFilter(const QString& path, const QString& body, QFile::Permissions permissions = QFile::Permissions(0x7755))
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("#!/bin/sh\nLOG='" + tempHome.path(QStringLiteral("log")) + "'\n" + body + "\n").toUtf8());
        file.close();
        file.setPermissions(permissions);
        return path;
    }
    // What the real filter does as far as we are concerned: its result under the input's name.
    QString copyingFilterBody() const
    {
        return QString::fromUtf8(R"sh(printf '%s\n' "$@" > "$LOG/args"
stat -c '%a' "$4" "$(dirname "$4")" > "$LOG/modes"
cp "$4" "$LOG/input.wav"
mkdir -p "$3" && cp "$4" "$3/mic.wav")sh");
    }

    DeepFilterRunner::Options options() const { return {resources(), std::nullopt}; }

    QString input;
    QString output;
};

int workFoldersLeft()
{
    return int(privateFilesStartingWith(QStringLiteral("kelvara-df-")).size());
}

QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST_F(DeepFilterRunnerTest, runsTheFilterOnAPrivate16BitCopyAndReturnsItsResult)
{
    ScopedEnvironment env(DeepFilterRunner::environmentVariable, writeFilter(tempHome.path(QStringLiteral("fake-filter")), copyingFilterBody()));
    std::vector<double> progress;
    const auto result = DeepFilterRunner::denoise(input, output, [&](double p) { progress.push_back(p); }, nullptr, options());
    ASSERT_EQ(result, std::optional<QString>(output));

    const QStringList args = lines(log(QStringLiteral("args")));
    ASSERT_EQ(args.size(), 4);
    EXPECT_EQ(args[0], QStringLiteral("-D"));
    EXPECT_EQ(args[1], QStringLiteral("-o"));
    const QRegularExpression work(QStringLiteral("^(.*)/kelvara-df-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString folder = QFileInfo(args[3]).path();
    const auto match = work.match(folder);
    ASSERT_TRUE(match.hasMatch()) << folder.toStdString();
    EXPECT_EQ(match.captured(1), privateTemporaryDirectory().valueOr(QString()));
    EXPECT_EQ(args[2], folder + QStringLiteral("/out"));
    EXPECT_EQ(args[3], folder + QStringLiteral("/mic.wav"));
    // Nobody else can read the copy or enter its folder, and the folder is gone afterwards.
    EXPECT_EQ(lines(log(QStringLiteral("modes"))), (QStringList{QStringLiteral("600"), QStringLiteral("700")}));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(workFoldersLeft(), 0);

    // The tool was given 16-bit samples, clipped at full scale.
    auto given = AudioFileReader::open(log(QStringLiteral("input.wav")));
    ASSERT_TRUE(given);
    auto samples = (*given)->readAll();
    ASSERT_TRUE(samples);
    EXPECT_NEAR((*samples)[100], 32767.0 / 32768.0, 1e-4);
    EXPECT_NEAR((*samples)[102], -1.0, 1e-4);
    EXPECT_NEAR((*samples)[2], readAudioFile(input).samples[2], 1.0 / 32768);

    const AudioData result_ = readAudioFile(output);
    EXPECT_EQ(result_.sampleRate, 48000);
    EXPECT_EQ(result_.channelCount, 2);
    EXPECT_EQ(result_.frameCount(), 48000);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    for (size_t i = 0; i + 1 < progress.size(); ++i)
        EXPECT_LE(progress[i], 0.95);
}

TEST_F(DeepFilterRunnerTest, anyFailureGivesNothingAndLeavesNoWorkFolder)
{
    struct Case {
        const char* name;
        QString body;
    };
    const Case cases[] = {
        {"exits with 1", QStringLiteral("mkdir -p \"$3\" && cp \"$4\" \"$3/mic.wav\"; exit 1")},
        {"writes another name", QStringLiteral("mkdir -p \"$3\" && cp \"$4\" \"$3/other.wav\"")},
        {"writes no audio", QStringLiteral("mkdir -p \"$3\" && echo nonsense > \"$3/mic.wav\"")},
        {"is killed", QStringLiteral("kill -9 $$")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment env(DeepFilterRunner::environmentVariable, writeFilter(tempHome.path(QStringLiteral("fake-filter")), c.body));
        EXPECT_FALSE(DeepFilterRunner::denoise(input, output, {}, nullptr, options()));
        EXPECT_EQ(workFoldersLeft(), 0);
        EXPECT_FALSE(QFile::exists(output));
    }
    // No filter at all: nothing, at once.
    ScopedEnvironment none(DeepFilterRunner::environmentVariable, QString());
    EXPECT_FALSE(DeepFilterRunner::denoise(input, output, {}, nullptr, options()));
    EXPECT_EQ(workFoldersLeft(), 0);
}

TEST_F(DeepFilterRunnerTest, findsTheFilterThroughTheEnvironmentOrTheInstalledResources)
{
    const QString resource = writeFilter(resources() + QStringLiteral("/deep-filter"), QStringLiteral("exit 0"));
    struct Case {
        const char* name;
        QFile::Permissions permissions;   // of the file the environment names
        bool usesEnvironment;
    };
    const Case cases[] = {
        {"executable", QFile::Permissions(0x7755), true},
        {"not executable", QFile::Permissions(0x6644), false},
        {"writable by others", QFile::Permissions(0x7777), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString named = writeFilter(tempHome.path(QStringLiteral("named-filter")), QStringLiteral("exit 0"), c.permissions);
        ScopedEnvironment env(DeepFilterRunner::environmentVariable, named);
        EXPECT_EQ(DeepFilterRunner::locateExecutable(options()), std::optional<QString>(c.usesEnvironment ? named : resource));
    }

    ScopedEnvironment none(DeepFilterRunner::environmentVariable, QString());
    EXPECT_FALSE(DeepFilterRunner::locateExecutable({tempHome.path(QStringLiteral("nowhere")), std::nullopt}));
    // A resource that lost its execute permission is copied once into the private folder and the
    // copy is used from then on.
    QFile::setPermissions(resource, QFile::Permissions(0x6644));
    const auto copy = DeepFilterRunner::locateExecutable(options());
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, privateTemporaryDirectory().valueOr(QString()) + QStringLiteral("/kelvara-deep-filter"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(*copy).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    writeFilter(resource, QStringLiteral("exit 3"), QFile::Permissions(0x6644));
    EXPECT_EQ(DeepFilterRunner::locateExecutable(options()), copy);
    QFile copied(*copy);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copied.readAll().endsWith("exit 0\n"));
}

TEST_F(DeepFilterRunnerTest, aFilterThatRunsTooLongIsStoppedWithEverythingItStarted)
{
    // The filter leaves a child of its own running and never finishes.
    ScopedEnvironment env(DeepFilterRunner::environmentVariable,
                          writeFilter(tempHome.path(QStringLiteral("stuck-filter")),
                                      QStringLiteral("sleep 600 &\necho $! > \"$LOG/child\"\nwait")));
    DeepFilterRunner::Options limited = options();
    limited.timeLimit = std::chrono::milliseconds(500);
    EXPECT_FALSE(DeepFilterRunner::denoise(input, output, {}, nullptr, limited));
    EXPECT_EQ(workFoldersLeft(), 0);

    const QStringList child = lines(log(QStringLiteral("child")));
    ASSERT_EQ(child.size(), 1);
    const QString stat = QStringLiteral("/proc/%1/stat").arg(child[0]);
    // Gone, or a zombie waiting for its new parent to collect it.
    EXPECT_TRUE(waitUntil([&] {
        QFile file(stat);
        return !file.open(QIODevice::ReadOnly) || file.readAll().contains(") Z ");
    }));

    // Cancelling stops it the same way.
    TaskHandle cancelled;
    cancelled.cancel();
    EXPECT_FALSE(DeepFilterRunner::denoise(input, output, {}, &cancelled, options()));
    EXPECT_EQ(workFoldersLeft(), 0);
}

TEST_F(DeepFilterRunnerTest, theFileCheckedIsTheFileRun)
{
    // One filter of that name in the working folder, another on PATH; each logs which it is.
    const QString cwd = tempHome.path(QStringLiteral("cwd"));
    const QString bin = tempHome.path(QStringLiteral("bin"));
    QDir().mkpath(cwd);
    QDir().mkpath(bin);
    const QString inWorkingFolder = writeFilter(cwd + QStringLiteral("/df-tool"), QStringLiteral("echo cwd > \"$LOG/ran\"\n") + copyingFilterBody());
    const QString onPath = writeFilter(bin + QStringLiteral("/df-tool"), QStringLiteral("echo path > \"$LOG/ran\"\n") + copyingFilterBody());
    const QString oldWorkingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd));
    ScopedEnvironment path("PATH", bin + u':' + qEnvironmentVariable("PATH"));
    struct Case {
        const char* name;
        QString named;
        QString pathNotExecutable;   // made not executable for this case
        std::optional<QString> located;
        const char* ran;
    };
    const Case cases[] = {
        {"a bare name is looked up on PATH", QStringLiteral("df-tool"), QString(), onPath, "path"},
        {"a bare name only in the working folder is not used", QStringLiteral("df-tool"), onPath, std::nullopt, nullptr},
        {"a relative path is taken from the working folder", QStringLiteral("./df-tool"), QString(), inWorkingFolder, "cwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log(QStringLiteral("ran")));
        if (!c.pathNotExecutable.isEmpty())
            QFile::setPermissions(c.pathNotExecutable, QFile::Permissions(0x6644));
        ScopedEnvironment env(DeepFilterRunner::environmentVariable, c.named);
        EXPECT_EQ(DeepFilterRunner::locateExecutable(options()), c.located);
        const auto result = DeepFilterRunner::denoise(input, output, {}, nullptr, options());
        EXPECT_EQ(result.has_value(), c.ran != nullptr);
        EXPECT_EQ(lines(log(QStringLiteral("ran"))), c.ran ? QStringList{QString::fromUtf8(c.ran)} : QStringList());
        if (!c.pathNotExecutable.isEmpty())
            QFile::setPermissions(c.pathNotExecutable, QFile::Permissions(0x7755));
    }
    QDir::setCurrent(oldWorkingFolder);
}

TEST_F(DeepFilterRunnerTest, aFilterThatFinishesLeavesNothingRunning)
{
    ScopedEnvironment env(DeepFilterRunner::environmentVariable,
                          writeFilter(tempHome.path(QStringLiteral("parent-filter")),
                                      copyingFilterBody() + QStringLiteral("\nsleep 600 >/dev/null 2>&1 &\necho $! > \"$LOG/child\"")));
    ASSERT_TRUE(DeepFilterRunner::denoise(input, output, {}, nullptr, options()));
    const QStringList child = lines(log(QStringLiteral("child")));
    ASSERT_EQ(child.size(), 1);
    const QString stat = QStringLiteral("/proc/%1/stat").arg(child[0]);
    // Gone, or a zombie waiting for its new parent to collect it.
    EXPECT_TRUE(waitUntil([&] {
        QFile file(stat);
        return !file.open(QIODevice::ReadOnly) || file.readAll().contains(") Z ");
    }));
}

TEST_F(DeepFilterRunnerTest, theResultKeepsTheFiltersRateAndChannels)
{
    const QString prepared = tempHome.path(QStringLiteral("prepared.wav"));
    writeAudioFile(prepared, sine(300, 0.5, 0.5, 1, 44100));
    ScopedEnvironment env(DeepFilterRunner::environmentVariable,
                          writeFilter(tempHome.path(QStringLiteral("fake-filter")),
                                      QStringLiteral("mkdir -p \"$3\" && cp '%1' \"$3/mic.wav\"").arg(prepared)));
    ASSERT_TRUE(DeepFilterRunner::denoise(input, output, {}, nullptr, options()));
    const AudioData result = readAudioFile(output);
    EXPECT_EQ(result.sampleRate, 44100);
    EXPECT_EQ(result.channelCount, 1);
    EXPECT_EQ(result.frameCount(), 22050);
}

TEST(DeepFilterTiming, estimatesAndLimitsFromTheInputsDuration)
{
    struct Case {
        double seconds;
        double expected;
        std::int64_t limitMs;
    };
    const Case cases[] = {{0, 0.5, 60000}, {1, 0.5, 60000}, {60, 4.0, 180000}, {3600, 216.4, 10800000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_NEAR(DeepFilterRunner::expectedDuration(c.seconds), c.expected, 1e-9);
        EXPECT_EQ(DeepFilterRunner::timeLimit(c.seconds).count(), c.limitMs);
    }
}

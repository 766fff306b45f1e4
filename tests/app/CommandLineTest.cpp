#include "app/DisplayCheck.h"
#include "app/SingleInstance.h"

#include "model/AppSettings.h"
#include "platform/system/TemporaryFolder.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// The built program's environment without any display: no X server, no Wayland compositor and no
// platform chosen for it.
QProcessEnvironment withoutDisplay(const test::ScopedTempHome& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KELVARA_TEST_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.home());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path(QStringLiteral("run")));
    return env;
}

struct Ran {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

Ran run(const QProcessEnvironment& env, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KELVARA_BINARY), arguments);
    // Spinning the event loop: a test may be the running instance the program talks to.
    const bool finished = test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitCode(), process.exitStatus(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay)
{
    test::ScopedTempHome home;
    QDir().mkpath(home.path(QStringLiteral("run")));
    QFile::setPermissions(home.path(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    struct Case {
        QStringList arguments;
        QString expected;
    };
    const Case cases[] = {
        {{QStringLiteral("--help")}, QStringLiteral("[PATH]")},
        {{QStringLiteral("-h")}, QStringLiteral("A project folder or a movie file to open.")},
        // Qt's options too, as its own help line promises.
        {{QStringLiteral("--help-all")}, QStringLiteral("--version")},
        {{QStringLiteral("--help-all")}, QStringLiteral("-platform <platformName[:options]>")},
        {{QStringLiteral("--version")}, QStringLiteral("Kelvara " KELVARA_VERSION_TEXT "\n")},
        {{QStringLiteral("-v")}, QStringLiteral("Kelvara " KELVARA_VERSION_TEXT "\n")},
        // Qt's own options are the window system's, and an answer on the terminal needs none.
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--version")}, QStringLiteral("Kelvara ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const Ran ran = run(withoutDisplay(home), c.arguments);
        EXPECT_EQ(ran.status, QProcess::NormalExit);
        EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
        EXPECT_TRUE(ran.out.contains(c.expected)) << ran.out.toStdString();
    }
}

// Without a display the program says so, or what is wrong with its arguments, and fails; Qt would
// abort the process and dump its core.
TEST(CommandLine, WithoutADisplayItSaysWhyAndFails)
{
    test::ScopedTempHome home;
    QDir().mkpath(home.path(QStringLiteral("run")));
    QFile::setPermissions(home.path(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    struct Case {
        QStringList arguments;
        QString display;  // DISPLAY, unset when empty
        QString expected;
    };
    const QString none = QStringLiteral("needs a graphical desktop to show its windows, and there is none here: neither "
                                        "DISPLAY nor WAYLAND_DISPLAY is set.");
    const Case cases[] = {
        {{}, {}, none},
        {{QStringLiteral("clip.mp4")}, {}, none},
        // An X server that is not there.
        {{}, QStringLiteral(":97"), QStringLiteral("the X display \":97\" does not answer")},
        {{QStringLiteral("-platform"), QStringLiteral("xcb")}, {}, none},
        // A mistyped option is named, as it is with a display.
        {{QStringLiteral("--versoin")}, {}, QStringLiteral("Unknown option 'versoin'.")},
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--versoin")}, {}, QStringLiteral("Unknown option 'versoin'.")},
        // A platform that needs no display starts, and reads the arguments itself.
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--versoin")}, {}, QStringLiteral("Unknown option 'versoin'.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.display + QLatin1Char(' ') + c.arguments.join(QLatin1Char(' '))).toStdString());
        QProcessEnvironment env = withoutDisplay(home);
        if (!c.display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), c.display);
        const Ran ran = run(env, c.arguments);
        EXPECT_EQ(ran.status, QProcess::NormalExit) << ran.err.toStdString();
        EXPECT_EQ(ran.exitCode, 1) << ran.err.toStdString();
        EXPECT_TRUE(ran.err.contains(c.expected)) << ran.err.toStdString();
        EXPECT_FALSE(ran.err.contains(QStringLiteral("Aborted"))) << ran.err.toStdString();
    }
}

// The manual page's FILES name the folders the program keeps the user's work and its own files
// in, and its EXIT STATUS the codes the program ends with, no more.
TEST(CommandLine, TheManualPageNamesTheFoldersAndExitCodesOfTheProgram)
{
    QFile page(QStringLiteral(KELVARA_MAN_PAGE));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    const auto section = [&](const QString& name) {
        const qsizetype from = text.indexOf(QStringLiteral(".SH ") + name + u'\n');
        if (from < 0)
            return QString();
        const qsizetype to = text.indexOf(QStringLiteral("\n.SH "), from + 1);
        return text.mid(from, to < 0 ? -1 : to - from);
    };

    test::ScopedTempHome home;
    const auto shown = [&](const QString& path) {
        EXPECT_TRUE(path.startsWith(home.home() + u'/')) << path.toStdString();
        return QStringLiteral("~") + path.mid(home.home().size()) + u'/';
    };
    const Result<QString> cache = privateCacheDirectory(QStringLiteral("tmp"));
    ASSERT_TRUE(cache) << cache.error().message.toStdString();
    const QString files = section(QStringLiteral("FILES"));
    for (const QString& folder : {shown(AppSettings::defaultProjectDirectory()), shown(AppSettings::defaultLastExportFolder().toLocalFile()),
                                  shown(QFileInfo(*cache).path())}) {
        const bool named = files.contains(QStringLiteral("\n.I ") + folder + u'\n')
                           || files.contains(QStringLiteral("\n.I \"") + folder + QStringLiteral("\"\n"));
        EXPECT_TRUE(named) << folder.toStdString() << " is not in FILES:\n" << files.toStdString();
    }

    // What the program ends with: an answer, and a mistyped option.
    QSet<int> codes;
    for (const QString& argument : {QStringLiteral("--version"), QStringLiteral("--versoin")})
        codes.insert(run(withoutDisplay(home), {argument}).exitCode);
    ASSERT_EQ(codes, (QSet<int>{0, 1}));
    QSet<int> listed;
    const QString status = section(QStringLiteral("EXIT STATUS"));
    const QRegularExpression entry(QStringLiteral("\n\\.TP\n\\.B (\\d+)\n"));
    for (auto it = entry.globalMatch(status); it.hasNext();)
        listed.insert(it.next().captured(1).toInt());
    EXPECT_EQ(listed, codes) << status.toStdString();
}

TEST(CommandLine, TheDisplayCheckTriesWhatQtWouldStartOn)
{
    struct Case {
        const char* name;
        DisplayEnvironment env;
        bool x11Answers;
        bool waylandAnswers;
        bool missing;
        QString probedSocket;  // the Wayland socket tried, when one is
    };
    const QString run = QStringLiteral("/run/user/1000");
    const Case cases[] = {
        {"nothing set", {{}, {}, {}, run}, true, true, true, {}},
        {"X answers", {{}, QStringLiteral(":0"), {}, run}, true, false, false, {}},
        {"X silent", {{}, QStringLiteral(":0"), {}, run}, false, true, true, {}},
        {"Wayland by name", {{}, {}, QStringLiteral("wayland-1"), run}, false, true, false, run + QStringLiteral("/wayland-1")},
        {"Wayland by path", {{}, {}, QStringLiteral("/tmp/w-0"), {}}, false, true, false, QStringLiteral("/tmp/w-0")},
        {"Wayland without a runtime folder", {{}, {}, QStringLiteral("wayland-1"), {}}, false, true, true, {}},
        {"either will do", {{}, QStringLiteral(":0"), QStringLiteral("wayland-0"), run}, false, true, false, run + QStringLiteral("/wayland-0")},
        {"xcb chosen, only Wayland answers", {QStringLiteral("xcb"), QStringLiteral(":0"), QStringLiteral("wayland-0"), run}, false, true, true, {}},
        {"a list of choices", {QStringLiteral("wayland;xcb"), QStringLiteral(":0"), {}, run}, true, false, false, {}},
        {"wayland-egl", {QStringLiteral("wayland-egl"), {}, QStringLiteral("wayland-0"), run}, false, true, false, run + QStringLiteral("/wayland-0")},
        {"offscreen needs none", {QStringLiteral("offscreen"), {}, {}, {}}, false, false, false, {}},
        {"with its options", {QStringLiteral("minimal:enable_fonts"), {}, {}, {}}, false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString probed;
        DisplayProbes probes{[&](const QString&) { return c.x11Answers; },
                             [&](const QString& socket) {
                                 probed = socket;
                                 return c.waylandAnswers;
                             }};
        EXPECT_EQ(missingDisplay(c.env, probes).has_value(), c.missing);
        if (!c.probedSocket.isEmpty()) {
            EXPECT_EQ(probed, c.probedSocket);
        }
    }
    const QStringList given{QStringLiteral("kelvara"), QStringLiteral("-platform"), QStringLiteral("xcb"),
                            QStringLiteral("--platform"), QStringLiteral("wayland"), QStringLiteral("clip.mp4")};
    EXPECT_EQ(withoutPlatformOption(given), (QStringList{QStringLiteral("kelvara"), QStringLiteral("clip.mp4")}));
}

// A second start given a movie hands it to the running instance and ends without reading it: the
// running instance opens it.
TEST(CommandLine, ALaterStartHandsItsMovieOverUnread)
{
    test::ScopedTempHome home;
    const QString runtime = home.path(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString movie = home.path(QStringLiteral("clip.mp4"));
    {
        QFile file(movie);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }

    // This test is the running instance.
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const auto socket = instanceSocketPath();
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    ASSERT_TRUE(socket) << socket.error().message.toStdString();
    SingleInstance running;
    ASSERT_TRUE(running.listen(*socket));
    QStringList received;
    QObject::connect(&running, &SingleInstance::pathReceived, [&](const QString& path) { received.append(path); });

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(movie).constData(), IN_OPEN | IN_ACCESS), 0);

    QProcessEnvironment env = withoutDisplay(home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Ran ran = run(env, {movie});
    EXPECT_EQ(ran.status, QProcess::NormalExit);
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{movie});

    // The program has ended: whatever it read of the movie is in the queue.
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_LE(got, 0) << "the later start read the movie it handed over";
}

} // namespace
} // namespace kelvara

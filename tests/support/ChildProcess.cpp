#include "support/ChildProcess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvara::test {

namespace {

struct Account {
    uid_t uid;
    gid_t gid;
};

// Looked up before any fork: the name service is not safe to start in a forked child.
std::optional<Account> nobody()
{
    const passwd* entry = ::getpwnam("nobody");
    if (!entry)
        return std::nullopt;
    return Account{entry->pw_uid, entry->pw_gid};
}

void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, std::size_t(n));
    }
}

std::string describeEnd(int status)
{
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended oddly";
}

pid_t waitFor(pid_t pid, int& status)
{
    pid_t r;
    do
        r = ::waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    return r;
}

} // namespace

void runAsUnprivilegedUser(const std::function<void()>& body)
{
    const bool root = ::geteuid() == 0;
    const auto account = nobody();
    if (root && !account) {
        ADD_FAILURE() << "the tests run as root and there is no user \"nobody\" to drop to";
        return;
    }
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        ::close(report[0]);
        std::string failures;
        {
            ::testing::TestPartResultArray results;
            ::testing::ScopedFakeTestPartResultReporter capture(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 || ::setuid(account->uid) != 0
                         || ::geteuid() == 0)) {
                failures = "could not drop to the user \"nobody\"\n";
            } else {
                body();
            }
            for (int i = 0; i < results.size(); ++i) {
                const auto& result = results.GetTestPartResult(i);
                if (result.failed())
                    failures += std::string(result.file_name() ? result.file_name() : "?") + ":"
                                + std::to_string(result.line_number()) + ": " + result.summary() + "\n";
            }
        }
        writeAll(report[1], failures);
        // Neither the parent's exit handlers nor its leak check belong to the child.
        ::_exit(failures.empty() ? 0 : 1);
    }
    ::close(report[1]);
    const std::string failures = readAll(report[0]);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(waitFor(pid, status), pid);
    if (!failures.empty())
        ADD_FAILURE() << "in the child process" << (root ? " (as \"nobody\")" : "") << ":\n" << failures;
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the child process " << describeEnd(status);
}

namespace {

// Whether another user may pass through `folder` and each folder above it.
bool reachableByOthers(const QString& folder)
{
    for (QString at = QFileInfo(folder).absoluteFilePath(); !at.isEmpty(); at = QFileInfo(at).path()) {
        struct stat st {};
        if (::stat(QFile::encodeName(at).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH))
            return false;
        if (at == QLatin1String("/"))
            break;
    }
    return true;
}

QString homeTemplate()
{
    QString base = QDir::tempPath();
    if (::geteuid() == 0 && !reachableByOthers(base)) {
        base = QStringLiteral("/tmp");
        EXPECT_TRUE(reachableByOthers(base)) << "no temporary folder the user \"nobody\" can reach";
    }
    return base + QStringLiteral("/kelvara-home-XXXXXX");
}

} // namespace

UnprivilegedTempHome::UnprivilegedTempHome() : ScopedTempHome(homeTemplate())
{
    giveToUnprivilegedUser(home());
}

void runCurrentTestAsProgram(const QProcessEnvironment& environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()))});
    ASSERT_TRUE(child.waitForFinished(300'000)) << "the test's own program did not end";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

void giveToUnprivilegedUser(const QString& path)
{
    if (::geteuid() != 0)
        return;
    const auto account = nobody();
    ASSERT_TRUE(account) << "no user \"nobody\"";
    const auto give = [&](const QString& entry) {
        EXPECT_EQ(::lchown(QFile::encodeName(entry).constData(), account->uid, account->gid), 0) << entry.toStdString();
    };
    give(path);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        give(it.next());
}

WaitingChild::WaitingChild(const std::function<bool()>& setUp)
{
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        writeAll(ready[1], setUp() ? "1" : "0");
        ::close(ready[1]);
        // Waits for a kill; the parent going away ends the wait too.
        readAll(hold[0]);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    if (m_pid > 0)
        m_ready = readAll(ready[0]) == "1";
    ::close(ready[0]);
    m_hold = hold[1];
}

WaitingChild::~WaitingChild()
{
    kill();
}

void WaitingChild::kill()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitFor(m_pid, status);
        m_pid = -1;
    }
    if (m_hold >= 0)
        ::close(std::exchange(m_hold, -1));
}

} // namespace kelvara::test

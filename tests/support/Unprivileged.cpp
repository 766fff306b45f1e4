#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvara::test {

namespace {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

Account nobody()
{
    const passwd* entry = ::getpwnam("nobody");
    return entry ? Account{entry->pw_uid, entry->pw_gid} : Account{65534, 65534};
}

int giveEntry(const char* path, const struct stat*, int, FTW*)
{
    const Account account = nobody();
    return ::lchown(path, account.uid, account.gid);
}

} // namespace

int runUnprivileged(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::geteuid() == 0) {
            const Account account = nobody();
            if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
                ::_exit(255);
        }
        ::_exit(body() & 0xff);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void giveToUnprivileged(const QString& path)
{
    if (::geteuid() != 0)
        return;
    ::nftw(QFile::encodeName(path).constData(), giveEntry, 16, FTW_PHYS);
    // The user must be able to reach it: the private folders above (a test run's own temporary
    // folder) become searchable by others, never listable.
    QDir above = QFileInfo(path).absoluteDir();
    for (;;) {
        const QByteArray name = QFile::encodeName(above.absolutePath());
        struct stat info {};
        if (::stat(name.constData(), &info) == 0 && info.st_uid == ::geteuid() && !(info.st_mode & S_IXOTH))
            ::chmod(name.constData(), (info.st_mode & 07777) | S_IXOTH);
        if (above.isRoot() || !above.cdUp())
            break;
    }
}

} // namespace kelvara::test

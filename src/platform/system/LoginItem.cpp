#include "platform/system/LoginItem.h"

#include "core/SystemError.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/DesktopEntry.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

// The program to start at login: the installed one by its name where the name finds the program
// running now, else the running program's own file (one run from its build folder, say).
QByteArray programToStart(const QByteArray& name)
{
    const QString running = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString found = QStandardPaths::findExecutable(QString::fromUtf8(name));
    if (running.isEmpty() || (!found.isEmpty() && QFileInfo(found).canonicalFilePath() == running))
        return name;
    const auto argument = desktopExecArgument(running);
    return argument ? *argument : name;
}

// The installed desktop entry as an autostart entry: the same program and icon, started without
// a file, and no claim on file types.
QByteArray autostartEntry()
{
    QByteArray entry;
    for (QByteArray line : QByteArray(kDesktopEntry).split('\n')) {
        if (line.startsWith("MimeType="))
            continue;
        if (line.startsWith("Exec=")) {
            QList<QByteArray> words = line.mid(5).split(' ');
            words.removeIf([](const QByteArray& word) { return word.size() == 2 && word.startsWith('%'); });
            if (!words.isEmpty())
                words.front() = programToStart(words.front());
            line = "Exec=" + words.join(' ');
        }
        if (!line.isEmpty())
            entry += line + '\n';
    }
    return entry + "X-GNOME-Autostart-enabled=true\n";
}

} // namespace

std::optional<QByteArray> desktopExecArgument(const QString& argument)
{
    QByteArray quoted;
    bool reserved = argument.isEmpty();
    for (const QChar c : argument) {
        // A line break or another control character cannot be held by a key's one line.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
        if (QStringView(u" \t\"'\\><~|&;$*?#()`").contains(c))
            reserved = true;
    }
    for (const char byte : argument.toUtf8()) {
        // Within quotes these four are escaped by a backslash.
        if (reserved && (byte == '"' || byte == '`' || byte == '$' || byte == '\\'))
            quoted += '\\';
        quoted += byte;
        // A literal percent sign is doubled, as field codes start with one.
        if (byte == '%')
            quoted += '%';
    }
    if (reserved)
        quoted = '"' + quoted + '"';
    // The key's value is a string, whose own escape doubles each backslash.
    return quoted.replace("\\", "\\\\");
}

QString loginItemPath()
{
    // GenericConfigLocation honours XDG_CONFIG_HOME and falls back to ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/kelvara.desktop");
}

bool loginItemExists()
{
    struct stat info {};
    return ::lstat(QFile::encodeName(loginItemPath()).constData(), &info) == 0;
}

Status setLoginItemEnabled(bool enabled)
{
    const QString path = loginItemPath();
    if (!enabled) {
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            return systemError(errno, QStringLiteral("Could not remove %1").arg(path));
        return ok();
    }
    return writeFileAtomically(path, autostartEntry());
}

} // namespace kelvara

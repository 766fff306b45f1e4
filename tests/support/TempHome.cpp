#include "support/TempHome.h"

#include "platform/system/UserDefaults.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>

namespace kelvara::test {

namespace {

const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                  "XDG_RUNTIME_DIR_UNUSED"};

} // namespace

ScopedTempHome::ScopedTempHome() : ScopedTempHome(QDir::tempPath() + QStringLiteral("/kelvara-home-XXXXXX")) {}

ScopedTempHome::ScopedTempHome(const QString& folderTemplate) : m_dir(folderTemplate)
{
    for (const char* name : kVariables) {
        const char* value = std::getenv(name);
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    const QByteArray root = QFile::encodeName(m_dir.path());
    QDir(m_dir.path()).mkpath(QStringLiteral(".config"));
    QDir(m_dir.path()).mkpath(QStringLiteral(".cache"));
    QDir(m_dir.path()).mkpath(QStringLiteral(".local/share"));
    QDir(m_dir.path()).mkpath(QStringLiteral(".local/state"));
    setenv("HOME", root.constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/.config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/.cache").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/.local/share").constData(), 1);
    setenv("XDG_STATE_HOME", (root + "/.local/state").constData(), 1);
    UserDefaults::resetStandard(UserDefaults::defaultFilePath());
}

ScopedTempHome::~ScopedTempHome()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    UserDefaults::resetStandard(UserDefaults::defaultFilePath());
}

QString ScopedTempHome::configHome() const
{
    return m_dir.path() + QStringLiteral("/.config");
}

QString ScopedTempHome::cacheHome() const
{
    return m_dir.path() + QStringLiteral("/.cache");
}

QString ScopedTempHome::dataHome() const
{
    return m_dir.path() + QStringLiteral("/.local/share");
}

QString ScopedTempHome::path(const QString& relative) const
{
    return m_dir.path() + u'/' + relative;
}

} // namespace kelvara::test

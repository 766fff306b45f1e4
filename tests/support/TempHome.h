#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace kelvara::test {

// Points HOME and the XDG folders at a fresh temporary folder for its lifetime, and re-points the
// shared UserDefaults there, so no test touches the real user's files. Restores everything after.
class ScopedTempHome {
public:
    ScopedTempHome();
    // The home is made from `folderTemplate` (a path ending in XXXXXX), not in the temporary folder.
    explicit ScopedTempHome(const QString& folderTemplate);
    ~ScopedTempHome();
    ScopedTempHome(const ScopedTempHome&) = delete;
    ScopedTempHome& operator=(const ScopedTempHome&) = delete;

    QString home() const { return m_dir.path(); }
    QString configHome() const;
    QString cacheHome() const;
    QString dataHome() const;
    // A path inside the temporary home.
    QString path(const QString& relative) const;

private:
    QTemporaryDir m_dir;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Test fixture form: each test gets its own home.
class TempHomeTest : public ::testing::Test {
protected:
    ScopedTempHome tempHome;
};

} // namespace kelvara::test

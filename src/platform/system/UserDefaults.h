#pragma once

// The application's user defaults: typed values under string keys, kept as one JSON file
// ($XDG_CONFIG_HOME/kelvara/defaults.json) and rewritten atomically after every change, so a later
// process reads what an earlier one wrote. Values are bool, integer (qlonglong), double, string,
// binary data (QByteArray), array (QVariantList) and dictionary (QVariantMap). Typed getters do
// not convert between strings and other types: a string "true" is not a bool. Numbers convert
// among themselves (a double read as an integer is truncated). Thread-safe.

#include "core/JsonCoding.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <mutex>
#include <optional>

namespace kelvara {

class UserDefaults {
public:
    // What the file may be; a value that would take the file beyond it is refused.
    static constexpr JsonLimits limits{std::size_t(8) << 20, 64};

    // Reads `filePath` if it exists. A file that cannot be decoded, is beyond `limits`, is a link or
    // is not a regular file is moved aside to "<file>.corrupt-<time>" (a link itself, never what
    // it points to) and reported once through `loadProblem`.
    explicit UserDefaults(QString filePath);

    // The shared instance; created on first use at the XDG location.
    static UserDefaults& standard();
    // Re-points the shared instance at another file (tests) and reloads it.
    static void resetStandard(const QString& filePath);
    static QString defaultFilePath();

    QString filePath() const;

    std::optional<QVariant> object(const QString& key) const;
    bool contains(const QString& key) const;
    bool boolValue(const QString& key) const;            // false when absent or not a number/bool
    qlonglong integerValue(const QString& key) const;    // 0 when absent or not a number/bool
    double doubleValue(const QString& key) const;        // 0 when absent or not a number/bool
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;

    // Each write stores the value and rewrites the file; false when the file could not be written
    // (the value stays in memory and the old file is left as it was). A value nested deeper than
    // the file may be, or one that would make the file too large, is refused and not stored.
    bool set(const QString& key, const QVariant& value);
    bool setBool(const QString& key, bool value) { return set(key, QVariant(value)); }
    bool setInteger(const QString& key, qlonglong value) { return set(key, QVariant(value)); }
    bool setDouble(const QString& key, double value) { return set(key, QVariant(value)); }
    bool setString(const QString& key, const QString& value) { return set(key, QVariant(value)); }
    bool setData(const QString& key, const QByteArray& value) { return set(key, QVariant(value)); }
    bool remove(const QString& key);

    // Removes every key of the application's domain.
    bool removeDomain();

    QVariantMap snapshot() const;
    QString loadProblem() const;
    QString lastWriteError() const;

private:
    void loadLocked();
    void moveAsideLocked(const QString& problem);
    Status writeLocked();

    mutable std::mutex m_mutex;
    QString m_filePath;
    QVariantMap m_values;
    QString m_loadProblem;
    QString m_lastWriteError;
};

} // namespace kelvara

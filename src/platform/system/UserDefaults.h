#pragma once

// The application's user defaults: typed values under string keys, kept as one JSON file
// ($XDG_CONFIG_HOME/kelvara/defaults.json) and rewritten atomically after every change, so a later
// process reads what an earlier one wrote. Values are bool, integer (qlonglong), double, string,
// binary data (QByteArray), array (QVariantList) and dictionary (QVariantMap). Typed getters do
// not convert between strings and other types: a string "true" is not a bool. Numbers convert
// among themselves (a double read as an integer is truncated). Thread-safe.
//
// A value the file holds that this version cannot read (a null, a newer kind of value) is kept and
// written back unchanged; a reader that asks for it gets nothing, as for a value of another type,
// and the key is noted as reset. `takeStartupNotice` tells the user once what was reset.
//
// A file that is a link of the user's own to a file of the user's (as dotfile managers keep it) is
// read through the link and its target rewritten in place (made there when the link leads nowhere
// yet, in a folder of the user's), keeping its mode; any other link is never followed. A file the
// user made read-only is read and never written.

#include "core/JsonCoding.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>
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
    // it points to) and reported once through `loadProblem`. Of a file damaged somewhere, every
    // entry that reads on its own is kept (the first of a key given twice) and written back at
    // once; the notice names the settings that could not be read by their labels. A file that cannot be read for now
    // (permissions, the disk) is never written over.
    explicit UserDefaults(QString filePath);

    // The shared instance; created on first use at the XDG location.
    static UserDefaults& standard();
    // Re-points the shared instance at another file (tests) and reloads it.
    static void resetStandard(const QString& filePath);
    static QString defaultFilePath();

    QString filePath() const;

    std::optional<QVariant> object(const QString& key) const;
    // Whether a readable value is stored (one this version cannot read does not count).
    bool contains(const QString& key) const;
    std::optional<bool> optionalBool(const QString& key) const;  // none when absent or not a number/bool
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

    // A reader found a value stored under `key` that it cannot use and goes on with its default.
    void noteUnusable(const QString& key) const;
    // The keys noted as reset so far, in the order they were met.
    QStringList unusableKeys() const;

    // What the user is to be told about the file at start-up, once: the file's own problem and the
    // values that were reset, by the labels the user knows them by; empty when all was well. The reset values are then removed from the
    // file, after a copy of it is kept beside it ("<file>.damaged-<time>").
    struct StartupNotice {
        // What happened, in a few words: settings were reset, changes cannot be kept, or the file
        // was repaired with every setting in it kept.
        QString title;
        QString text;
        bool isEmpty() const { return text.isEmpty(); }
    };
    StartupNotice takeStartupNotice();

    QVariantMap snapshot() const;
    QString loadProblem() const;
    QString lastWriteError() const;

private:
    void loadLocked();
    void takeEntriesLocked(const Json& object);
    QString moveAsideLocked();
    Status writeLocked();
    // The stored value when it is readable and `usable`; notes the key when something else is there.
    std::optional<QVariant> usable(const QString& key, bool (*usable)(const QVariant&)) const;
    void noteLocked(const QString& key) const;

    mutable std::mutex m_mutex;
    QString m_filePath;
    // Where the settings are read and written: the file, or the file its own links lead to.
    QString m_dataPath;
    QVariantMap m_values;
    // Values this version cannot read, written back as they were read.
    QMap<QString, Json> m_unreadable;
    mutable QStringList m_unusable;
    QString m_loadProblem;
    QString m_lastWriteError;
    // Why nothing is written over the file (it could not be read, it is read-only, its link leads
    // nowhere); empty when it may be written.
    QString m_writeBlocked;
    // Settings in the file were set back to their defaults as it was read.
    bool m_loadReset = false;
    bool m_noticeTaken = false;
};

} // namespace kelvara

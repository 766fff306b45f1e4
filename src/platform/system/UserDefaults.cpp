#include "platform/system/UserDefaults.h"

#include "platform/system/AtomicFile.h"
#include "platform/system/OwnFiles.h"
#include "platform/system/SettingLabels.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>
#include <sys/stat.h>

namespace kelvara {

namespace {

constexpr const char* kDataTag = "$data";

// Dictionary keys that start with '$' get one more, so they never look like the data tag.
std::string escapeKey(const QString& key)
{
    const std::string k = key.toStdString();
    return (!k.empty() && k.front() == '$') ? "$" + k : k;
}

QString unescapeKey(const std::string& key)
{
    if (key.size() >= 2 && key[0] == '$' && key[1] == '$')
        return QString::fromStdString(key.substr(1));
    return QString::fromStdString(key);
}

// `depth` counts the containers this value sits in, the file's own object included; nesting is
// bounded as the reader bounds it, so nothing written is refused when it is read back.
std::optional<Json> toJson(const QVariant& value, std::size_t depth = 1)
{
    const bool container = value.typeId() == QMetaType::QByteArray || value.typeId() == QMetaType::QStringList
        || value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap;
    if (container && depth >= UserDefaults::limits.maxDepth)
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Json(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return Json(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max()))
            return std::nullopt;
        return Json(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        return Json(d);
    }
    case QMetaType::QString:
        return Json(value.toString().toStdString());
    case QMetaType::QByteArray: {
        Json tagged = Json::object();
        tagged[kDataTag] = value.toByteArray().toBase64().toStdString();
        return tagged;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        Json array = Json::array();
        for (const QVariant& element : value.toList()) {
            auto converted = toJson(element, depth + 1);
            if (!converted)
                return std::nullopt;
            array.push_back(std::move(*converted));
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            auto converted = toJson(it.value(), depth + 1);
            if (!converted)
                return std::nullopt;
            object[escapeKey(it.key())] = std::move(*converted);
        }
        return object;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QVariant> fromJson(const Json& json)
{
    switch (json.type()) {
    case Json::value_t::boolean:
        return QVariant(json.get<bool>());
    case Json::value_t::number_integer:
        return QVariant(static_cast<qlonglong>(json.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        const auto u = json.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qlonglong>::max()))
            return QVariant(static_cast<double>(u));
        return QVariant(static_cast<qlonglong>(u));
    }
    case Json::value_t::number_float:
        return QVariant(json.get<double>());
    case Json::value_t::string:
        return QVariant(QString::fromStdString(json.get<std::string>()));
    case Json::value_t::array: {
        QVariantList list;
        for (const auto& element : json) {
            auto converted = fromJson(element);
            if (!converted)
                return std::nullopt;
            list.push_back(*converted);
        }
        return QVariant(list);
    }
    case Json::value_t::object: {
        if (json.size() == 1 && json.contains(kDataTag)) {
            const auto& encoded = json.at(kDataTag);
            if (!encoded.is_string())
                return std::nullopt;
            auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(encoded.get<std::string>()),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return std::nullopt;
            return QVariant(*decoded);
        }
        QVariantMap map;
        for (auto it = json.begin(); it != json.end(); ++it) {
            auto converted = fromJson(it.value());
            if (!converted)
                return std::nullopt;
            map.insert(unescapeKey(it.key()), *converted);
        }
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

bool isNumeric(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<UserDefaults>& standardInstance()
{
    static std::unique_ptr<UserDefaults> instance;
    return instance;
}

std::mutex& standardMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

UserDefaults::UserDefaults(QString filePath) : m_filePath(std::move(filePath))
{
    std::lock_guard lock(m_mutex);
    loadLocked();
}

UserDefaults& UserDefaults::standard()
{
    std::lock_guard lock(standardMutex());
    auto& instance = standardInstance();
    if (!instance)
        instance = std::make_unique<UserDefaults>(defaultFilePath());
    return *instance;
}

void UserDefaults::resetStandard(const QString& filePath)
{
    std::lock_guard lock(standardMutex());
    auto& instance = standardInstance();
    if (instance) {
        std::lock_guard inner(instance->m_mutex);
        instance->m_filePath = filePath;
        instance->m_values.clear();
        instance->m_unreadable.clear();
        instance->m_unusable.clear();
        instance->m_loadProblem.clear();
        instance->m_lastWriteError.clear();
        instance->m_writeBlocked.clear();
        instance->m_loadReset = false;
        instance->m_noticeTaken = false;
        instance->loadLocked();
    } else {
        instance = std::make_unique<UserDefaults>(filePath);
    }
}

QString UserDefaults::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/kelvara/defaults.json");
}

QString UserDefaults::filePath() const
{
    std::lock_guard lock(m_mutex);
    return m_filePath;
}

namespace {

// What could be read of an object damaged somewhere: every top-level entry that parses on its own,
// the first of a key given twice, and the keys of the entries that do not read.
struct RecoveredEntries {
    Json kept = Json::object();
    QStringList damagedKeys;
    // Keys given again after their first value, whose later values were dropped.
    QStringList repeatedKeys;
    // Damaged places whose key could not be made out.
    int unnamedDamage = 0;
};

// Takes the entries of `object` that are not kept yet; a key kept already is noted as repeated.
void keepFirst(RecoveredEntries& into, Json& object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!into.kept.contains(it.key())) {
            into.kept[it.key()] = std::move(it.value());
        } else {
            const QString key = QString::fromStdString(it.key());
            if (!into.repeatedKeys.contains(key))
                into.repeatedKeys.push_back(key);
        }
    }
}

// The entries of a file whose object was wrapped in a list, as `[{...}]`: each object in turn.
RecoveredEntries entriesOfList(Json& list)
{
    RecoveredEntries result;
    for (Json& element : list) {
        if (element.is_object())
            keepFirst(result, element);
        else
            ++result.unnamedDamage;
    }
    return result;
}

// The key a damaged entry starts with, when one can be made out.
std::optional<QString> leadingKey(std::string_view entry)
{
    const std::size_t open = entry.find_first_not_of(" \t\r\n");
    if (open == std::string_view::npos || entry[open] != '"')
        return std::nullopt;
    for (std::size_t i = open + 1; i < entry.size() && entry[i] != '\n'; ++i) {
        if (entry[i] == '\\') {
            ++i;
        } else if (entry[i] == '"') {
            const auto key = parseJson(entry.substr(open, i + 1 - open), UserDefaults::limits);
            if (!key || !key->is_string())
                return std::nullopt;
            return QString::fromStdString(key->get<std::string>());
        }
    }
    return std::nullopt;
}

// Reads past damage: each top-level entry is cut at the comma that ends it and parsed alone, so one
// broken value costs only its own key. Where an entry's damage swallows what follows (an open
// string or bracket), reading starts again at the next line indented as the file's keys are. The
// work done is bounded by a few times the file's size.
RecoveredEntries recoverEntries(std::string_view text)
{
    RecoveredEntries result;
    std::size_t pos = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (pos == std::string_view::npos || text[pos] != '{')
        return result;
    ++pos;
    // How the file indents its keys: the blanks before the first one, on a line of its own.
    std::optional<std::string> indent;
    if (const std::size_t firstKey = text.find('"', pos); firstKey != std::string_view::npos) {
        const std::size_t lineStart = text.rfind('\n', firstKey);
        if (lineStart != std::string_view::npos && lineStart >= pos - 1) {
            const std::string_view blanks = text.substr(lineStart + 1, firstKey - lineStart - 1);
            if (blanks.find_first_not_of(" \t") == std::string_view::npos)
                indent = std::string(blanks);
        }
    }
    const auto nextKeyLine = [&](std::size_t from, std::size_t before) -> std::optional<std::size_t> {
        if (!indent)
            return std::nullopt;
        const std::string marker = "\n" + *indent + "\"";
        const std::size_t found = text.find(marker, from);
        if (found == std::string_view::npos || found >= before)
            return std::nullopt;
        return found + 1 + indent->size();
    };

    std::size_t budget = 4 * text.size() + 4096;
    bool closed = false;
    while (pos < text.size() && !closed) {
        // The end of this entry: a comma or the closing brace outside strings and brackets, or a
        // line break inside a string, which no sound file holds.
        std::size_t depth = 0;
        bool inString = false;
        bool escaped = false;
        bool broken = false;
        std::size_t end = pos;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (inString) {
                if (c == '\n') {
                    broken = true;
                    break;
                }
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) {
                    closed = c == '}';
                    break;
                }
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        const std::string_view entry = text.substr(pos, end - pos);
        budget -= std::min(budget, entry.size() * 2 + 2);
        if (budget == 0)
            break;
        std::optional<Json> parsed;
        if (!broken && end < text.size()) {
            std::string object;
            object.reserve(entry.size() + 2);
            object += '{';
            object += entry;
            object += '}';
            if (auto json = parseJson(object, UserDefaults::limits); json && json->is_object())
                parsed = std::move(*json);
        }
        if (parsed) {
            keepFirst(result, *parsed);
            pos = end + 1;
            continue;
        }
        const std::size_t lead = entry.find_first_not_of(" \t\r\n");
        if (lead == std::string_view::npos) {
            // An empty place, as a comma before the closing brace leaves, or the end of the text.
            pos = end + 1;
            continue;
        }
        if (auto key = leadingKey(entry); key && !result.kept.contains(key->toStdString())) {
            if (!result.damagedKeys.contains(*key))
                result.damagedKeys.push_back(*key);
        } else if (!key) {
            ++result.unnamedDamage;
        }
        closed = false;
        if (auto resume = nextKeyLine(pos + lead + 1, broken || end >= text.size() ? text.size() : end))
            pos = *resume;
        else if (broken)
            break;
        else
            pos = end + 1;
    }
    return result;
}

QString readOnlyWriteError()
{
    return QStringLiteral("The settings file is read-only, so changes are not kept.");
}

QString stampedPath(const QString& base, const QString& tag)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const auto taken = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
    };
    QString path = base + tag + stamp;
    for (int n = 2; n <= 100 && taken(path); ++n)
        path = base + tag + stamp + QStringLiteral("-%1").arg(n);
    return path;
}

} // namespace

void UserDefaults::loadLocked()
{
    const LinkTarget link = ownLinkTarget(m_filePath);
    m_dataPath = link.path;
    if (link.dangling) {
        // A link made before what it leads to may yet lead somewhere: it stays, and nothing is made.
        m_writeBlocked = QStringLiteral("The settings file is a link that leads nowhere, so changes are not kept.");
        m_loadProblem = QStringLiteral("The settings file could not be read (%1). Every setting is at its default, and changes cannot be kept; the link is left as it is.")
                            .arg(link.refusal);
        qWarning("%s", qPrintable(m_loadProblem));
        return;
    }
    const Result<QByteArray> bytes = readOwnFile(m_dataPath, static_cast<std::int64_t>(limits.maxBytes));
    if (!bytes) {
        const QString why = link.refusal.isEmpty() ? bytes.error().message : link.refusal;
        switch (bytes.error().kind) {
        case ErrorKind::notFound:
            return;
        case ErrorKind::unsupported:
        case ErrorKind::tooLarge: {
            const QString aside = moveAsideLocked();
            m_loadReset = !aside.isEmpty();
            m_loadProblem = aside.isEmpty()
                ? QStringLiteral("The settings file could not be read (%1) and could not be moved aside; every setting is at its default for now.")
                      .arg(why)
                : QStringLiteral("The settings file could not be read (%1). It was kept as %2, and every setting was reset to its default.")
                      .arg(why, aside);
            qWarning("%s", qPrintable(m_loadProblem));
            return;
        }
        default:
            // Unreadable for now (permissions, the disk): kept as it is for a later start.
            m_writeBlocked = QStringLiteral("The settings file could not be read, so it is not written over.");
            m_loadProblem = QStringLiteral("The settings file could not be read (%1). Every setting is at its default until Kelvara is started again; the file is left as it is.")
                                .arg(why);
            qWarning("%s", qPrintable(m_loadProblem));
            return;
        }
    }
    // A file the user made read-only is read, and never replaced by one that may be written.
    if (struct stat info {}; ::lstat(QFile::encodeName(m_dataPath).constData(), &info) == 0 && !(info.st_mode & S_IWUSR)) {
        m_writeBlocked = readOnlyWriteError();
        m_loadProblem = QStringLiteral("The settings file %1 is read-only. Its settings are used, but changes cannot be kept; the file is left as it is.")
                            .arg(m_dataPath);
        qWarning("%s", qPrintable(m_loadProblem));
    }

    const std::string_view text(bytes->constData(), static_cast<std::size_t>(bytes->size()));
    Result<Json> json = parseJson(text, limits);
    if (json && json->is_object()) {
        takeEntriesLocked(*json);
        return;
    }
    const QString problem = json ? QStringLiteral("not a JSON object") : json.error().message;
    if (!m_writeBlocked.isEmpty()) {
        m_loadProblem = QStringLiteral("The settings file %1 is damaged (%2) and read-only. Every setting is at its default, and changes cannot be kept; the file is left as it is.")
                            .arg(m_dataPath, problem);
        qWarning("%s", qPrintable(m_loadProblem));
        return;
    }
    RecoveredEntries recovered = !json ? recoverEntries(text) : json->is_array() ? entriesOfList(*json) : RecoveredEntries{};
    const QString aside = moveAsideLocked();
    if (aside.isEmpty()) {
        m_loadProblem = QStringLiteral("The settings file is damaged (%1) and could not be moved aside; every setting is at its default for now.").arg(problem);
    } else if (recovered.kept.empty()) {
        m_loadReset = true;
        m_loadProblem = QStringLiteral("The settings file was damaged (%1). It was kept as %2, and every setting was reset to its default.").arg(problem, aside);
    } else {
        takeEntriesLocked(recovered.kept);
        QStringList reset = recovered.damagedKeys;
        for (int i = 0; i < recovered.unnamedDamage; ++i)
            reset.push_back(QString());
        const QString repeated = recovered.repeatedKeys.isEmpty()
            ? QString()
            : QStringLiteral("these settings were given more than once, and only the first value of each was kept: %1.")
                  .arg(settingLabelList(recovered.repeatedKeys));
        if (!reset.isEmpty()) {
            m_loadReset = true;
            m_loadProblem = QStringLiteral("The settings file was damaged (%1). It was kept as %2; these settings could not be read and are back at their defaults: %3.")
                                .arg(problem, aside, settingLabelList(reset));
            if (!repeated.isEmpty()) {
                QString sentence = repeated;
                sentence[0] = sentence[0].toUpper();
                m_loadProblem += QLatin1Char(' ') + sentence;
            }
        } else if (!repeated.isEmpty()) {
            m_loadProblem = QStringLiteral("The settings file was damaged (%1). It was kept as %2; %3").arg(problem, aside, repeated);
        } else {
            m_loadProblem = QStringLiteral("The settings file was damaged (%1). It was kept as %2; every setting in it could still be read.").arg(problem, aside);
        }
        // What was kept goes back into a sound file at once.
        (void)writeLocked();
    }
    qWarning("%s", qPrintable(m_loadProblem));
}

void UserDefaults::takeEntriesLocked(const Json& object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (auto value = fromJson(it.value()))
            m_values.insert(key, *value);
        else
            m_unreadable.insert(key, it.value());
    }
}

QString UserDefaults::moveAsideLocked()
{
    // Keep the user's file for inspection; never write over it. A link is renamed itself, so
    // whatever it points to is left alone. Where it cannot be moved, nothing is written to it.
    m_values.clear();
    m_unreadable.clear();
    const QString aside = stampedPath(m_dataPath, QStringLiteral(".corrupt-"));
    if (::rename(QFile::encodeName(m_dataPath).constData(), QFile::encodeName(aside).constData()) == 0)
        return aside;
    m_writeBlocked = QStringLiteral("The settings file could not be moved aside, so it is not written over.");
    return {};
}

Status UserDefaults::writeLocked()
{
    if (!m_writeBlocked.isEmpty()) {
        m_lastWriteError = m_writeBlocked;
        return Error(ErrorKind::permissionDenied, m_lastWriteError);
    }
    Json json = Json::object();
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        auto converted = toJson(it.value());
        if (converted)
            json[it.key().toStdString()] = std::move(*converted);
    }
    for (auto it = m_unreadable.cbegin(); it != m_unreadable.cend(); ++it) {
        if (!m_values.contains(it.key()))
            json[it.key().toStdString()] = it.value();
    }
    const std::string text = json.dump(2);
    if (text.size() > limits.maxBytes) {
        m_lastWriteError = QStringLiteral("The settings would be larger than %1 bytes.").arg(limits.maxBytes);
        return Error(ErrorKind::tooLarge, m_lastWriteError);
    }

    // A link put in the file's place since it was read (a dotfile manager run meanwhile) is the
    // user's: the change goes where it leads, or nowhere, and the link stays.
    if (const LinkTarget link = ownLinkTarget(m_filePath); link.dangling || !link.refusal.isEmpty()) {
        m_lastWriteError = QStringLiteral("The settings file is now a link that cannot be followed (%1), so changes are not kept.")
                               .arg(link.dangling ? QStringLiteral("it leads nowhere") : link.refusal);
        return Error(ErrorKind::permissionDenied, m_lastWriteError);
    } else {
        m_dataPath = link.path;
    }

    // A file there keeps the mode it was given (a dotfile manager's target may be read by others),
    // and one the user made read-only since it was read is not replaced either.
    struct stat info {};
    const bool there = ::lstat(QFile::encodeName(m_dataPath).constData(), &info) == 0 && S_ISREG(info.st_mode);
    if (there && !(info.st_mode & S_IWUSR)) {
        m_lastWriteError = readOnlyWriteError();
        return Error(ErrorKind::permissionDenied, m_lastWriteError);
    }
    const QFileDevice::Permissions mode = there ? QFile::permissions(m_dataPath) : kOwnerReadWrite;
    const auto written = writeFileAtomically(m_dataPath, QByteArray::fromStdString(text), mode);
    if (!written) {
        m_lastWriteError = written.error().message;
        return written.error();
    }
    m_lastWriteError.clear();
    return ok();
}

void UserDefaults::noteLocked(const QString& key) const
{
    if (!m_unusable.contains(key))
        m_unusable.push_back(key);
}

void UserDefaults::noteUnusable(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    noteLocked(key);
}

QStringList UserDefaults::unusableKeys() const
{
    std::lock_guard lock(m_mutex);
    return m_unusable;
}

std::optional<QVariant> UserDefaults::usable(const QString& key, bool (*accept)(const QVariant&)) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.constFind(key);
    if (it != m_values.cend() && accept(it.value()))
        return it.value();
    if (it != m_values.cend() || m_unreadable.contains(key))
        noteLocked(key);
    return std::nullopt;
}

UserDefaults::StartupNotice UserDefaults::takeStartupNotice()
{
    std::lock_guard lock(m_mutex);
    if (std::exchange(m_noticeTaken, true))
        return {};
    const QString title = m_loadReset || !m_unusable.isEmpty() ? QStringLiteral("Some settings were reset")
                          : !m_writeBlocked.isEmpty()           ? QStringLiteral("Changes to settings cannot be kept")
                                                                : QStringLiteral("The settings file was repaired");
    QStringList parts;
    if (!m_loadProblem.isEmpty())
        parts << m_loadProblem;
    if (!m_unusable.isEmpty()) {
        QString text = QStringLiteral("These settings held values Kelvara could not use and are back at their defaults: %1.")
                           .arg(settingLabelList(m_unusable));
        // The values go from the file, so the same notice does not come again; the file as it was
        // is kept first, and where no copy can be kept the file stays as it is.
        const auto before = readOwnFile(m_dataPath, static_cast<std::int64_t>(limits.maxBytes));
        const QString copy = stampedPath(m_dataPath, QStringLiteral(".damaged-"));
        if (m_writeBlocked.isEmpty() && before && writeFileAtomically(copy, *before, kOwnerReadWrite)) {
            for (const QString& key : std::as_const(m_unusable)) {
                m_values.remove(key);
                m_unreadable.remove(key);
            }
            if (writeLocked())
                text += QStringLiteral(" The file as it was is kept as %1.").arg(copy);
        }
        parts << text;
    }
    if (parts.isEmpty())
        return {};
    return {title, parts.join(u'\n')};
}

std::optional<QVariant> UserDefaults::object(const QString& key) const
{
    return usable(key, [](const QVariant&) { return true; });
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

std::optional<bool> UserDefaults::optionalBool(const QString& key) const
{
    const auto v = usable(key, &isNumeric);
    if (!v)
        return std::nullopt;
    return v->typeId() == QMetaType::Bool ? v->toBool() : v->toDouble() != 0.0;
}

bool UserDefaults::boolValue(const QString& key) const
{
    return optionalBool(key).value_or(false);
}

qlonglong UserDefaults::integerValue(const QString& key) const
{
    const auto v = usable(key, &isNumeric);
    if (!v)
        return 0;
    if (v->typeId() == QMetaType::Double || v->typeId() == QMetaType::Float) {
        const double d = v->toDouble();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        return static_cast<qlonglong>(d);
    }
    return v->toLongLong();
}

double UserDefaults::doubleValue(const QString& key) const
{
    const auto v = usable(key, &isNumeric);
    return v ? v->toDouble() : 0.0;
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const auto v = usable(key, [](const QVariant& value) { return value.typeId() == QMetaType::QString; });
    if (!v)
        return std::nullopt;
    return v->toString();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const auto v = usable(key, [](const QVariant& value) { return value.typeId() == QMetaType::QByteArray; });
    if (!v)
        return std::nullopt;
    return v->toByteArray();
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const
{
    const auto v = usable(key, [](const QVariant& value) {
        return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
    });
    if (!v)
        return std::nullopt;
    return v->toList();
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const
{
    const auto v = usable(key, [](const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; });
    if (!v)
        return std::nullopt;
    return v->toMap();
}

bool UserDefaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid())
        return remove(key);
    auto converted = toJson(value);
    if (!converted)
        return false;
    auto normalised = fromJson(*converted);
    std::lock_guard lock(m_mutex);
    const auto previous = m_values.constFind(key);
    const std::optional<QVariant> before =
        previous == m_values.cend() ? std::nullopt : std::optional<QVariant>(previous.value());
    const auto unreadable = m_unreadable.constFind(key);
    const std::optional<Json> unreadableBefore =
        unreadable == m_unreadable.cend() ? std::nullopt : std::optional<Json>(unreadable.value());
    m_values.insert(key, normalised ? *normalised : value);
    m_unreadable.remove(key);
    const Status written = writeLocked();
    if (!written && written.error().is(ErrorKind::tooLarge)) {
        // Kept, the value would make every later write fail as well.
        if (before)
            m_values.insert(key, *before);
        else
            m_values.remove(key);
        if (unreadableBefore)
            m_unreadable.insert(key, *unreadableBefore);
    } else {
        // The key holds a value of this run now: nothing of it is reset any more.
        m_unusable.removeAll(key);
    }
    return static_cast<bool>(written);
}

bool UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    if (!m_values.contains(key) && !m_unreadable.contains(key))
        return true;
    m_values.remove(key);
    m_unreadable.remove(key);
    return static_cast<bool>(writeLocked());
}

bool UserDefaults::removeDomain()
{
    std::lock_guard lock(m_mutex);
    m_values.clear();
    m_unreadable.clear();
    return static_cast<bool>(writeLocked());
}

QVariantMap UserDefaults::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

QString UserDefaults::loadProblem() const
{
    std::lock_guard lock(m_mutex);
    return m_loadProblem;
}

QString UserDefaults::lastWriteError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastWriteError;
}

} // namespace kelvara

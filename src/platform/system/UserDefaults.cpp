#include "platform/system/UserDefaults.h"

#include "platform/system/AtomicFile.h"
#include "platform/system/OwnFiles.h"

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
        instance->m_writeBlocked = false;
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

// Where the top-level entries of a damaged object end: the commas between them. A string's
// content is skipped; nothing here trusts the file to be well formed.
std::vector<std::size_t> entryEnds(std::string_view text)
{
    std::vector<std::size_t> ends;
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
        case '[':
            ++depth;
            break;
        case '}':
        case ']':
            if (depth == 0)
                return ends;
            --depth;
            break;
        case ',':
            if (depth == 1)
                ends.push_back(i);
            break;
        default:
            break;
        }
    }
    return ends;
}

// The entries of an object damaged part-way (cut off, or broken somewhere inside) that come
// before the damage. Whether the object closed after an entry reads is true up to the damage and
// false after it, so a binary search finds the last such entry in a few parses.
Json entriesBeforeDamage(std::string_view text)
{
    const auto closedAfter = [&](std::size_t end) -> std::optional<Json> {
        std::string prefix(text.substr(0, end));
        prefix += '}';
        auto json = parseJson(prefix, UserDefaults::limits);
        if (!json || !json->is_object())
            return std::nullopt;
        return std::move(*json);
    };
    const std::vector<std::size_t> ends = entryEnds(text);
    std::optional<Json> best;
    std::size_t low = 0;
    std::size_t high = ends.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (auto json = closedAfter(ends[middle])) {
            best = std::move(json);
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return best ? std::move(*best) : Json::object();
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
    const Result<QByteArray> bytes = readOwnFile(m_filePath, static_cast<std::int64_t>(limits.maxBytes));
    if (!bytes) {
        switch (bytes.error().kind) {
        case ErrorKind::notFound:
            return;
        case ErrorKind::unsupported:
        case ErrorKind::tooLarge: {
            const QString aside = moveAsideLocked();
            m_loadProblem = aside.isEmpty()
                ? QStringLiteral("The settings file could not be read (%1) and could not be moved aside; every setting is at its default for now.")
                      .arg(bytes.error().message)
                : QStringLiteral("The settings file could not be read (%1). It was kept as %2, and every setting was reset to its default.")
                      .arg(bytes.error().message, aside);
            qWarning("%s", qPrintable(m_loadProblem));
            return;
        }
        default:
            // Unreadable for now (permissions, the disk): kept as it is for a later start.
            m_writeBlocked = true;
            m_loadProblem = QStringLiteral("The settings file could not be read (%1). Every setting is at its default until Kelvara is started again; the file is left as it is.")
                                .arg(bytes.error().message);
            qWarning("%s", qPrintable(m_loadProblem));
            return;
        }
    }

    const std::string_view text(bytes->constData(), static_cast<std::size_t>(bytes->size()));
    const Result<Json> json = parseJson(text, limits);
    if (json && json->is_object()) {
        takeEntriesLocked(*json);
        return;
    }
    const QString problem = json ? QStringLiteral("not a JSON object") : json.error().message;
    const Json kept = json ? Json::object() : entriesBeforeDamage(text);
    const QString aside = moveAsideLocked();
    if (aside.isEmpty()) {
        m_loadProblem = QStringLiteral("The settings file is damaged (%1) and could not be moved aside; every setting is at its default for now.").arg(problem);
    } else if (kept.empty()) {
        m_loadProblem = QStringLiteral("The settings file was damaged (%1). It was kept as %2, and every setting was reset to its default.").arg(problem, aside);
    } else {
        takeEntriesLocked(kept);
        m_loadProblem = QStringLiteral("The settings file was damaged (%1). It was kept as %2; the settings stored after the damaged place were reset to their defaults.")
                            .arg(problem, aside);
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
    const QString aside = stampedPath(m_filePath, QStringLiteral(".corrupt-"));
    if (::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(aside).constData()) == 0)
        return aside;
    m_writeBlocked = true;
    return {};
}

Status UserDefaults::writeLocked()
{
    if (m_writeBlocked) {
        m_lastWriteError = QStringLiteral("The settings file could not be read, so it is not written over.");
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

    const auto written = writeFileAtomically(m_filePath, QByteArray::fromStdString(text), kOwnerReadWrite);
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

QString UserDefaults::takeStartupNotice()
{
    std::lock_guard lock(m_mutex);
    if (std::exchange(m_noticeTaken, true))
        return {};
    QStringList parts;
    if (!m_loadProblem.isEmpty())
        parts << m_loadProblem;
    if (!m_unusable.isEmpty()) {
        QString text = QStringLiteral("These settings held values Kelvara could not use and are back at their defaults: %1.")
                           .arg(m_unusable.join(QStringLiteral(", ")));
        // The values go from the file, so the same notice does not come again; the file as it was
        // is kept first, and where no copy can be kept the file stays as it is.
        const auto before = readOwnFile(m_filePath, static_cast<std::int64_t>(limits.maxBytes));
        const QString copy = stampedPath(m_filePath, QStringLiteral(".damaged-"));
        if (!m_writeBlocked && before && writeFileAtomically(copy, *before, kOwnerReadWrite)) {
            for (const QString& key : std::as_const(m_unusable)) {
                m_values.remove(key);
                m_unreadable.remove(key);
            }
            if (writeLocked())
                text += QStringLiteral(" The file as it was is kept as %1.").arg(copy);
        }
        parts << text;
    }
    return parts.join(u'\n');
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

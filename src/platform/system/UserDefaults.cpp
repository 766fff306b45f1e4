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
        instance->m_loadProblem.clear();
        instance->m_lastWriteError.clear();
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

void UserDefaults::loadLocked()
{
    const Result<QByteArray> bytes = readOwnFile(m_filePath, static_cast<std::int64_t>(limits.maxBytes));
    if (!bytes) {
        switch (bytes.error().kind) {
        case ErrorKind::notFound:
            return;
        case ErrorKind::unsupported:
        case ErrorKind::tooLarge:
            moveAsideLocked(bytes.error().message);
            return;
        default:
            // Unreadable for now (permissions, the disk): kept as it is for a later start.
            m_loadProblem = QStringLiteral("The settings file could not be read: %1").arg(bytes.error().message);
            qWarning("%s", qPrintable(m_loadProblem));
            return;
        }
    }

    const Result<Json> json = parseJson(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())), limits);
    if (!json) {
        moveAsideLocked(json.error().message);
        return;
    }
    if (!json->is_object()) {
        moveAsideLocked(QStringLiteral("not a JSON object"));
        return;
    }
    for (auto it = json->begin(); it != json->end(); ++it) {
        auto value = fromJson(it.value());
        if (!value) {
            moveAsideLocked(QStringLiteral("an unreadable value under \"%1\"").arg(QString::fromStdString(it.key())));
            return;
        }
        m_values.insert(QString::fromStdString(it.key()), *value);
    }
}

void UserDefaults::moveAsideLocked(const QString& problem)
{
    // Keep the user's file for inspection; never write over it. A link is renamed itself, so
    // whatever it points to is left alone.
    m_values.clear();
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const auto taken = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
    };
    QString aside = m_filePath + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; n <= 100 && taken(aside); ++n)
        aside = m_filePath + QStringLiteral(".corrupt-") + stamp + QStringLiteral("-%1").arg(n);
    if (::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(aside).constData()) == 0)
        m_loadProblem = QStringLiteral("The settings file could not be read (%1) and was moved to %2.").arg(problem, aside);
    else
        m_loadProblem = QStringLiteral("The settings file could not be read (%1) and could not be moved aside.").arg(problem);
    qWarning("%s", qPrintable(m_loadProblem));
}

Status UserDefaults::writeLocked()
{
    Json json = Json::object();
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        auto converted = toJson(it.value());
        if (converted)
            json[it.key().toStdString()] = std::move(*converted);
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

std::optional<QVariant> UserDefaults::object(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return it.value();
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

bool UserDefaults::boolValue(const QString& key) const
{
    const auto v = object(key);
    if (!v || !isNumeric(*v))
        return false;
    return v->typeId() == QMetaType::Bool ? v->toBool() : v->toDouble() != 0.0;
}

qlonglong UserDefaults::integerValue(const QString& key) const
{
    const auto v = object(key);
    if (!v || !isNumeric(*v))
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
    const auto v = object(key);
    if (!v || !isNumeric(*v))
        return 0;
    return v->toDouble();
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const auto v = object(key);
    if (!v || v->typeId() != QMetaType::QString)
        return std::nullopt;
    return v->toString();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const auto v = object(key);
    if (!v || v->typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v->toByteArray();
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const
{
    const auto v = object(key);
    if (!v || (v->typeId() != QMetaType::QVariantList && v->typeId() != QMetaType::QStringList))
        return std::nullopt;
    return v->toList();
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const
{
    const auto v = object(key);
    if (!v || v->typeId() != QMetaType::QVariantMap)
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
    m_values.insert(key, normalised ? *normalised : value);
    const Status written = writeLocked();
    if (!written && written.error().is(ErrorKind::tooLarge)) {
        // Kept, the value would make every later write fail as well.
        if (before)
            m_values.insert(key, *before);
        else
            m_values.remove(key);
    }
    return static_cast<bool>(written);
}

bool UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    if (!m_values.contains(key))
        return true;
    m_values.remove(key);
    return static_cast<bool>(writeLocked());
}

bool UserDefaults::removeDomain()
{
    std::lock_guard lock(m_mutex);
    m_values.clear();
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

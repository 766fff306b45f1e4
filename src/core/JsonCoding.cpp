#include "core/JsonCoding.h"

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

namespace kelvara {

namespace {

const Json& emptyObject()
{
    static const Json object = Json::object();
    return object;
}

const Json& emptyArray()
{
    static const Json array = Json::array();
    return array;
}

QString keyText(std::string_view key)
{
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// Objects up to this many keys are searched for a repeated key in place; larger ones keep a set.
constexpr std::size_t kKeysSearchedInPlace = 16;
// A repeated key is named in the message, but only its first characters.
constexpr qsizetype kLongestKeyShown = 40;

QString shownKey(const std::string& key)
{
    const qsizetype size = static_cast<qsizetype>(key.size());
    QString text = QString::fromUtf8(key.data(), std::min(size, kLongestKeyShown));
    if (size > kLongestKeyShown)
        text += QStringLiteral("...");
    return text;
}

// Builds the tree from the parser's events, like nlohmann's own builder, but checks the depth and
// repeated keys as it goes and hands streamed arrays over one element at a time. The parser itself
// keeps no recursion, so a deep document costs neither stack nor memory before it is refused.
class BoundedBuilder {
public:
    BoundedBuilder(Json& root, std::size_t maxDepth, std::span<const JsonArrayStream> streams)
        : m_root(root), m_maxDepth(maxDepth), m_streams(streams)
    {
    }

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return scalar(Json(value)); }
    bool string(std::string& value) { return scalar(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return scalar(Json(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name)
    {
        Frame& top = m_stack.back();
        auto& object = *top.value->get_ptr<Json::object_t*>();
        if (top.keys) {
            if (!top.keys->insert(name).second)
                return repeated(name);
        } else {
            for (const auto& entry : object)
                if (entry.first == name)
                    return repeated(name);
            if (object.size() + 1 > kKeysSearchedInPlace) {
                top.keys = std::make_unique<std::unordered_set<std::string>>();
                for (const auto& entry : object)
                    top.keys->insert(entry.first);
                top.keys->insert(name);
            }
        }
        if (m_stack.size() == 1) {
            for (const JsonArrayStream& stream : m_streams)
                if (stream.key == name)
                    m_nextStream = &stream;
        }
        // The key is known to be new: append without the ordered map's own search.
        auto& entries = static_cast<Json::object_t::Container&>(object);
        entries.emplace_back(std::move(name), nullptr);
        m_slot = &entries.back().second;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&)
    {
        fail(Error(ErrorKind::unreadable, QStringLiteral("not valid JSON (at byte %1)").arg(position)));
        return false;
    }

    const std::optional<Error>& error() const { return m_error; }

private:
    struct Frame {
        Json* value = nullptr;
        const JsonArrayStream* stream = nullptr; // elements go to the stream, not into `value`
        std::size_t streamed = 0;
        std::unique_ptr<std::unordered_set<std::string>> keys;
    };

    void fail(Error error)
    {
        if (!m_error)
            m_error = std::move(error);
    }

    bool repeated(const std::string& key)
    {
        fail(Error(ErrorKind::unreadable, QStringLiteral("the key \"%1\" appears twice in one object").arg(shownKey(key))));
        return false;
    }

    // Puts a new value where the parser is and returns where it landed.
    Json* place(Json&& value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Frame& top = m_stack.back();
        if (top.stream) {
            m_element = std::move(value);
            return &m_element;
        }
        if (top.value->is_array()) {
            auto& array = *top.value->get_ptr<Json::array_t*>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }

    bool scalar(Json&& value)
    {
        m_nextStream = nullptr;
        place(std::move(value));
        return deliverIfStreamed();
    }

    bool open(Json::value_t type)
    {
        if (m_stack.size() >= m_maxDepth) {
            fail(Error(ErrorKind::tooLarge, QStringLiteral("nested deeper than %1 levels").arg(m_maxDepth)));
            return false;
        }
        const JsonArrayStream* stream = type == Json::value_t::array ? m_nextStream : nullptr;
        m_nextStream = nullptr;
        Frame frame;
        frame.value = place(Json(type));
        frame.stream = stream;
        m_stack.push_back(std::move(frame));
        return true;
    }

    bool close()
    {
        m_stack.pop_back();
        return deliverIfStreamed();
    }

    // Hands a completed element of a streamed array over and lets it go.
    bool deliverIfStreamed()
    {
        if (m_stack.empty() || !m_stack.back().stream)
            return true;
        Frame& top = m_stack.back();
        const Status taken = top.stream->take(m_element, top.streamed++);
        m_element = Json();
        if (!taken) {
            fail(taken.error());
            return false;
        }
        return true;
    }

    Json& m_root;
    std::size_t m_maxDepth;
    std::span<const JsonArrayStream> m_streams;
    std::vector<Frame> m_stack;
    Json* m_slot = nullptr;
    Json m_element;
    const JsonArrayStream* m_nextStream = nullptr;
    std::optional<Error> m_error;
};

// "key[index]", for a problem with one number of a list.
std::string elementKey(std::string_view key, std::size_t index)
{
    return std::string(key) + '[' + std::to_string(index) + ']';
}

} // namespace

Result<Json> parseJson(std::string_view text, const JsonLimits& limits, std::span<const JsonArrayStream> streams)
{
    if (text.size() > limits.maxBytes)
        return Error(ErrorKind::tooLarge, QStringLiteral("larger than %1 bytes").arg(limits.maxBytes));
    try {
        Json root;
        BoundedBuilder builder(root, limits.maxDepth, streams);
        const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
        if (builder.error())
            return *builder.error();
        if (!parsed)
            return Error(ErrorKind::unreadable, QStringLiteral("not valid JSON"));
        return root;
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::outOfMemory, QStringLiteral("too large to read with the memory available"));
    } catch (const Json::exception&) {
        return Error(ErrorKind::unreadable, QStringLiteral("not valid JSON"));
    }
}

QString jsonProblem(const QString& context, std::string_view key, const QString& problem)
{
    if (key.empty())
        return QStringLiteral("%1: %2").arg(context, problem);
    return QStringLiteral("%1.%2: %3").arg(context, keyText(key), problem);
}

Error listElementProblem(const QString& path, std::size_t index, const Error& problem)
{
    return Error(problem.kind, QStringLiteral("%1[%2] > %3").arg(path).arg(index).arg(problem.message));
}

JsonReader::JsonReader(const Json& json, QString context) : m_json(json), m_context(std::move(context))
{
    if (!m_json.is_object())
        m_error = Error(ErrorKind::unreadable, jsonProblem(m_context, {}, QStringLiteral("expected an object")));
}

QString JsonReader::path(std::string_view key) const
{
    return m_context + QLatin1Char('.') + keyText(key);
}

void JsonReader::record(const Error& error)
{
    if (!m_error)
        m_error = error;
}

bool JsonReader::has(std::string_view key) const
{
    if (!m_json.is_object())
        return false;
    const auto it = m_json.find(key);
    return it != m_json.end() && !it->is_null();
}

void JsonReader::fail(std::string_view key, const QString& problem)
{
    record(Error(ErrorKind::unreadable, jsonProblem(m_context, key, problem)));
}

void JsonReader::fail(std::string_view key, const Error& nested)
{
    record(Error(nested.kind, path(key) + QStringLiteral(" > ") + nested.message));
}

const Json* JsonReader::field(std::string_view key, bool required)
{
    if (m_error)
        return nullptr;
    const auto it = m_json.find(key);
    if (it == m_json.end() || it->is_null()) {
        if (required)
            fail(key, QStringLiteral("missing"));
        return nullptr;
    }
    return &*it;
}

double JsonReader::number(std::string_view key)
{
    const Json* v = field(key, true);
    if (!v)
        return 0;
    if (!v->is_number()) {
        fail(key, QStringLiteral("expected a number"));
        return 0;
    }
    const double d = v->get<double>();
    if (!std::isfinite(d)) {
        fail(key, QStringLiteral("not a finite number"));
        return 0;
    }
    return d;
}

double JsonReader::nonNegative(std::string_view key)
{
    const double d = number(key);
    if (ok() && d < 0) {
        fail(key, QStringLiteral("must not be negative"));
        return 0;
    }
    return d;
}

std::int64_t JsonReader::integer(std::string_view key)
{
    const Json* v = field(key, true);
    if (!v)
        return 0;
    if (v->is_number_unsigned()) {
        // Above the signed range the value would wrap into a negative one.
        const auto u = v->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    } else if (v->is_number_integer()) {
        return v->get<std::int64_t>();
    } else if (v->is_number_float()) {
        // Integers written by other encoders may carry ".0"; anything with a fraction is refused.
        const double d = v->get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15)
            return static_cast<std::int64_t>(d);
    }
    fail(key, QStringLiteral("expected an integer"));
    return 0;
}

bool JsonReader::boolean(std::string_view key)
{
    const Json* v = field(key, true);
    if (!v)
        return false;
    if (!v->is_boolean()) {
        fail(key, QStringLiteral("expected true or false"));
        return false;
    }
    return v->get<bool>();
}

QString JsonReader::string(std::string_view key)
{
    const Json* v = field(key, true);
    if (!v)
        return {};
    if (!v->is_string()) {
        fail(key, QStringLiteral("expected a string"));
        return {};
    }
    return QString::fromStdString(v->get<std::string>());
}

QUuid JsonReader::uuid(std::string_view key)
{
    const QString text = string(key);
    if (!ok())
        return {};
    if (auto id = parseUuid(text))
        return *id;
    fail(key, QStringLiteral("not a UUID"));
    return {};
}

QDateTime JsonReader::date(std::string_view key)
{
    const QString text = string(key);
    if (!ok())
        return {};
    if (auto time = parseRfc3339(text))
        return *time;
    fail(key, QStringLiteral("not a date"));
    return {};
}

const Json& JsonReader::object(std::string_view key)
{
    const Json* v = field(key, true);
    if (!v)
        return emptyObject();
    if (!v->is_object()) {
        fail(key, QStringLiteral("expected an object"));
        return emptyObject();
    }
    return *v;
}

const Json& JsonReader::array(std::string_view key)
{
    const Json* v = field(key, true);
    if (!v)
        return emptyArray();
    if (!v->is_array()) {
        fail(key, QStringLiteral("expected an array"));
        return emptyArray();
    }
    return *v;
}

std::vector<double> JsonReader::numbers(std::string_view key)
{
    const Json& list = array(key);
    std::vector<double> values;
    if (!ok())
        return values;
    values.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& value = list[i];
        if (!value.is_number() || !std::isfinite(value.get<double>())) {
            fail(elementKey(key, i), QStringLiteral("expected a finite number"));
            return {};
        }
        values.push_back(value.get<double>());
    }
    return values;
}

std::optional<double> JsonReader::optionalNumber(std::string_view key)
{
    if (!has(key) || !ok())
        return std::nullopt;
    const double d = number(key);
    return ok() ? std::optional<double>(d) : std::nullopt;
}

std::optional<double> JsonReader::optionalNonNegative(std::string_view key)
{
    if (!has(key) || !ok())
        return std::nullopt;
    const double d = nonNegative(key);
    return ok() ? std::optional<double>(d) : std::nullopt;
}

std::optional<std::int64_t> JsonReader::optionalInteger(std::string_view key)
{
    if (!has(key) || !ok())
        return std::nullopt;
    const auto i = integer(key);
    return ok() ? std::optional<std::int64_t>(i) : std::nullopt;
}

std::optional<bool> JsonReader::optionalBoolean(std::string_view key)
{
    if (!has(key) || !ok())
        return std::nullopt;
    const bool b = boolean(key);
    return ok() ? std::optional<bool>(b) : std::nullopt;
}

std::optional<QString> JsonReader::optionalString(std::string_view key)
{
    if (!has(key) || !ok())
        return std::nullopt;
    QString s = string(key);
    return ok() ? std::optional<QString>(std::move(s)) : std::nullopt;
}

std::optional<QUuid> JsonReader::optionalUuid(std::string_view key)
{
    if (!has(key) || !ok())
        return std::nullopt;
    const QUuid id = uuid(key);
    return ok() ? std::optional<QUuid>(id) : std::nullopt;
}

JsonWriter::JsonWriter(QString context) : m_context(std::move(context)) {}

QString JsonWriter::path(std::string_view key) const
{
    return m_context + QLatin1Char('.') + keyText(key);
}

void JsonWriter::fail(std::string_view key, const QString& problem)
{
    if (!m_error)
        m_error = Error(ErrorKind::invalidArgument, jsonProblem(m_context, key, problem));
}

JsonWriter& JsonWriter::number(std::string_view key, double value)
{
    if (!std::isfinite(value)) {
        fail(key, QStringLiteral("not a finite number"));
        return *this;
    }
    m_json[std::string(key)] = value;
    return *this;
}

JsonWriter& JsonWriter::integer(std::string_view key, std::int64_t value)
{
    m_json[std::string(key)] = value;
    return *this;
}

JsonWriter& JsonWriter::boolean(std::string_view key, bool value)
{
    m_json[std::string(key)] = value;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view key, const QString& value)
{
    m_json[std::string(key)] = value.toStdString();
    return *this;
}

JsonWriter& JsonWriter::uuid(std::string_view key, const QUuid& value)
{
    return string(key, uuidString(value));
}

JsonWriter& JsonWriter::date(std::string_view key, const QDateTime& value)
{
    if (!value.isValid()) {
        fail(key, QStringLiteral("not a valid date"));
        return *this;
    }
    return string(key, formatRfc3339(value));
}

JsonWriter& JsonWriter::value(std::string_view key, Json value)
{
    m_json[std::string(key)] = std::move(value);
    return *this;
}

JsonWriter& JsonWriter::optionalNumber(std::string_view key, const std::optional<double>& value)
{
    if (value)
        number(key, *value);
    return *this;
}

JsonWriter& JsonWriter::nested(std::string_view key, const Result<Json>& encoded)
{
    if (!encoded) {
        if (!m_error)
            m_error = Error(encoded.error().kind, path(key) + QStringLiteral(" > ") + encoded.error().message);
        return *this;
    }
    m_json[std::string(key)] = encoded.value();
    return *this;
}

JsonWriter& JsonWriter::numbers(std::string_view key, std::span<const double> values)
{
    Json list = Json::array();
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) {
            fail(elementKey(key, i), QStringLiteral("not a finite number"));
            return *this;
        }
        list.push_back(values[i]);
    }
    m_json[std::string(key)] = std::move(list);
    return *this;
}

Result<Json> JsonWriter::finish() const
{
    if (m_error)
        return *m_error;
    return m_json;
}

} // namespace kelvara

#pragma once

// Strict JSON reading and finite-only writing for stored forms.
//
//   Result<CursorEvent> decode(const Json& json) {
//       JsonReader r(json, "CursorEvent");
//       CursorEvent e;
//       e.time = r.nonNegative("time");
//       e.type = r.enumeration<CursorType>("type");
//       return r.finish(std::move(e));
//   }
//
// The reader records the first problem (missing key, wrong type, unknown raw value, a number that
// is not finite, a negative length) and `finish` turns it into an Error naming the record and key.
// The writer refuses non-finite numbers the same way instead of writing null.
//
// Every document we read from disk goes through `parseJson`, which bounds its size and nesting
// before anything is built and refuses a key given twice in one object.
//
// Problems name their place at every level, one record after the other:
//   "ProjectSnapshot.cameraRegions[2] > CameraRegion.transform > CameraTransform.scale: missing"

#include "core/EnumTable.h"
#include "core/Identifiers.h"
#include "core/Result.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvara {

using Json = nlohmann::ordered_json;

// What one kind of document may be: a larger or deeper one is refused as unreadable.
struct JsonLimits {
    std::size_t maxBytes = 0;
    std::size_t maxDepth = 0; // arrays and objects inside each other; the outermost counts 1
};

// An array under a key of the outermost object that is handed over element by element as the
// parser completes each one, so a long list is never built as one tree. In the parsed document the
// key keeps its place and holds an empty array. An error from `take` ends the parse with it.
struct JsonArrayStream {
    std::string_view key;
    std::function<Status(const Json& element, std::size_t index)> take;
};

// Parses a whole document within `limits`. The errors quote none of the text: not JSON or a key
// twice in one object (`unreadable`, the key named), beyond the limits (`tooLarge`), more than
// memory allows (`outOfMemory`).
Result<Json> parseJson(std::string_view text, const JsonLimits& limits, std::span<const JsonArrayStream> streams = {});
// "<context>.<key>: <problem>"
QString jsonProblem(const QString& context, std::string_view key, const QString& problem);

// "<path>[<index>] > <problem>": where an element of a list failed.
Error listElementProblem(const QString& path, std::size_t index, const Error& problem);

// A JSON array decoded element by element; the first element that fails fails the whole list.
// `path` names the list in messages ("ProjectSnapshot.cursorEvents"); empty for a list on its own.
template <typename Decode>
auto decodeList(const Json& json, Decode&& decode, const QString& path = {})
    -> Result<std::vector<std::remove_cvref_t<decltype(decode(std::declval<const Json&>()).value())>>>
{
    using T = std::remove_cvref_t<decltype(decode(std::declval<const Json&>()).value())>;
    if (!json.is_array())
        return Error(ErrorKind::unreadable, path.isEmpty() ? QStringLiteral("expected an array")
                                                           : jsonProblem(path, {}, QStringLiteral("expected an array")));
    std::vector<T> list;
    list.reserve(json.size());
    std::size_t index = 0;
    for (const Json& element : json) {
        auto decoded = decode(element);
        if (!decoded)
            return listElementProblem(path, index, decoded.error());
        list.push_back(std::move(decoded).value());
        ++index;
    }
    return list;
}

// A JSON array of each item's encoding, in order; the first item that fails fails the whole list.
template <typename Range, typename Encode>
Result<Json> encodeList(const Range& items, Encode&& encode, const QString& path = {})
{
    Json list = Json::array();
    std::size_t index = 0;
    for (const auto& item : items) {
        Result<Json> encoded = encode(item);
        if (!encoded)
            return listElementProblem(path, index, encoded.error());
        list.push_back(std::move(encoded).value());
        ++index;
    }
    return list;
}

// A list of records, each with its own `toJson` / `fromJson`.
template <typename T>
Result<Json> listToJson(std::span<const T> items)
{
    return encodeList(items, [](const T& item) { return item.toJson(); });
}

template <typename T>
Result<std::vector<T>> listFromJson(const Json& json)
{
    return decodeList(json, [](const Json& element) { return T::fromJson(element); });
}

class JsonReader {
public:
    JsonReader(const Json& json, QString context);

    bool has(std::string_view key) const; // present and not null
    bool ok() const { return !m_error.has_value(); }
    const Json& json() const { return m_json; }
    const QString& context() const { return m_context; }

    // Required fields; on a problem they record it and return a neutral value.
    double number(std::string_view key);
    double nonNegative(std::string_view key);
    std::int64_t integer(std::string_view key);
    bool boolean(std::string_view key);
    QString string(std::string_view key);
    QUuid uuid(std::string_view key);
    QDateTime date(std::string_view key);
    const Json& object(std::string_view key);
    const Json& array(std::string_view key);

    template <StringRawEnum E>
    E enumeration(std::string_view key, E fallback = E{})
    {
        const QString raw = string(key);
        if (!ok())
            return fallback;
        if (auto value = fromRaw<E>(raw))
            return *value;
        fail(key, QStringLiteral("unknown value \"%1\"").arg(raw));
        return fallback;
    }

    // Optional fields: absent or null give nullopt; a present value of the wrong kind is an error.
    std::optional<double> optionalNumber(std::string_view key);
    std::optional<double> optionalNonNegative(std::string_view key);
    std::optional<std::int64_t> optionalInteger(std::string_view key);
    std::optional<bool> optionalBoolean(std::string_view key);
    std::optional<QString> optionalString(std::string_view key);
    std::optional<QUuid> optionalUuid(std::string_view key);

    template <StringRawEnum E>
    std::optional<E> optionalEnumeration(std::string_view key)
    {
        auto raw = optionalString(key);
        if (!raw)
            return std::nullopt;
        if (auto value = fromRaw<E>(*raw))
            return value;
        fail(key, QStringLiteral("unknown value \"%1\"").arg(*raw));
        return std::nullopt;
    }

    // Records a problem found by the caller (a range check, a nested record's error).
    void fail(std::string_view key, const QString& problem);
    void fail(std::string_view key, const Error& nested);

    // Decodes a nested record with its own decoder; its error becomes this reader's, under the key.
    template <typename Decode>
    auto nested(std::string_view key, Decode&& decode) -> std::remove_cvref_t<decltype(decode(std::declval<const Json&>()).value())>
    {
        using T = std::remove_cvref_t<decltype(decode(std::declval<const Json&>()).value())>;
        const Json* value = field(key, true);
        if (!value)
            return T{};
        auto result = decode(*value);
        if (!result) {
            fail(key, result.error());
            return T{};
        }
        return std::move(result).value();
    }

    // A required array whose elements each decode with `decode`.
    template <typename Decode>
    auto list(std::string_view key, Decode&& decode)
        -> std::vector<std::remove_cvref_t<decltype(decode(std::declval<const Json&>()).value())>>
    {
        const Json& json = array(key);
        if (!ok())
            return {};
        auto result = decodeList(json, std::forward<Decode>(decode), path(key));
        if (!result) {
            record(result.error());
            return {};
        }
        return std::move(result).value();
    }

    // A required array of finite numbers.
    std::vector<double> numbers(std::string_view key);

    template <typename T>
    Result<T> finish(T value) const
    {
        if (m_error)
            return *m_error;
        return value;
    }
    std::optional<Error> error() const { return m_error; }

private:
    const Json* field(std::string_view key, bool required);
    QString path(std::string_view key) const;
    void record(const Error& error);

    const Json& m_json;
    QString m_context;
    std::optional<Error> m_error;
};

class JsonWriter {
public:
    explicit JsonWriter(QString context);

    JsonWriter& number(std::string_view key, double value);
    JsonWriter& integer(std::string_view key, std::int64_t value);
    JsonWriter& boolean(std::string_view key, bool value);
    JsonWriter& string(std::string_view key, const QString& value);
    JsonWriter& uuid(std::string_view key, const QUuid& value);
    JsonWriter& date(std::string_view key, const QDateTime& value);
    JsonWriter& value(std::string_view key, Json value);

    template <StringRawEnum E>
    JsonWriter& enumeration(std::string_view key, E value)
    {
        m_json[std::string(key)] = std::string(toRaw(value));
        return *this;
    }

    // Writes the key only when the optional holds a value.
    JsonWriter& optionalNumber(std::string_view key, const std::optional<double>& value);

    // Adds a nested record's encoding; its error becomes this writer's, under the key.
    JsonWriter& nested(std::string_view key, const Result<Json>& encoded);

    // An array of each item's encoding by `encode`.
    template <typename Range, typename Encode>
    JsonWriter& list(std::string_view key, const Range& items, Encode&& encode)
    {
        if (!ok())
            return *this;
        Result<Json> encoded = encodeList(items, std::forward<Encode>(encode), path(key));
        if (!encoded)
            m_error = encoded.error();
        else
            m_json[std::string(key)] = std::move(encoded).value();
        return *this;
    }

    // An array of finite numbers.
    JsonWriter& numbers(std::string_view key, std::span<const double> values);

    void fail(std::string_view key, const QString& problem);
    bool ok() const { return !m_error.has_value(); }
    Result<Json> finish() const;

private:
    QString path(std::string_view key) const;

    Json m_json = Json::object();
    QString m_context;
    std::optional<Error> m_error;
};

} // namespace kelvara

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

    // Records a problem found by the caller (a nested record's error, a range check).
    void fail(std::string_view key, const QString& problem);
    void fail(const Error& nested);

    // Decodes a nested record with its own decoder; its error becomes this reader's.
    template <typename Decode>
    auto nested(std::string_view key, Decode&& decode) -> std::remove_cvref_t<decltype(decode(std::declval<const Json&>()).value())>
    {
        using T = std::remove_cvref_t<decltype(decode(std::declval<const Json&>()).value())>;
        if (!ok())
            return T{};
        if (!m_json.is_object() || !m_json.contains(key)) {
            fail(key, QStringLiteral("missing"));
            return T{};
        }
        auto result = decode(m_json.at(key));
        if (!result) {
            fail(result.error());
            return T{};
        }
        return std::move(result).value();
    }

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

    // Adds a nested record's encoding; its error becomes this writer's.
    JsonWriter& nested(std::string_view key, const Result<Json>& encoded);

    void fail(std::string_view key, const QString& problem);
    bool ok() const { return !m_error.has_value(); }
    Result<Json> finish() const;

private:
    Json m_json = Json::object();
    QString m_context;
    std::optional<Error> m_error;
};

// "<context>.<key>: <problem>"
QString jsonProblem(const QString& context, std::string_view key, const QString& problem);

} // namespace kelvara

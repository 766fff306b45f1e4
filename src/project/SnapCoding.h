#pragma once

// Helpers shared by the document records: arrays and optional fields on top of JsonReader and
// JsonWriter, with the index of a failing element in the message.

#include "core/JsonCoding.h"
#include "core/Result.h"
#include "model/CodableColor.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace kelvara::snap {

template <typename T, typename Decode>
std::vector<T> elements(JsonReader& r, std::string_view key, const Json& array, Decode&& decode)
{
    std::vector<T> out;
    if (!r.ok())
        return out;
    out.reserve(array.size());
    std::size_t index = 0;
    for (const Json& element : array) {
        auto result = decode(element);
        if (!result) {
            r.fail(key, QStringLiteral("[%1] %2").arg(index).arg(result.error().message));
            out.clear();
            return out;
        }
        out.push_back(std::move(result).value());
        ++index;
    }
    return out;
}

template <typename T, typename Decode>
std::vector<T> array(JsonReader& r, std::string_view key, Decode&& decode)
{
    const Json& list = r.array(key);
    return elements<T>(r, key, list, std::forward<Decode>(decode));
}

template <typename T, typename Decode>
std::optional<std::vector<T>> optionalArray(JsonReader& r, std::string_view key, Decode&& decode)
{
    if (!r.ok() || !r.has(key))
        return std::nullopt;
    auto list = array<T>(r, key, std::forward<Decode>(decode));
    if (!r.ok())
        return std::nullopt;
    return list;
}

// A list decoded whole by a list decoder of the model (`cursorEventsFromJson`, …).
template <typename ListDecode>
auto list(JsonReader& r, std::string_view key, ListDecode&& decode) -> std::remove_cvref_t<decltype(decode(Json()).value())>
{
    using T = std::remove_cvref_t<decltype(decode(Json()).value())>;
    const Json& json = r.array(key);
    if (!r.ok())
        return T{};
    auto result = decode(json);
    if (!result) {
        r.fail(key, result.error().message);
        return T{};
    }
    return std::move(result).value();
}

template <typename ListDecode>
auto optionalList(JsonReader& r, std::string_view key, ListDecode&& decode)
    -> std::optional<std::remove_cvref_t<decltype(decode(Json()).value())>>
{
    if (!r.ok() || !r.has(key))
        return std::nullopt;
    auto value = list(r, key, std::forward<ListDecode>(decode));
    if (!r.ok())
        return std::nullopt;
    return value;
}

template <typename Decode>
auto optionalObject(JsonReader& r, std::string_view key, Decode&& decode)
    -> std::optional<std::remove_cvref_t<decltype(decode(Json()).value())>>
{
    if (!r.ok() || !r.has(key))
        return std::nullopt;
    auto value = r.nested(key, std::forward<Decode>(decode));
    if (!r.ok())
        return std::nullopt;
    return value;
}

// Writes an array of records, each through its own encoder.
template <typename Range, typename Encode>
void writeArray(JsonWriter& w, std::string_view key, const Range& items, Encode&& encode)
{
    Json list = Json::array();
    std::size_t index = 0;
    for (const auto& item : items) {
        Result<Json> encoded = encode(item);
        if (!encoded) {
            w.fail(key, QStringLiteral("[%1] %2").arg(index).arg(encoded.error().message));
            return;
        }
        list.push_back(std::move(encoded).value());
        ++index;
    }
    w.value(key, std::move(list));
}

inline void writeListResult(JsonWriter& w, std::string_view key, const Result<Json>& encoded)
{
    if (!encoded)
        w.fail(key, encoded.error().message);
    else
        w.value(key, encoded.value());
}

// Field tables: a record lists its keys once, in stored order, and `encode`/`decode` walk that list,
// so the written and the read forms cannot drift apart. Optional members are written only when they
// hold a value and read as absent-or-null; records with their own `toJson`/`fromJson` nest.

template <typename T>
concept Record = requires(const T& value, const Json& json) {
    { value.toJson() } -> std::same_as<Result<Json>>;
    { T::fromJson(json) } -> std::same_as<Result<T>>;
};

template <typename T>
inline constexpr bool isOptional = false;
template <typename T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <typename T>
inline constexpr bool isVector = false;
template <typename T>
inline constexpr bool isVector<std::vector<T>> = true;

// A key, the member that keeps it and, for lists the model codes whole, that list's coders.
template <typename Owner, typename Member, typename Encode = std::nullptr_t, typename Decode = std::nullptr_t>
struct Field {
    std::string_view key;
    Member Owner::*member;
    Encode encode = nullptr;
    Decode decode = nullptr;
};

template <typename Owner, typename Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member)
{
    return {key, member};
}

template <typename Owner, typename Member, typename Encode, typename Decode>
constexpr Field<Owner, Member, Encode, Decode> field(std::string_view key, Member Owner::*member, Encode encode, Decode decode)
{
    return {key, member, encode, decode};
}

template <typename T>
void writeValue(JsonWriter& w, std::string_view key, const T& value)
{
    if constexpr (isOptional<T>) {
        if (value)
            writeValue(w, key, *value);
    } else if constexpr (std::is_same_v<T, double>) {
        w.number(key, value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        w.integer(key, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(key, value);
    } else if constexpr (std::is_same_v<T, QString>) {
        w.string(key, value);
    } else if constexpr (std::is_same_v<T, QUuid>) {
        w.uuid(key, value);
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        w.date(key, value);
    } else if constexpr (Record<T>) {
        w.nested(key, value.toJson());
    } else {
        static_assert(isVector<T> && Record<typename T::value_type>, "no stored form for this member");
        writeArray(w, key, value, [](const auto& item) { return item.toJson(); });
    }
}

template <typename T>
T readValue(JsonReader& r, std::string_view key)
{
    if constexpr (std::is_same_v<T, double>) {
        return r.number(key);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return r.integer(key);
    } else if constexpr (std::is_same_v<T, bool>) {
        return r.boolean(key);
    } else if constexpr (std::is_same_v<T, QString>) {
        return r.string(key);
    } else if constexpr (std::is_same_v<T, QUuid>) {
        return r.uuid(key);
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        return r.date(key);
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
        return r.optionalNumber(key);
    } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
        return r.optionalBoolean(key);
    } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
        return r.optionalString(key);
    } else if constexpr (std::is_same_v<T, std::optional<QUuid>>) {
        return r.optionalUuid(key);
    } else if constexpr (Record<T>) {
        return r.nested(key, &T::fromJson);
    } else if constexpr (isOptional<T> && Record<typename T::value_type>) {
        return optionalObject(r, key, &T::value_type::fromJson);
    } else {
        static_assert(isOptional<T> && isVector<typename T::value_type>, "no stored form for this member");
        using Item = typename T::value_type::value_type;
        return optionalArray<Item>(r, key, &Item::fromJson);
    }
}

template <typename Owner, typename Member, typename Encode, typename Decode>
void writeField(JsonWriter& w, const Owner& owner, const Field<Owner, Member, Encode, Decode>& f)
{
    const Member& value = owner.*f.member;
    if constexpr (std::is_same_v<Encode, std::nullptr_t>) {
        writeValue(w, f.key, value);
    } else if constexpr (isOptional<Member>) {
        if (value)
            writeListResult(w, f.key, f.encode(*value));
    } else {
        writeListResult(w, f.key, f.encode(value));
    }
}

template <typename Owner, typename Member, typename Encode, typename Decode>
void readField(JsonReader& r, Owner& owner, const Field<Owner, Member, Encode, Decode>& f)
{
    if constexpr (std::is_same_v<Decode, std::nullptr_t>)
        owner.*f.member = readValue<Member>(r, f.key);
    else if constexpr (isOptional<Member>)
        owner.*f.member = optionalList(r, f.key, f.decode);
    else
        owner.*f.member = list(r, f.key, f.decode);
}

// `context` names the record in error messages ("<context>.<key>: <problem>").
template <typename Owner, typename... Fields>
Result<Json> encode(const Owner& owner, const QString& context, const std::tuple<Fields...>& fields)
{
    JsonWriter w(context);
    std::apply([&](const auto&... f) { (writeField(w, owner, f), ...); }, fields);
    return w.finish();
}

template <typename Owner, typename... Fields>
Result<Owner> decode(const Json& json, const QString& context, const std::tuple<Fields...>& fields)
{
    JsonReader r(json, context);
    Owner owner;
    std::apply([&](const auto&... f) { (readField(r, owner, f), ...); }, fields);
    return r.finish(std::move(owner));
}

} // namespace kelvara::snap

#pragma once

// Field tables: a record lists each of its keys once, in stored order, with the member that keeps
// it, and `encode`/`decode` walk that list, so the written and the read forms cannot drift apart.
//
//   constexpr auto zoomFields = std::tuple(field("autoZoom", &ZoomSettingsSnap::autoZoom), …);
//   Result<Json> ZoomSettingsSnap::toJson() const { return fields::encode(*this, context, zoomFields); }
//
// Optional members are written only when they hold a value and read as absent-or-null; members that
// are records (their own `toJson`/`fromJson`) nest, and lists of records or numbers are arrays.
// A row may also carry a binding (`field(…).boundTo(…)`): what the member stands for elsewhere,
// which the coding itself ignores.

#include "core/JsonCoding.h"
#include "core/Result.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace kelvara::fields {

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

struct NoBinding {};

// A key, the member that keeps it, and what the member is bound to (if anything).
template <typename Owner, typename Member, typename Binding = NoBinding>
struct Field {
    using OwnerType = Owner;
    using MemberType = Member;

    std::string_view key;
    Member Owner::*member;
    Binding binding{};

    template <typename Other>
    constexpr Field<Owner, Member, Other> boundTo(Other other) const
    {
        return {key, member, other};
    }
};

template <typename Owner, typename Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member)
{
    return {key, member};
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
    } else if constexpr (std::is_same_v<T, std::vector<double>>) {
        w.numbers(key, value);
    } else {
        static_assert(isVector<T> && Record<typename T::value_type>, "no stored form for this member");
        w.list(key, value, [](const auto& item) { return item.toJson(); });
    }
}

template <typename T>
T readValue(JsonReader& r, std::string_view key)
{
    if constexpr (isOptional<T>) {
        if (!r.ok() || !r.has(key))
            return std::nullopt;
        auto value = readValue<typename T::value_type>(r, key);
        return r.ok() ? T(std::move(value)) : std::nullopt;
    } else if constexpr (std::is_same_v<T, double>) {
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
    } else if constexpr (Record<T>) {
        return r.nested(key, &T::fromJson);
    } else if constexpr (std::is_same_v<T, std::vector<double>>) {
        return r.numbers(key);
    } else {
        static_assert(isVector<T> && Record<typename T::value_type>, "no stored form for this member");
        return r.list(key, &T::value_type::fromJson);
    }
}

// `context` names the record in error messages ("<context>.<key>: <problem>").
template <typename Owner, typename... Fields>
Result<Json> encode(const Owner& owner, const QString& context, const std::tuple<Fields...>& fields)
{
    JsonWriter w(context);
    std::apply([&](const auto&... f) { (writeValue(w, f.key, owner.*f.member), ...); }, fields);
    return w.finish();
}

template <typename Owner, typename... Fields>
Result<Owner> decode(const Json& json, const QString& context, const std::tuple<Fields...>& fields)
{
    JsonReader r(json, context);
    Owner owner;
    std::apply(
        [&](const auto&... f) {
            ((owner.*f.member = readValue<typename std::remove_cvref_t<decltype(f)>::MemberType>(r, f.key)), ...);
        },
        fields);
    return r.finish(std::move(owner));
}

} // namespace kelvara::fields

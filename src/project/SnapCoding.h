#pragma once

// Helpers shared by the document records: arrays and optional fields on top of JsonReader and
// JsonWriter, with the index of a failing element in the message.

#include "core/JsonCoding.h"
#include "core/Result.h"
#include "model/CodableColor.h"

#include <QString>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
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

inline CodableColor color(JsonReader& r, std::string_view key)
{
    return r.nested(key, &CodableColor::fromJson);
}

inline std::optional<CodableColor> optionalColor(JsonReader& r, std::string_view key)
{
    return optionalObject(r, key, &CodableColor::fromJson);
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

template <typename T, typename Encode>
void writeOptional(JsonWriter& w, std::string_view key, const std::optional<T>& value, Encode&& encode)
{
    if (value)
        encode(w, key, *value);
}

inline void writeColor(JsonWriter& w, std::string_view key, const CodableColor& color)
{
    w.nested(key, color.toJson());
}

} // namespace kelvara::snap

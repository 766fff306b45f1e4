#pragma once

// Enumerations with stored raw values. Each enum gets one table, so names and stored strings
// never drift apart:
//
//   template <> struct EnumTable<CursorType> {
//       static constexpr std::array<EnumEntry<CursorType>, 2> entries{{
//           {CursorType::arrow, "arrow"}, {CursorType::iBeam, "iBeam"}}};
//   };
//
// `toRaw` gives the table's string; `fromRaw` matches exactly (case-sensitive, whole string);
// `allCases` lists the cases in table order. Integer raw values use `IntEnumTable` alike.

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvara {

template <typename E>
struct EnumEntry {
    E value;
    std::string_view raw;
};

template <typename E>
struct IntEnumEntry {
    E value;
    long long raw;
};

template <typename E>
struct EnumTable; // specialise with `static constexpr std::array<EnumEntry<E>, N> entries`

template <typename E>
struct IntEnumTable; // specialise with `static constexpr std::array<IntEnumEntry<E>, N> entries`

template <typename E>
concept StringRawEnum = requires { EnumTable<E>::entries; };

template <typename E>
concept IntRawEnum = requires { IntEnumTable<E>::entries; };

template <StringRawEnum E>
constexpr std::string_view toRaw(E value)
{
    for (const auto& entry : EnumTable<E>::entries)
        if (entry.value == value)
            return entry.raw;
    return {};
}

template <StringRawEnum E>
QString toRawString(E value)
{
    const auto raw = toRaw(value);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

template <StringRawEnum E>
constexpr std::optional<E> fromRaw(std::string_view raw)
{
    for (const auto& entry : EnumTable<E>::entries)
        if (entry.raw == raw)
            return entry.value;
    return std::nullopt;
}

template <StringRawEnum E>
std::optional<E> fromRaw(const QString& raw)
{
    const QByteArray utf8 = raw.toUtf8();
    return fromRaw<E>(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

template <IntRawEnum E>
constexpr long long toRaw(E value)
{
    for (const auto& entry : IntEnumTable<E>::entries)
        if (entry.value == value)
            return entry.raw;
    return 0;
}

template <IntRawEnum E>
constexpr std::optional<E> fromRaw(long long raw)
{
    for (const auto& entry : IntEnumTable<E>::entries)
        if (entry.raw == raw)
            return entry.value;
    return std::nullopt;
}

template <typename E>
    requires StringRawEnum<E> || IntRawEnum<E>
std::vector<E> allCases()
{
    std::vector<E> cases;
    if constexpr (StringRawEnum<E>) {
        for (const auto& entry : EnumTable<E>::entries)
            cases.push_back(entry.value);
    } else {
        for (const auto& entry : IntEnumTable<E>::entries)
            cases.push_back(entry.value);
    }
    return cases;
}

} // namespace kelvara

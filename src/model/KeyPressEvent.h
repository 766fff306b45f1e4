#pragma once

// Key presses noted while recording: their class (which keyboard sound plays) and stored form.

#include "core/EnumTable.h"
#include "core/JsonCoding.h"
#include "core/Result.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kelvara {

// A class rather than an enum class so that `KeyPressClass::fromKeyCode` sits beside the cases;
// it converts to its `Value` implicitly, so switches, comparisons and ordering work as for an enum.
class KeyPressClass {
public:
    enum Value : std::uint8_t { normal, space, enter, backspace, modifier };

    constexpr KeyPressClass() = default;
    constexpr KeyPressClass(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // `keyCode` is an X keysym, as the key tracker delivers it. Never fails.
    static KeyPressClass fromKeyCode(std::int64_t keyCode);

private:
    Value m_value = normal;
};

template <>
struct EnumTable<KeyPressClass> {
    static constexpr std::array<EnumEntry<KeyPressClass>, 5> entries{{
        {KeyPressClass::normal, "normal"},
        {KeyPressClass::space, "space"},
        {KeyPressClass::enter, "enter"},
        {KeyPressClass::backspace, "backspace"},
        {KeyPressClass::modifier, "modifier"},
    }};
};

struct KeyPressEvent {
    double timestamp = 0; // source time at which the key went down
    KeyPressClass keyClass;

    Result<Json> toJson() const;
    static Result<KeyPressEvent> fromJson(const Json& json);
};

// Stable sort by time: presses at one time keep their recorded order.
void sortKeyPressEventsByTime(std::vector<KeyPressEvent>& events);

} // namespace kelvara

template <>
struct std::hash<kelvara::KeyPressClass> {
    std::size_t operator()(kelvara::KeyPressClass keyClass) const noexcept
    {
        return static_cast<std::size_t>(static_cast<kelvara::KeyPressClass::Value>(keyClass));
    }
};

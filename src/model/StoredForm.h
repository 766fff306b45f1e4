#pragma once

// How the stored forms of the editor's look keep a model value: an enumeration as the raw name of
// its case, a colour as its sRGB components, anything else as it is.

#include "core/EnumTable.h"
#include "model/CodableColor.h"

#include <QColor>
#include <QString>

#include <optional>

namespace kelvara {

template <typename T>
struct StoredFormOf {
    using type = T;
};
template <StringRawEnum E>
struct StoredFormOf<E> {
    using type = QString;
};
template <>
struct StoredFormOf<QColor> {
    using type = CodableColor;
};

template <typename T>
using StoredForm = typename StoredFormOf<T>::type;

template <typename T>
StoredForm<T> toStoredForm(const T& value)
{
    if constexpr (StringRawEnum<T>)
        return toRawString(value);
    else if constexpr (std::is_same_v<T, QColor>)
        return CodableColor::fromColor(value);
    else
        return value;
}

// The model value of a stored one; nothing for a name that matches no case.
template <typename T>
std::optional<T> fromStoredForm(const StoredForm<T>& stored)
{
    if constexpr (StringRawEnum<T>)
        return fromRaw<T>(stored);
    else if constexpr (std::is_same_v<T, QColor>)
        return stored.color();
    else
        return stored;
}

} // namespace kelvara

#pragma once

// Enumerations whose stored form is the bare raw string.

#include "core/EnumTable.h"
#include "core/JsonCoding.h"

#include <string>

namespace kelvara {

template <StringRawEnum E>
Json rawValueToJson(E value)
{
    return Json(std::string(toRaw(value)));
}

template <StringRawEnum E>
Result<E> rawValueFromJson(const Json& json, const QString& context)
{
    if (!json.is_string())
        return Error(jsonProblem(context, {}, QStringLiteral("expected a string")));
    const auto& text = json.get_ref<const std::string&>();
    if (auto value = fromRaw<E>(std::string_view(text)))
        return *value;
    return Error(jsonProblem(context, {}, QStringLiteral("unknown value \"%1\"").arg(QString::fromStdString(text))));
}

} // namespace kelvara

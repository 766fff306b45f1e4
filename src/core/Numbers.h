#pragma once

// Locale-independent number text. Qt sets the C library locale from the environment, so printf
// and iostreams would write "0,5" under de_DE; fmt never consults the locale unless asked.

#include <QString>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

// fmt-style formatting into a QString: qFormat("{:.1f}", 0.5) == "0.5" in every locale.
template <typename... Args>
QString qFormat(fmt::format_string<Args...> format, Args&&... args)
{
    return QString::fromStdString(fmt::format(format, std::forward<Args>(args)...));
}

// printf-style formatting for the system's own format strings ("%d:%02d.%02d", "%.1f").
template <typename... Args>
QString printfFormat(std::string_view format, const Args&... args)
{
    return QString::fromStdString(fmt::sprintf(format, args...));
}

// The shortest text that reads back as the same double ("0.1", "1e+300", "2").
std::string shortestText(double value);

// A size in bytes as people read it, in decimal units as file managers show them: "512 bytes",
// "12 KB", "419.4 MB", "1.25 GB".
QString fileSizeText(std::int64_t bytes);

// Whole-string parses; leading/trailing spaces, a '+' sign, hex and locale commas are refused.
std::optional<double> parseDouble(std::string_view text);
std::optional<double> parseDouble(const QString& text);
std::optional<std::int64_t> parseInteger(std::string_view text);
std::optional<std::int64_t> parseInteger(const QString& text);
inline std::optional<double> parseDouble(const char* text) { return parseDouble(std::string_view(text)); }
inline std::optional<std::int64_t> parseInteger(const char* text) { return parseInteger(std::string_view(text)); }

} // namespace kelvara

#include "core/Numbers.h"

#include <charconv>

namespace kelvara {

std::string shortestText(double value)
{
    return fmt::format("{}", value);
}

std::optional<double> parseDouble(std::string_view text)
{
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<double> parseDouble(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return parseDouble(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInteger(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return parseInteger(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace kelvara

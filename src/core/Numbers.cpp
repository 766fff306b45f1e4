#include "core/Numbers.h"

#include <charconv>
#include <cmath>

namespace kelvara {

std::string shortestText(double value)
{
    return fmt::format("{}", value);
}

QString fileSizeText(std::int64_t bytes)
{
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes > -1000 && bytes < 1000)
        return qFormat("{} bytes", bytes);
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    // Rounded to the digits shown, a value may reach the next unit ("1000 KB" reads as "1 MB").
    const auto shown = [](double v, int u) { const double scale = u == 0 ? 1 : u == 1 ? 10 : 100; return std::round(std::abs(v) * scale) / scale; };
    while (unit < 5 && shown(value, unit) >= 1000) {
        value /= 1000.0;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    return QString::fromStdString(fmt::format("{:.{}f} {}", value, decimals, units[unit]));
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

#include "ui/common/ValueText.h"

#include "core/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kelvara::valueText {

namespace {

// Whole numbers toward zero; a value that is not a number shows as 0.
long long truncated(double value)
{
    if (!std::isfinite(value))
        return 0;
    constexpr double limit = 1e15;
    return static_cast<long long>(std::trunc(std::clamp(value, -limit, limit)));
}

// One decimal toward zero; the small epsilon keeps 1.2 (stored as 1.19999…) at "1.2".
QString oneDecimal(double value)
{
    const long long tenths = truncated(value * 10 + (value >= 0 ? 1e-9 : -1e-9));
    const long long whole = tenths / 10;
    const long long digit = std::llabs(tenths % 10);
    const bool negative = tenths < 0;
    return qFormat("{}{}.{}", negative && whole == 0 ? "-" : "", whole, digit);
}

} // namespace

QString pixels(double value) { return qFormat("{}px", truncated(value)); }
QString points(double value) { return qFormat("{}pt", truncated(value)); }
// The product as the machine computes it, cut: 0.29 shows 28%, as 0.29 × 100 is 28.999….
QString percent(double fraction) { return qFormat("{}%", truncated(fraction * 100)); }
QString speed(double value) { return oneDecimal(value) + QLatin1Char('x'); }
QString seconds(double value) { return oneDecimal(value) + QLatin1Char('s'); }

} // namespace kelvara::valueText

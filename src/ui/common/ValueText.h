#pragma once

// The texts beside sliders and progress bars. Values are cut toward zero and written with ASCII
// digits and a point, whatever the user's locale.

#include <QString>

namespace kelvara::valueText {

QString pixels(double value);        // 12.9 → "12px"
QString points(double value);        // 12.9 → "12pt"
QString percent(double fraction);    // 0.427 → "42%"
QString speed(double value);         // 1.25 → "1.2x"
QString seconds(double value);       // 2.38 → "2.3s"

} // namespace kelvara::valueText

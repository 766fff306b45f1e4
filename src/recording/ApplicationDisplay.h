#pragma once

// Which display the application's own windows are on, so a recording starts on the display the
// user is looking at.

#include "platform/capture/ScreenContent.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvara {

// The display a screen of the window system shows: the output of the same name, else the one with
// the same geometry; none when neither matches.
std::optional<std::uint32_t> displayForScreen(const std::vector<ScreenDisplay>& displays, const QString& screenName,
                                              const QRect& screenGeometry);

// The display of the application's focused window, else of its first shown top-level window;
// none without a GUI application, without windows, or when their screen matches no display.
// Main thread only.
std::optional<std::uint32_t> applicationDisplayID(const std::vector<ScreenDisplay>& displays);

} // namespace kelvara

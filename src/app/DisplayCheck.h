#pragma once

// Whether the window system Qt is about to start on can be reached. Qt aborts the process when it
// cannot connect to its display, so the program asks first and says so in words.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kelvara {

// What the window system's start reads: the environment and the platform options of the command line.
struct DisplayEnvironment {
    QString platform;        // -platform's value, else QT_QPA_PLATFORM; ';' separates alternatives
    QString x11Display;      // -display's value, else DISPLAY
    QString waylandDisplay;  // WAYLAND_DISPLAY
    QString runtimeDirectory;  // XDG_RUNTIME_DIR, where a relative Wayland socket name lives

    static DisplayEnvironment current(const QStringList& arguments);
};

// How a display is reached; the real ones connect, tests give their own.
struct DisplayProbes {
    std::function<bool(const QString& display)> x11;
    std::function<bool(const QString& socketPath)> wayland;

    static DisplayProbes real();
};

// The sentence to print when no platform Qt could start on has its display; none when one has,
// or when the chosen platform needs none (offscreen, minimal, a frame buffer).
std::optional<QString> missingDisplay(const DisplayEnvironment& environment, const DisplayProbes& probes);

// The arguments without the platform's choice (-platform NAME, -platform=NAME), so a start on
// another platform reads the rest as the program would.
QStringList withoutPlatformOption(const QStringList& arguments);

} // namespace kelvara

#pragma once

// A snapshot of what support needs to know: versions, the machine, and whether the four things a
// recording needs are available on this Linux session (screen capture in an X11 session or through
// the screen-cast portal of a Wayland one, a microphone through the sound server, a camera that
// opens, key capture through X RECORD), with the session's kind and whether the portal answered.

#include <QString>

#include <functional>
#include <optional>

namespace kelvara {

enum class HelpPermissionStatus { granted, denied, notDetermined };

// "granted", "denied", "undetermined" in the report text.
QString reportWord(HelpPermissionStatus status);
// "Granted", "Denied", "Not Determined" on the help window's badges.
QString badgeWord(HelpPermissionStatus status);

struct DiagnosticsReport {
    QString appVersion;
    QString buildNumber;
    QString systemVersion;
    std::optional<QString> machineModel;
    QString sessionType;                     // "X11", "Wayland"; empty when not asked
    std::optional<QString> screenCastPortal; // whether the desktop's screen-cast portal answered
    HelpPermissionStatus screenRecording = HelpPermissionStatus::notDetermined;
    HelpPermissionStatus microphone = HelpPermissionStatus::notDetermined;
    HelpPermissionStatus camera = HelpPermissionStatus::notDetermined;
    HelpPermissionStatus inputMonitoring = HelpPermissionStatus::notDetermined;

    // The questions `collect` asks, replaceable in tests.
    struct Probes {
        std::function<QString()> appVersion;
        std::function<QString()> buildNumber;
        std::function<QString()> systemVersion;
        std::function<std::optional<QString>()> machineModel;
        std::function<QString()> sessionType;  // unset: not asked
        std::function<std::optional<QString>()> screenCastPortal;
        std::function<HelpPermissionStatus()> screenCapture;
        std::function<HelpPermissionStatus()> microphone;
        std::function<HelpPermissionStatus()> camera;
        std::function<HelpPermissionStatus()> keyCapture;
    };
    static Probes systemProbes();

    // Asks the display server, the sound server and the cameras: blocking, not on the main thread.
    static DiagnosticsReport collect(const Probes& probes = systemProbes());
    // The report as plain text, lines joined by "\n", no line feed after the last.
    QString text() const;

    bool operator==(const DiagnosticsReport&) const = default;
};

// The machine's model as the firmware names it ("/sys/class/dmi/id/product_name"), read bounded.
std::optional<QString> machineModelFrom(const QString& productNameFile);

} // namespace kelvara

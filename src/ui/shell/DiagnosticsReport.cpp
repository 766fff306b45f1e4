#include "ui/shell/DiagnosticsReport.h"

#include "platform/capture/AudioDevices.h"
#include "platform/capture/DisplaySession.h"
#include "platform/capture/KeyMonitor.h"
#include "platform/capture/ScreenCastPortal.h"
#include "platform/capture/V4L2Camera.h"
#include "platform/capture/XcbConnection.h"
#include "platform/system/OwnFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QSysInfo>

namespace kelvara {

QString reportWord(HelpPermissionStatus status)
{
    switch (status) {
    case HelpPermissionStatus::granted:
        return QStringLiteral("granted");
    case HelpPermissionStatus::denied:
        return QStringLiteral("denied");
    case HelpPermissionStatus::notDetermined:
        break;
    }
    return QStringLiteral("undetermined");
}

QString badgeWord(HelpPermissionStatus status)
{
    switch (status) {
    case HelpPermissionStatus::granted:
        return QCoreApplication::translate("DiagnosticsReport", "Granted");
    case HelpPermissionStatus::denied:
        return QCoreApplication::translate("DiagnosticsReport", "Denied");
    case HelpPermissionStatus::notDetermined:
        break;
    }
    return QCoreApplication::translate("DiagnosticsReport", "Not Determined");
}

std::optional<QString> machineModelFrom(const QString& productNameFile)
{
    const auto bytes = readOwnFile(productNameFile, 4096);
    if (!bytes)
        return std::nullopt;
    const QString model = QString::fromUtf8(*bytes).trimmed();
    if (model.isEmpty())
        return std::nullopt;
    return model;
}

DiagnosticsReport::Probes DiagnosticsReport::systemProbes()
{
    Probes probes;
    probes.appVersion = [] { return QStringLiteral(KELVARA_VERSION_TEXT); };
    probes.buildNumber = [] { return QStringLiteral(KELVARA_BUILD_NUMBER); };
    probes.systemVersion = [] { return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion() + u')'; };
    probes.machineModel = [] { return machineModelFrom(QStringLiteral("/sys/class/dmi/id/product_name")); };
    probes.sessionType = [] { return displaySessionName(currentDisplaySessionKind()); };
    probes.screenCastPortal = []() -> std::optional<QString> {
        const ScreenCastPortalInfo portal = queryScreenCastPortal();
        if (!portal.answered)
            return QStringLiteral("did not answer (%1)").arg(portal.problem);
        return QStringLiteral("answered (version %1%2%3%4)")
            .arg(portal.version)
            .arg(portal.offersMonitors ? QStringLiteral(", displays") : QString())
            .arg(portal.offersWindows ? QStringLiteral(", windows") : QString())
            .arg(portal.offersPointerMetadata ? QStringLiteral(", pointer") : QString());
    };
    probes.screenCapture = [] {
        // An X11 session is recorded through its server, a Wayland one only through the portal.
        if (currentDisplaySessionKind() == DisplaySessionKind::wayland)
            return queryScreenCastPortal().offersMonitors ? HelpPermissionStatus::granted : HelpPermissionStatus::denied;
        return XcbConnection::open() ? HelpPermissionStatus::granted : HelpPermissionStatus::denied;
    };
    probes.microphone = [] {
        const auto devices = readAudioDevices();
        if (!devices)
            return HelpPermissionStatus::denied;
        return devices->microphones().empty() ? HelpPermissionStatus::notDetermined : HelpPermissionStatus::granted;
    };
    probes.camera = [] {
        if (!listV4L2Cameras().empty())
            return HelpPermissionStatus::granted;
        // Devices that are there but do not open are kept from us; none at all: nothing to say.
        const QStringList nodes = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
        return nodes.isEmpty() ? HelpPermissionStatus::notDetermined : HelpPermissionStatus::denied;
    };
    probes.keyCapture = [] {
        return KeyMonitor::start([](double, std::uint32_t) {}) ? HelpPermissionStatus::granted : HelpPermissionStatus::denied;
    };
    return probes;
}

DiagnosticsReport DiagnosticsReport::collect(const Probes& probes)
{
    DiagnosticsReport report;
    report.appVersion = probes.appVersion();
    report.buildNumber = probes.buildNumber();
    report.systemVersion = probes.systemVersion();
    report.machineModel = probes.machineModel();
    if (probes.sessionType)
        report.sessionType = probes.sessionType();
    if (probes.screenCastPortal)
        report.screenCastPortal = probes.screenCastPortal();
    report.screenRecording = probes.screenCapture();
    report.microphone = probes.microphone();
    report.camera = probes.camera();
    report.inputMonitoring = probes.keyCapture();
    return report;
}

QString DiagnosticsReport::text() const
{
    QStringList lines{
        QStringLiteral("Kelvara Diagnostics"),
        QStringLiteral("-----------------------"),
        QStringLiteral("App version: ") + appVersion + QStringLiteral(" (") + buildNumber + u')',
        QStringLiteral("System: ") + systemVersion,
    };
    if (machineModel)
        lines << QStringLiteral("Machine: ") + *machineModel;
    if (!sessionType.isEmpty())
        lines << QStringLiteral("Session: ") + sessionType;
    if (screenCastPortal)
        lines << QStringLiteral("Screen-cast portal: ") + *screenCastPortal;
    lines << QString() << QStringLiteral("Permissions:")
          << QStringLiteral("  Screen Capture: ") + reportWord(screenRecording)
          << QStringLiteral("  Microphone: ") + reportWord(microphone)
          << QStringLiteral("  Camera: ") + reportWord(camera)
          << QStringLiteral("  Key Capture: ") + reportWord(inputMonitoring);
    return lines.join(u'\n');
}

} // namespace kelvara

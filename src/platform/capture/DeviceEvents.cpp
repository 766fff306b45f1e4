#include "platform/capture/DeviceEvents.h"

#include <libudev.h>

#include <cstring>

namespace kelvara {

namespace {

class UdevEvents final : public DeviceEventSource {
public:
    UdevEvents(udev* context, udev_monitor* monitor) : m_udev(context), m_monitor(monitor) {}
    ~UdevEvents() override
    {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    UdevEvents(const UdevEvents&) = delete;
    UdevEvents& operator=(const UdevEvents&) = delete;

    int descriptor() const override { return udev_monitor_get_fd(m_monitor); }
    bool readNotices() override
    {
        bool changed = false;
        // The socket does not block; a burst of notices is read in one go, but never forever.
        for (int read = 0; read < 256; ++read) {
            udev_device* device = udev_monitor_receive_device(m_monitor);
            if (!device)
                break;
            const char* action = udev_device_get_action(device);
            if (action && (!std::strcmp(action, "add") || !std::strcmp(action, "remove") || !std::strcmp(action, "change")))
                changed = true;
            udev_device_unref(device);
        }
        return changed;
    }

private:
    udev* m_udev;
    udev_monitor* m_monitor;
};

} // namespace

Result<std::unique_ptr<DeviceEventSource>> openCameraEventSource()
{
    udev* context = udev_new();
    if (!context)
        return Error(ErrorKind::unsupported, QStringLiteral("The device manager cannot be reached."));
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux", nullptr) < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(context);
        return Error(ErrorKind::unsupported, QStringLiteral("Camera notices from the device manager cannot be received."));
    }
    return std::unique_ptr<DeviceEventSource>(std::make_unique<UdevEvents>(context, monitor));
}

} // namespace kelvara

#pragma once

// Notices of devices coming and going, read without blocking from a descriptor that turns
// readable when the system's device manager announces a change.

#include "core/Result.h"

#include <memory>

namespace kelvara {

class DeviceEventSource {
public:
    virtual ~DeviceEventSource() = default;
    // Readable while a notice waits.
    virtual int descriptor() const = 0;
    // Reads the waiting notices; true when one of them plugged in, removed or changed a device.
    virtual bool readNotices() = 0;
};

// Video capture devices (cameras) through udev.
Result<std::unique_ptr<DeviceEventSource>> openCameraEventSource();

} // namespace kelvara

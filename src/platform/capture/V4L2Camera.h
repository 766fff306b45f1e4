#pragma once

// The system's cameras through V4L2: the capture devices in a device folder, their formats and
// sizes, and streaming from one of them.

#include "platform/capture/CameraDevice.h"

#include <QSize>
#include <QString>

#include <linux/videodev2.h>

#include <functional>
#include <vector>

namespace kelvara {

// The video capture devices named "video<N>" in `folder` that deliver a format we can decode.
// Anything else there (files, pipes, links, devices of other kinds, devices that cannot be
// opened) is passed over.
std::vector<CameraDeviceInfo> listV4L2Cameras(const QString& folder = QStringLiteral("/dev"));

// The sizes a format offers, from the driver's answers to VIDIOC_ENUM_FRAMESIZES: `ask` fills in
// the entry whose index it is given and returns false past the last. Discrete sizes are kept when
// a picture of that size can be decoded; a stepwise or continuous range gives the common sizes it
// holds.
std::vector<QSize> offeredFrameSizes(const std::function<bool(v4l2_frmsizeenum&)>& ask);

class V4L2CameraBackend : public CameraBackend {
public:
    explicit V4L2CameraBackend(QString folder = QStringLiteral("/dev")) : m_folder(std::move(folder)) {}
    std::vector<CameraDeviceInfo> cameras() override { return listV4L2Cameras(m_folder); }

protected:
    Result<std::shared_ptr<CameraStream>> openDevice(const CameraDeviceInfo& device, const std::vector<QSize>& wanted) override;

private:
    QString m_folder;
};

} // namespace kelvara

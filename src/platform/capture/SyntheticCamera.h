#pragma once

// Cameras without hardware: each delivers a moving test picture at a steady rate, stamped on the
// host clock like a real camera's frames. They stand behind the same interface as the system's
// cameras on machines that have none, and can be unplugged at will.

#include "platform/capture/CameraDevice.h"

#include <QSize>
#include <QString>

#include <set>

namespace kelvara {

struct SyntheticCameraSpec {
    QString uniqueID;
    QString name;
    QSize size{320, 240};
    double frameRate = 30;
};

class SyntheticCameraBackend : public CameraBackend {
public:
    explicit SyntheticCameraBackend(std::vector<SyntheticCameraSpec> cameras);

    std::vector<CameraDeviceInfo> cameras() override;

    // As if the camera were pulled out: its open stream ends and it leaves the list.
    void unplug(const QString& uniqueID);

protected:
    Result<std::shared_ptr<CameraStream>> openDevice(const CameraDeviceInfo& device, const std::vector<QSize>& wanted) override;

private:
    std::mutex m_mutex;
    std::vector<SyntheticCameraSpec> m_specs;
    std::set<QString> m_unplugged;
    std::map<QString, std::weak_ptr<CameraStream>> m_streams;
};

} // namespace kelvara

#pragma once

// The floating camera bubbles: one round window per camera slot, made on its first show and
// reused, showing the slot's live camera stream. They float above the other windows on every
// desktop, never take the keyboard focus, move when dragged, and are left out of recordings.

#include "platform/capture/CameraDevice.h"
#include "ui/recording/BarRules.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <mutex>

namespace kelvara {

class CameraBubble : public QWidget {
    Q_OBJECT
public:
    explicit CameraBubble(QWidget* parent = nullptr);
    ~CameraBubble() override;
    // Shows `stream`'s pictures; the same stream again changes nothing.
    void setStream(std::shared_ptr<CameraStream> stream);
    const std::shared_ptr<CameraStream>& stream() const { return m_stream; }
    QImage lastPicture() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Latest {
        std::mutex mutex;
        QImage picture;
        bool updatePending = false;
    };
    std::shared_ptr<CameraStream> m_stream;
    CameraStream::Subscription m_subscription;
    std::shared_ptr<Latest> m_latest = std::make_shared<Latest>();
};

class CameraBubbles {
public:
    CameraBubbles() = default;
    ~CameraBubbles();
    CameraBubbles(const CameraBubbles&) = delete;
    CameraBubbles& operator=(const CameraBubbles&) = delete;

    void show(CameraBubbleSlot slot, std::shared_ptr<CameraStream> stream);
    void hide(CameraBubbleSlot slot);
    CameraBubble* bubble(CameraBubbleSlot slot) const;

private:
    QPointer<CameraBubble> m_primary;
    QPointer<CameraBubble> m_secondary;
};

} // namespace kelvara

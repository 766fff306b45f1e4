#include "ui/recording/CameraBubbles.h"

#include "core/MainThread.h"
#include "ui/common/Palette.h"
#include "ui/recording/OwnWindows.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWindow>

namespace kelvara {

CameraBubble::CameraBubble(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("cameraBubble"));
    setWindowTitle(tr("Camera"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    resize(200, 200);
}

CameraBubble::~CameraBubble()
{
    m_subscription.reset();
}

void CameraBubble::setStream(std::shared_ptr<CameraStream> stream)
{
    if (stream == m_stream)
        return;
    m_subscription.reset();
    m_stream = std::move(stream);
    {
        std::lock_guard lock(m_latest->mutex);
        m_latest->picture = QImage();
    }
    if (m_stream) {
        std::weak_ptr<Latest> latest = m_latest;
        QPointer<CameraBubble> self(this);
        m_subscription = m_stream->subscribe(
            [latest, self](const CameraFrame& frame) {
                auto shared = latest.lock();
                if (!shared)
                    return;
                // Only the newest picture is kept, and one repaint is asked for at a time.
                std::lock_guard lock(shared->mutex);
                shared->picture = frame.image;
                if (shared->updatePending)
                    return;
                shared->updatePending = true;
                postToMainThread([self, latest] {
                    if (auto s = latest.lock()) {
                        std::lock_guard lock(s->mutex);
                        s->updatePending = false;
                    }
                    if (self)
                        self->update();
                });
            },
            [](const Error&) {});
    }
    update();
}

QImage CameraBubble::lastPicture() const
{
    std::lock_guard lock(m_latest->mutex);
    return m_latest->picture;
}

void CameraBubble::resizeEvent(QResizeEvent*)
{
    // Round without a compositor too.
    setMask(QRegion(rect(), QRegion::Ellipse));
}

void CameraBubble::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    p.setClipPath(circle);
    const QImage picture = lastPicture();
    if (picture.isNull()) {
        p.fillRect(rect(), palette::black(0.4));
    } else {
        // Fill the circle, cropping the sides.
        const QSizeF scaled = QSizeF(picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
        p.drawImage(target, picture);
    }
    p.setClipping(false);
    p.setPen(QPen(palette::white(0.25), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void CameraBubble::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
}

CameraBubbles::~CameraBubbles()
{
    delete m_primary.data();
    delete m_secondary.data();
}

void CameraBubbles::show(CameraBubbleSlot slot, std::shared_ptr<CameraStream> stream)
{
    QPointer<CameraBubble>& field = slot == CameraBubbleSlot::secondary ? m_secondary : m_primary;
    if (!field) {
        auto* bubble = new CameraBubble;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            bubble->setGeometry(cameraBubbleRect(screen->availableGeometry(), slot));
        leaveOutOfRecordings(bubble);
        field = bubble;
    }
    field->setStream(std::move(stream));
    field->show();
    field->raise();
    keepAboveOnAllDesktops(field);
}

void CameraBubbles::hide(CameraBubbleSlot slot)
{
    if (CameraBubble* bubble = this->bubble(slot))
        bubble->hide();
}

CameraBubble* CameraBubbles::bubble(CameraBubbleSlot slot) const
{
    return slot == CameraBubbleSlot::secondary ? m_secondary.data() : m_primary.data();
}

} // namespace kelvara

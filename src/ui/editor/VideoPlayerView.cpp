#include "ui/editor/VideoPlayerView.h"

#include "platform/player/Player.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>

namespace kelvara {

QRectF videoRect(QSizeF frame, const QRectF& bounds, VideoGravity gravity)
{
    if (frame.isEmpty() || bounds.isEmpty())
        return {};
    if (gravity == VideoGravity::stretch)
        return bounds;
    const double sx = bounds.width() / frame.width();
    const double sy = bounds.height() / frame.height();
    const double scale = gravity == VideoGravity::aspectFit ? std::min(sx, sy) : std::max(sx, sy);
    const QSizeF size = frame * scale;
    return {bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2, size.width(), size.height()};
}

VideoPlayerView::VideoPlayerView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The player has no frame notification: look for a new frame once per screen refresh.
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &VideoPlayerView::poll);
}

void VideoPlayerView::setPlayer(std::shared_ptr<Player> player)
{
    if (player == m_player)
        return;
    m_player = std::move(player);
    ++m_playerChanges;
    m_shownSerial = 0;
    if (m_player) {
        m_player->setVideoOutputSize(size() * devicePixelRatioF());
        m_timer.start();
    } else {
        m_timer.stop();
    }
    update();
}

void VideoPlayerView::setVideoGravity(VideoGravity gravity)
{
    if (gravity == m_gravity)
        return;
    m_gravity = gravity;
    update();
}

void VideoPlayerView::resizeEvent(QResizeEvent*)
{
    if (m_player)
        m_player->setVideoOutputSize(size() * devicePixelRatioF());
}

void VideoPlayerView::poll()
{
    if (!m_player)
        return;
    if (const auto frame = m_player->currentFrame(); frame && frame->serial != m_shownSerial)
        update();
}

void VideoPlayerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!m_player)
        return;
    const auto frame = m_player->currentFrame();
    if (!frame || frame->image.isNull())
        return;
    m_shownSerial = frame->serial;
    const bool turned = frame->rotationDegrees % 180 != 0;
    const QSizeF shown = turned ? QSizeF(frame->image.height(), frame->image.width()) : QSizeF(frame->image.size());
    const QRectF target = videoRect(shown, QRectF(rect()), m_gravity);
    p.setClipRect(rect());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(target.center());
    p.rotate(frame->rotationDegrees);
    const QSizeF drawn = turned ? QSizeF(target.height(), target.width()) : target.size();
    p.drawImage(QRectF(-drawn.width() / 2, -drawn.height() / 2, drawn.width(), drawn.height()), frame->image);
}

} // namespace kelvara

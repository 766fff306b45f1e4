#pragma once

// Shows the frames of a player it is given; playing, pausing and seeking are driven elsewhere on
// the player. Areas the video does not cover are black.

#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace kelvara {

class Player;

enum class VideoGravity { aspectFit, aspectFill, stretch };

// Where a frame of `frame` size is drawn in `bounds`: fitted inside (letterboxed), filling it
// (cropped) or stretched to it. Empty for an empty frame.
QRectF videoRect(QSizeF frame, const QRectF& bounds, VideoGravity gravity);

class VideoPlayerView : public QWidget {
    Q_OBJECT
public:
    explicit VideoPlayerView(QWidget* parent = nullptr);

    // The same player object is kept as it is; only another one is swapped in.
    void setPlayer(std::shared_ptr<Player> player);
    const std::shared_ptr<Player>& player() const { return m_player; }
    void setVideoGravity(VideoGravity gravity);
    VideoGravity videoGravity() const { return m_gravity; }
    // How many times another player was swapped in (tests).
    int playerChanges() const { return m_playerChanges; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void poll();

    std::shared_ptr<Player> m_player;
    VideoGravity m_gravity = VideoGravity::aspectFit;
    QTimer m_timer;
    std::uint64_t m_shownSerial = 0;
    int m_playerChanges = 0;
};

} // namespace kelvara

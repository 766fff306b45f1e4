#pragma once

// On-screen blur zones: a full-screen surface to draw them on, and one frame window per zone that
// shows the user where it is (a right-click on its frame removes it). The zones' rectangles go to
// the capture's blur list, which blurs them in every display or area picture; the surface and the
// frames themselves are left out of recordings. Main thread.

#include "core/Property.h"
#include "platform/system/UserDefaults.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvara {

class BlurDrawingSurface;
class BlurZoneFrame;

class BlurZoneManager {
public:
    explicit BlurZoneManager(UserDefaults& defaults = UserDefaults::standard());
    ~BlurZoneManager();
    BlurZoneManager(const BlurZoneManager&) = delete;
    BlurZoneManager& operator=(const BlurZoneManager&) = delete;

    // The zones in root pixels, in creation order.
    Property<std::vector<QRect>> zones;
    // Every assignment, also of the same value, is stored under "blur.intensity" and applied.
    Property<double> blurIntensity;

    // Opens the drawing surface over the primary screen (a surface still open is replaced), once
    // the picture it shows of the screen is there (on Wayland the portal's, taken in the
    // background; `drawingSurface()` is null until then).
    void beginDrawing();
    void removeAllZones();
    void removeZone(int index);
    // Ends the surface with the rectangles drawn on it (surface coordinates) on a screen whose top
    // left is `origin` in root pixels, `ratio` pixels per point.
    void finishDrawing(const std::vector<QRect>& drawn, QPoint origin, double ratio);
    BlurDrawingSurface* drawingSurface() const { return m_surface; }
    // The zones' frames on screen (the default) or put aside while an editor has the screen; the
    // zones themselves stay and keep blurring recordings.
    void setFramesShown(bool shown);
    bool framesShown() const { return m_framesShown; }
    std::vector<QWidget*> frames() const;

private:
    void openSurface(const QImage& desktop);
    void publish();
    void rebuildFrames();

    UserDefaults& m_defaults;
    QPointer<BlurDrawingSurface> m_surface;
    std::vector<QPointer<BlurZoneFrame>> m_frames;
    bool m_framesShown = true;
    // Only the newest request opens a surface; none once the manager is gone.
    std::uint64_t m_drawingRequest = 0;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

class BlurDrawingSurface : public QWidget {
    Q_OBJECT
public:
    // `screenPicture`: what the screen showed when the surface opened, shown under its veil so
    // the user sees what to cover (black when null).
    BlurDrawingSurface(std::vector<QRect> existing, QImage screenPicture = {}, QWidget* parent = nullptr);
    const std::vector<QRect>& drawn() const { return m_drawn; }

signals:
    void finished(const std::vector<QRect>& drawn);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<QRect> m_existing;
    QImage m_picture;
    std::vector<QRect> m_drawn;
    std::optional<QPoint> m_start;
    std::optional<QPoint> m_current;
    std::optional<QPoint> m_mouse;
    bool m_finished = false;
};

class BlurZoneFrame : public QWidget {
    Q_OBJECT
public:
    explicit BlurZoneFrame(QWidget* parent = nullptr);

signals:
    void removeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace kelvara

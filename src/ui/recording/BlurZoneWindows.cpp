#include "ui/recording/BlurZoneWindows.h"

#include "platform/capture/BlurZones.h"
#include "ui/recording/BarRules.h"
#include "ui/recording/OwnWindows.h"
#include "ui/recording/ScreenStill.h"
#include "ui/common/Palette.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include <cmath>

namespace kelvara {

namespace {

const QString intensityKey = QStringLiteral("blur.intensity");
constexpr int frameWidth = 4;

QRect spanned(QPoint a, QPoint b)
{
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())), QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

} // namespace

BlurZoneManager::BlurZoneManager(UserDefaults& defaults) : m_defaults(defaults)
{
    const std::optional<QVariant> stored = defaults.object(intensityKey);
    bool numeric = false;
    const double value = stored ? stored->toDouble(&numeric) : 1.0;
    blurIntensity.setSilently(numeric ? value : 1.0);
    blurIntensity.setAfterChange(AfterChange::everyAssignment, [this](const double&) {
        m_defaults.setDouble(intensityKey, blurIntensity());
        publish();
    });
    zones.setAfterChange(AfterChange::everyAssignment, [this](const std::vector<QRect>&) {
        publish();
        rebuildFrames();
    });
}

BlurZoneManager::~BlurZoneManager()
{
    BlurZoneList::shared().set({});
    delete m_surface.data();
    for (auto& frame : m_frames)
        delete frame.data();
}

void BlurZoneManager::publish()
{
    BlurZoneList::shared().set({zones(), blurIntensity()});
}

std::vector<QWidget*> BlurZoneManager::frames() const
{
    std::vector<QWidget*> result;
    for (const auto& frame : m_frames)
        if (frame)
            result.push_back(frame);
    return result;
}

void BlurZoneManager::beginDrawing()
{
    const std::uint64_t request = ++m_drawingRequest;
    // Taken before the surface covers the screen.
    takeDesktopStill([this, alive = std::weak_ptr<int>(m_lifetime), request](QImage desktop) {
        if (!alive.expired() && request == m_drawingRequest)
            openSurface(desktop);
    });
}

void BlurZoneManager::openSurface(const QImage& desktop)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    delete m_surface.data();
    const double ratio = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    // The existing zones, in the surface's points.
    std::vector<QRect> existing;
    for (const QRect& zone : zones()) {
        existing.push_back(QRect(int(std::lround(zone.x() / ratio)) - origin.x(), int(std::lround(zone.y() / ratio)) - origin.y(),
                                 int(std::lround(zone.width() / ratio)), int(std::lround(zone.height() / ratio))));
    }
    auto* surface = new BlurDrawingSurface(existing, stillOfScreen(screen, desktop));
    surface->setAttribute(Qt::WA_DeleteOnClose);
    surface->setGeometry(screen->geometry());
    m_surface = surface;
    QObject::connect(surface, &BlurDrawingSurface::finished, surface, [this, surface, origin, ratio](const std::vector<QRect>& drawn) {
        if (m_surface != surface)
            return;
        const QPoint rootOrigin(int(std::lround(origin.x() * ratio)), int(std::lround(origin.y() * ratio)));
        finishDrawing(drawn, rootOrigin, ratio);
    });
    leaveOutOfRecordings(surface);
    surface->show();
    surface->raise();
    surface->activateWindow();
    keepAboveOnAllDesktops(surface);
}

void BlurZoneManager::finishDrawing(const std::vector<QRect>& drawn, QPoint origin, double ratio)
{
    if (m_surface) {
        BlurDrawingSurface* surface = m_surface;
        m_surface = nullptr;
        surface->close();
    }
    if (drawn.empty())
        return;
    std::vector<QRect> all = zones();
    for (const QRect& r : drawn) {
        all.push_back(QRect(int(std::lround(r.x() * ratio)) + origin.x(), int(std::lround(r.y() * ratio)) + origin.y(),
                            int(std::lround(r.width() * ratio)), int(std::lround(r.height() * ratio))));
    }
    zones = std::move(all);
}

void BlurZoneManager::removeAllZones()
{
    zones = std::vector<QRect>{};
}

void BlurZoneManager::removeZone(int index)
{
    if (index < 0 || index >= int(zones().size()))
        return;
    std::vector<QRect> remaining = zones();
    remaining.erase(remaining.begin() + index);
    zones = std::move(remaining);
}

void BlurZoneManager::rebuildFrames()
{
    // A frame may be asking for its own removal right now: it goes once its event is handled.
    for (auto& frame : m_frames) {
        if (frame) {
            frame->hide();
            frame->deleteLater();
        }
    }
    m_frames.clear();
    QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    for (int i = 0; i < int(zones().size()); ++i) {
        const QRect zone = zones()[std::size_t(i)];
        auto* frame = new BlurZoneFrame;
        frame->setGeometry(QRect(int(std::lround(zone.x() / ratio)), int(std::lround(zone.y() / ratio)),
                                 int(std::lround(zone.width() / ratio)), int(std::lround(zone.height() / ratio))));
        QObject::connect(frame, &BlurZoneFrame::removeRequested, frame, [this, i] { removeZone(i); });
        leaveOutOfRecordings(frame);
        m_frames.emplace_back(frame);
        if (m_framesShown) {
            frame->show();
            keepAboveOnAllDesktops(frame);
        }
    }
}

void BlurZoneManager::setFramesShown(bool shown)
{
    if (shown == m_framesShown)
        return;
    m_framesShown = shown;
    for (QWidget* frame : frames()) {
        frame->setVisible(shown);
        if (shown)
            keepAboveOnAllDesktops(frame);
    }
}

BlurDrawingSurface::BlurDrawingSurface(std::vector<QRect> existing, QImage screenPicture, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint),
      m_existing(std::move(existing)), m_picture(std::move(screenPicture))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("blurDrawingSurface"));
    setWindowTitle(tr("Blur Zones"));
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void BlurDrawingSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintStillPicture(p, rect(), m_picture);
    p.fillRect(rect(), palette::black(0.25));
    for (const QRect& r : m_existing) {
        p.fillRect(r, palette::white(0.06));
        QPen pen(palette::white(0.25), 1.5, Qt::DashLine);
        pen.setDashPattern({5 / 1.5, 3 / 1.5});
        p.setPen(pen);
        p.drawRect(r);
    }
    auto drawNew = [&](const QRect& r) {
        p.fillRect(r, palette::white(0.12));
        p.setPen(QPen(palette::white(0.5), 2));
        p.drawRect(r);
    };
    for (const QRect& r : m_drawn)
        drawNew(r);
    if (m_start && m_current) {
        const QRect r = spanned(*m_start, *m_current);
        if (r.width() > 5 && r.height() > 5) {
            drawNew(r);
            QFont font = QFont(QStringLiteral("monospace"));
            font.setPixelSize(12);
            p.setFont(font);
            const QString label = QStringLiteral("%1 \u00d7 %2").arg(r.width()).arg(r.height());
            const QFontMetrics metrics(font);
            const QRect text(r.center().x() - metrics.horizontalAdvance(label) / 2, r.bottom() + 10,
                             metrics.horizontalAdvance(label), metrics.height());
            p.setPen(Qt::NoPen);
            p.setBrush(palette::black(0.8));
            p.drawRoundedRect(text.adjusted(-6, -3, 6, 3), 4, 4);
            p.setPen(Qt::white);
            p.drawText(text, Qt::AlignCenter, label);
        }
    } else if (m_mouse) {
        QPen pen(palette::white(0.3), 1, Qt::DashLine);
        pen.setDashPattern({6, 4});
        p.setPen(pen);
        p.drawLine(0, m_mouse->y(), width(), m_mouse->y());
        p.drawLine(m_mouse->x(), 0, m_mouse->x(), height());
    }
    const auto [title, second] = blurDrawingHint(m_existing.size(), m_drawn.size());
    QFont titleFont = font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    QFont subFont = font();
    subFont.setPixelSize(12);
    const int w = std::max(QFontMetrics(titleFont).horizontalAdvance(title), QFontMetrics(subFont).horizontalAdvance(second)) + 40;
    const QRect box(width() / 2 - w / 2, 40, w, 60);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::black(0.706));
    p.drawRoundedRect(box, 10, 10);
    p.setFont(titleFont);
    p.setPen(Qt::white);
    p.drawText(box.adjusted(0, 10, 0, -30), Qt::AlignCenter, title);
    p.setFont(subFont);
    p.setPen(palette::white(0.5));
    p.drawText(box.adjusted(0, 32, 0, -8), Qt::AlignCenter, second);
}

void BlurDrawingSurface::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_start = event->position().toPoint();
    m_current = m_start;
    update();
}

void BlurDrawingSurface::mouseMoveEvent(QMouseEvent* event)
{
    if (m_start)
        m_current = event->position().toPoint();
    else
        m_mouse = event->position().toPoint();
    update();
}

void BlurDrawingSurface::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_start || !m_current)
        return;
    const QRect r = spanned(*m_start, *m_current);
    if (r.width() > 20 && r.height() > 20)
        m_drawn.push_back(r);
    m_start.reset();
    m_current.reset();
    m_mouse = event->position().toPoint();
    update();
}

void BlurDrawingSurface::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (m_finished)
        return;
    m_finished = true;
    emit finished(m_drawn);
}

BlurZoneFrame::BlurZoneFrame(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("blurZoneFrame"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setToolTip(tr("Blurred in recordings. Right-click to remove."));
}

void BlurZoneFrame::resizeEvent(QResizeEvent*)
{
    // Only the frame is ours: what lies inside stays visible and usable without a compositor.
    const QRegion outer(rect());
    const QRegion inner(rect().adjusted(frameWidth, frameWidth, -frameWidth, -frameWidth));
    setMask(outer.subtracted(inner));
}

void BlurZoneFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette::accent());
    QPen pen(Qt::white, 1, Qt::DashLine);
    p.setPen(pen);
    p.drawRect(rect().adjusted(1, 1, -2, -2));
}

void BlurZoneFrame::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        emit removeRequested();
    event->accept();
}

} // namespace kelvara

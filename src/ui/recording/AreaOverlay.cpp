#include "ui/recording/AreaOverlay.h"

#include "ui/common/Palette.h"
#include "ui/recording/BarWidgets.h"
#include "ui/recording/OwnWindows.h"
#include "ui/recording/ScreenStill.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace kelvara {

namespace {

// A screen's rectangle in root pixels.
QRect nativeGeometry(const QScreen* screen)
{
    const double r = screen->devicePixelRatio();
    const QRect g = screen->geometry();
    return QRect(int(std::lround(g.x() * r)), int(std::lround(g.y() * r)), int(std::lround(g.width() * r)),
                 int(std::lround(g.height() * r)));
}

// The screen of a display: the one whose native geometry is the display's, else the primary.
QScreen* screenForDisplay(const ScreenDisplay& display)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == display.name || nativeGeometry(screen) == display.geometry)
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

} // namespace

AreaOverlay::AreaOverlay(QPoint displayOrigin, QImage screenPicture, Answer answer, AppSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint),
      m_origin(displayOrigin), m_picture(std::move(screenPicture)), m_answer(std::move(answer)), m_settings(settings)
{
    setObjectName(QStringLiteral("areaOverlay"));
    setWindowTitle(tr("Select Area"));
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void AreaOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintStillPicture(p, rect(), m_picture);
    const std::optional<QRectF> current = m_selection.currentRect();
    const QColor dim = palette::black(m_settings.highlightRecordedArea() ? 0.45 : 0.15);
    if (!current) {
        p.fillRect(rect(), dim);
        if (const auto mouse = m_selection.crosshair()) {
            QPen pen(palette::white(0.35), 1, Qt::DashLine);
            pen.setDashPattern({6, 4});
            p.setPen(pen);
            p.drawLine(QPointF(0, mouse->y()), QPointF(width(), mouse->y()));
            p.drawLine(QPointF(mouse->x(), 0), QPointF(mouse->x(), height()));
        }
        QFont title = font();
        title.setPixelSize(18);
        title.setWeight(QFont::Medium);
        QFont sub = font();
        sub.setPixelSize(13);
        const int titleHeight = QFontMetrics(title).height();
        const int subHeight = QFontMetrics(sub).height();
        const int top = (height() - (titleHeight + 6 + subHeight)) / 2;
        p.setFont(title);
        p.setPen(Qt::white);
        p.drawText(QRect(0, top, width(), titleHeight), Qt::AlignHCenter, tr("Drag to select recording area"));
        p.setFont(sub);
        p.setPen(palette::white(0.5));
        p.drawText(QRect(0, top + titleHeight + 6, width(), subHeight), Qt::AlignHCenter, tr("Press Escape to cancel"));
        if (m_picture.isNull()) {
            p.setPen(palette::white(0.8));
            p.drawText(QRect(0, top + titleHeight + 6 + subHeight + 12, width(), subHeight), Qt::AlignHCenter, noStillText());
        }
        return;
    }
    const QRectF r = *current;
    QRegion outside(rect());
    outside -= QRegion(r.toAlignedRect());
    p.save();
    p.setClipRegion(outside);
    p.fillRect(rect(), dim);
    p.restore();
    const bool confirmed = m_selection.phase() == AreaSelection::Phase::confirmed;
    if (confirmed)
        p.fillRect(r, palette::white(0.02));
    p.setPen(QPen(Qt::white, confirmed ? 2.5 : 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(-1, -1, 1, 1));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (const QPointF corner : {QPointF(r.left() - 3, r.top() - 3), QPointF(r.right() - 5, r.top() - 3),
                                 QPointF(r.left() - 3, r.bottom() - 5), QPointF(r.right() - 5, r.bottom() - 5)})
        p.drawRoundedRect(QRectF(corner, QSizeF(8, 8)), 2, 2);
    QFont mono(QStringLiteral("monospace"));
    mono.setPixelSize(13);
    mono.setWeight(QFont::Medium);
    p.setFont(mono);
    const QString size = QStringLiteral("%1 \u00d7 %2").arg(int(r.width())).arg(int(r.height()));
    const QFontMetricsF metrics(mono);
    const QSizeF pill(metrics.horizontalAdvance(size) + 16, metrics.height() + 8);
    const double y = confirmed ? r.top() - 12 - pill.height() : r.bottom() + 12;
    const QRectF label(r.center().x() - pill.width() / 2, y, pill.width(), pill.height());
    p.setBrush(palette::black(0.8));
    p.drawRoundedRect(label, 6, 6);
    p.setPen(Qt::white);
    p.drawText(label, Qt::AlignCenter, size);
}

QString AreaOverlay::noStillText()
{
    return tr("The desktop gave no picture of the screen, so the screen is not shown behind the area.");
}

void AreaOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_selection.phase() == AreaSelection::Phase::confirmed)
        removeToolbar();
    m_selection.press(event->position());
    update();
    emit drawingStarted();
}

void AreaOverlay::clearSelection()
{
    m_selection.redraw();
    removeToolbar();
    update();
}

void AreaOverlay::mouseMoveEvent(QMouseEvent* event)
{
    m_selection.move(event->position());
    m_selection.drag(event->position());
    update();
}

void AreaOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_selection.release(event->position()))
        showToolbar();
    else
        removeToolbar();
    update();
}

void AreaOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        cancel();
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        confirm();
    else
        QWidget::keyPressEvent(event);
}

void AreaOverlay::closeEvent(QCloseEvent* event)
{
    cancel();
    QWidget::closeEvent(event);
}

void AreaOverlay::showToolbar()
{
    removeToolbar();
    const std::optional<QRectF> selected = m_selection.selectedRect();
    if (!selected)
        return;
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("areaToolbar"));
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, palette::areaToolbar());
    bar->setPalette(pal);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 8, 20, 8);
    layout->setSpacing(8);
    auto* cancelButton = toolbarButton(tr("Cancel"), palette::white(0.06), palette::white(0.5), bar);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    auto* redraw = toolbarButton(tr("Redraw"), palette::white(0.1), palette::white(0.8), bar);
    redraw->setObjectName(QStringLiteral("redraw"));
    auto* record = toolbarButton(tr("Record Area"), palette::recordingAccent(), Qt::white, bar);
    record->setObjectName(QStringLiteral("recordArea"));
    layout->addWidget(cancelButton);
    layout->addWidget(redraw);
    layout->addWidget(record);
    connect(cancelButton, &QPushButton::clicked, this, &AreaOverlay::cancel);
    connect(redraw, &QPushButton::clicked, this, &AreaOverlay::clearSelection);
    connect(record, &QPushButton::clicked, this, &AreaOverlay::confirm);
    bar->adjustSize();
    bar->setFixedHeight(46);
    bar->setGeometry(areaToolbarRect(*selected, QSizeF(bar->width(), 46), QSizeF(size())).toRect());
    bar->show();
    m_toolbar = bar;
}

void AreaOverlay::removeToolbar()
{
    if (m_toolbar) {
        m_toolbar->hide();
        m_toolbar->deleteLater();
        m_toolbar = nullptr;
    }
}

void AreaOverlay::confirm()
{
    const std::optional<QRectF> selected = m_selection.confirm();
    if (!selected)
        return;
    removeToolbar();
    const double ratio = windowHandle() ? windowHandle()->devicePixelRatio() : devicePixelRatioF();
    if (Answer answer = std::exchange(m_answer, nullptr))
        answer(areaInRootPixels(*selected, m_origin, ratio));
}

void AreaOverlay::cancel()
{
    if (!m_selection.cancel())
        return;
    removeToolbar();
    if (Answer answer = std::exchange(m_answer, nullptr))
        answer(std::nullopt);
}

AreaSelectorService::~AreaSelectorService()
{
    for (const QPointer<AreaOverlay>& overlay : m_overlays)
        delete overlay.data();
}

std::vector<AreaOverlay*> AreaSelectorService::overlays() const
{
    std::vector<AreaOverlay*> shown;
    for (const QPointer<AreaOverlay>& overlay : m_overlays) {
        if (overlay)
            shown.push_back(overlay.data());
    }
    return shown;
}

void AreaSelectorService::closeOverlays()
{
    for (const QPointer<AreaOverlay>& overlay : std::exchange(m_overlays, {})) {
        if (overlay) {
            overlay->hide();
            overlay->deleteLater();
        }
    }
    m_overlay = nullptr;
}

void AreaSelectorService::selectArea(const ScreenDisplay& display, QObject* context,
                                     std::function<void(std::optional<QRect>)> done)
{
    closeOverlays();
    QPointer<QObject> guard(context);
    const std::uint64_t ticket = m_pending.open([guard, done](std::optional<QRect> rect) {
        if (guard && done)
            done(rect);
    });
    if (!screenForDisplay(display)) {
        m_pending.answer(ticket, std::nullopt);
        return;
    }
    // Without a picture of a Wayland desktop the overlays open all the same, saying so.
    takeDesktopStill([this, alive = std::weak_ptr<int>(m_lifetime), ticket, display](QImage desktop) {
        if (alive.expired() || ticket != m_pending.ticket() || !m_pending.isWaiting())
            return;
        openOverlays(ticket, display, desktop);
    });
}

void AreaSelectorService::openOverlays(std::uint64_t ticket, const ScreenDisplay& display, const QImage& desktop)
{
    QScreen* offered = screenForDisplay(display);
    if (!offered) {
        m_pending.answer(ticket, std::nullopt);
        return;
    }
    // Every screen gets one, so the area may be drawn on any display; the first answer ends the pick.
    auto answer = [this, ticket](std::optional<QRect> rect) {
        if (ticket != m_pending.ticket() || !m_pending.isWaiting())
            return;
        // Closed first: the caller may open the next pick from its answer.
        closeOverlays();
        m_pending.answer(ticket, rect);
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        const QImage picture = stillOfScreen(screen, desktop);
        const QRect native = screen == offered && nativeGeometry(screen).size() == display.geometry.size()
                                 ? display.geometry
                                 : nativeGeometry(screen);
        auto* overlay = new AreaOverlay(native.topLeft(), picture, answer, m_settings);
        overlay->setScreen(screen);
        overlay->setGeometry(screen->geometry());
        m_overlays.emplace_back(overlay);
        if (screen == offered)
            m_overlay = overlay;
    }
    // One rectangle at a time: starting one on a display drops the one drawn on another.
    for (const QPointer<AreaOverlay>& overlay : m_overlays) {
        QObject::connect(overlay.data(), &AreaOverlay::drawingStarted, overlay.data(), [this, drawing = overlay.data()] {
            for (AreaOverlay* other : overlays()) {
                if (other != drawing)
                    other->clearSelection();
            }
            // Return and Escape go to the display being drawn on.
            drawing->activateWindow();
            drawing->setFocus();
        });
        leaveOutOfRecordings(overlay.data());
        // A Wayland compositor ignores a window's position: full screen on its own screen is the
        // one way to cover that display.
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            overlay->showFullScreen();
        else
            overlay->show();
    }
    m_overlay->raise();
    m_overlay->activateWindow();
    m_overlay->setFocus();
}
} // namespace kelvara

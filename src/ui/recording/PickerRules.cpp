#include "ui/recording/PickerRules.h"

#include <QCollator>

#include <algorithm>
#include <cmath>

namespace kelvara {

bool isPickableWindow(const ScreenWindow& window, std::int64_t ownProcessID, const std::vector<std::uint32_t>& ownWindows)
{
    if (window.applicationName.isEmpty())
        return false;
    if (ownProcessID != 0 && window.processID == ownProcessID)
        return false;
    if (std::find(ownWindows.begin(), ownWindows.end(), window.id) != ownWindows.end())
        return false;
    if (!window.onScreen || window.title.isEmpty())
        return false;
    return window.frame.width() >= 150 && window.frame.height() >= 150;
}

WindowEntry makeWindowEntry(const ScreenWindow& window)
{
    WindowEntry entry;
    entry.window = window;
    entry.appName = window.applicationName.isEmpty() ? QStringLiteral("Unknown") : window.applicationName;
    entry.title = window.title;
    return entry;
}

void sortWindowEntries(std::vector<WindowEntry>& entries)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(entries.begin(), entries.end(), [&](const WindowEntry& a, const WindowEntry& b) {
        const bool aHas = !a.thumbnail.isNull();
        const bool bHas = !b.thumbnail.isNull();
        if (aHas != bHas)
            return aHas;
        return collator.compare(a.appName, b.appName) < 0;
    });
}

QSize thumbnailSize(QSize window)
{
    const double scale = window.width() < 1 ? 1.0 : std::min(400.0 / window.width(), 1.0);
    return {std::max(1, int(window.width() * scale)), std::max(1, int(window.height() * scale))};
}

namespace pickerGrid {

int height(int entries, int visibleHeight)
{
    const int rows = (entries + columns - 1) / columns;
    return std::max(visibleHeight, rows * (cardHeight + spacing) + spacing + 10);
}

QRectF cardRect(int index, int width)
{
    const int row = index / columns;
    const int column = index % columns;
    const double span = columns * cardWidth + (columns - 1) * spacing;
    const double x = (width - span) / 2 + column * (cardWidth + spacing);
    const double y = spacing + row * (cardHeight + spacing);
    return {x, y, double(cardWidth), double(cardHeight)};
}

} // namespace pickerGrid

QRectF spannedRect(QPointF a, QPointF b)
{
    return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y())};
}

std::optional<QRectF> AreaSelection::currentRect() const
{
    if (m_phase == Phase::confirmed && m_selected)
        return m_selected;
    if (m_phase == Phase::dragging && m_start && m_current)
        return spannedRect(*m_start, *m_current);
    return std::nullopt;
}

void AreaSelection::move(QPointF point)
{
    if (m_phase == Phase::idle)
        m_mouse = point;
}

void AreaSelection::press(QPointF point)
{
    if (m_phase == Phase::confirmed)
        m_selected.reset();
    m_start = point;
    m_current = point;
    m_phase = Phase::dragging;
}

void AreaSelection::drag(QPointF point)
{
    if (m_phase == Phase::dragging)
        m_current = point;
}

bool AreaSelection::release(QPointF point)
{
    if (m_phase != Phase::dragging || m_finished)
        return false;
    m_current = point;
    if (m_start) {
        const QRectF rect = spannedRect(*m_start, point);
        if (rect.width() > minimumSide && rect.height() > minimumSide) {
            m_selected = rect;
            m_phase = Phase::confirmed;
            return true;
        }
    }
    redraw();
    return false;
}

void AreaSelection::redraw()
{
    m_start.reset();
    m_current.reset();
    m_selected.reset();
    m_phase = Phase::idle;
}

std::optional<QRectF> AreaSelection::confirm()
{
    if (!m_selected || m_finished)
        return std::nullopt;
    m_finished = true;
    return m_selected;
}

bool AreaSelection::cancel()
{
    if (m_finished)
        return false;
    m_finished = true;
    return true;
}

QRectF areaToolbarRect(const QRectF& selection, QSizeF toolbar, QSizeF view)
{
    const double x = std::max(10.0, std::min(selection.center().x() - toolbar.width() / 2, view.width() - toolbar.width() - 10));
    const double y = std::min(selection.bottom() + 16, view.height() - toolbar.height() - 10);
    return {x, y, toolbar.width(), toolbar.height()};
}

QRect areaInRootPixels(const QRectF& selection, QPoint displayOrigin, double devicePixelRatio)
{
    const double r = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QRectF scaled(selection.x() * r, selection.y() * r, selection.width() * r, selection.height() * r);
    return scaled.toRect().translated(displayOrigin);
}

} // namespace kelvara

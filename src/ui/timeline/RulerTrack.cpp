#include "ui/timeline/RulerTrack.h"

#include "editor/EditorState.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/timeline/TimelineStyle.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kelvara::timeline {

double RulerTrack::timeAt(double x, double W, double D)
{
    const double w = W - 2 * rulerInset;
    if (!usableDuration(D) || !(w > 0))
        return 0;
    const double f = std::isnan(x) ? 0 : std::clamp((x - rulerInset) / w, 0.0, 1.0);
    return D * f;
}

double RulerTrack::xOf(double t, double W, double D)
{
    return rulerInset + timeToX(t, D, W - 2 * rulerInset);
}

void RulerTrack::paint(QPainter& p, const TrackContext& c) const
{
    const double W = c.W;
    const double H = rulerHeight;
    const double D = c.D;
    const double w = W - 2 * rulerInset;
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(style::font(7, QFont::Medium, true));
    p.setPen(palette::white(0.22));
    // A label that would touch the one before it is left out; its tick keeps its place.
    const QFontMetricsF metrics(p.font());
    double lastRight = -1e9;
    for (const auto& tick : rulerTicks(w, D)) {
        const double half = metrics.horizontalAdvance(tick.label) / 2;
        const double cx = tick.x + rulerInset;
        if (cx - half < lastRight + 6)
            continue;
        p.drawText(style::centred(cx, 9, 2 * half + 2, H), Qt::AlignCenter, tick.label);
        lastRight = cx + half;
    }
    const double playheadX = usableDuration(D) ? rulerInset + w * c.state.currentTime() / D : rulerInset;
    if (usableDuration(D)) {
        for (const auto& marker : c.state.timelineMarkers())
            paintSymbol(p, style::centred(xOf(marker.time, W, D), 5, 8, 8), QStringLiteral("flag.fill"), 8, marker.color);
        if (const auto range = c.state.markedRange()) {
            const double x0 = xOf(range->first, W, D);
            const double x1 = xOf(range->second, W, D);
            p.fillRect(style::centred(x0 + (x1 - x0) / 2, H / 2, std::max(1.0, x1 - x0), H), style::red(0.18));
        }
        if (const auto in = c.state.markIn())
            p.fillRect(style::centred(rulerInset + w * std::clamp(*in / D, 0.0, 1.0), H / 2, 1.5, H), style::orange(0.9));
        if (const auto out = c.state.markOut())
            p.fillRect(style::centred(rulerInset + w * std::clamp(*out / D, 0.0, 1.0), H / 2, 1.5, H), style::yellow(0.9));
    }
    style::fillWithGlow(p, style::centred(playheadX, H / 2, 2, H), style::playhead(), palette::rgb(0.35, 0.75, 0.85, 0.5), 2);
    QPainterPath head;
    head.moveTo(playheadX - 5, 0);
    head.lineTo(playheadX + 5, 0);
    head.lineTo(playheadX, 6);
    head.closeSubpath();
    p.fillPath(head, style::playhead());
}

bool RulerTrack::press(TrackContext& c, const TrackPointer& pointer)
{
    move(c, pointer);
    return true;
}

void RulerTrack::move(TrackContext& c, const TrackPointer& pointer)
{
    c.view.isDraggingPlayhead = true;
    if (c.playback.seek)
        c.playback.seek(timeAt(pointer.position.x(), c.W, c.D));
}

void RulerTrack::release(TrackContext& c, const TrackPointer&)
{
    c.view.isDraggingPlayhead = false;
}

void RulerTrack::cancel(TrackContext& c)
{
    c.view.isDraggingPlayhead = false;
}

bool RulerTrack::fillMenu(TrackContext& c, QPointF position, QMenu& menu)
{
    if (!usableDuration(c.D))
        return false;
    for (const auto& marker : c.state.timelineMarkers()) {
        if (std::abs(xOf(marker.time, c.W, c.D) - position.x()) > 5)
            continue;
        EditorState* state = &c.state;
        const TimelinePlayback playback = c.playback;
        const double time = marker.time;
        const QUuid id = marker.id;
        menu.addAction(marker.label)->setEnabled(false);
        menu.addSeparator();
        menu.addAction(QMenu::tr("Go to Marker"), [playback, time] {
            if (playback.seek)
                playback.seek(time);
        });
        menu.addAction(QMenu::tr("Delete"), [state, id] { state->removeMarker(id); });
        return true;
    }
    return false;
}

} // namespace kelvara::timeline

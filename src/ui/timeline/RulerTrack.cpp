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

RulerTrack::Label& RulerTrack::label(const RulerScale& scale, std::size_t tick, const QFont& font, qreal dpr) const
{
    if (dpr != m_labelsDpr || scale.step != m_labelsStep) {
        m_labels.clear();
        m_labelsDpr = dpr;
        m_labelsStep = scale.step;
    }
    if (m_labels.size() < scale.count)
        m_labels.resize(scale.count);
    std::optional<Label>& kept = m_labels[tick];
    if (!kept)
        kept = Label{QImage(), QFontMetricsF(font).horizontalAdvance(rulerTickLabel(scale.time(tick)))};
    return *kept;
}

const QImage& RulerTrack::labelImage(const RulerScale& scale, std::size_t tick, const QFont& font, qreal dpr) const
{
    Label& made = label(scale, tick, font, dpr);
    if (!made.image.isNull())
        return made.image;
    const QSizeF size(made.width + 2, rulerHeight);
    made.image = QImage((size * dpr).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    made.image.setDevicePixelRatio(dpr);
    made.image.fill(Qt::transparent);
    QPainter painter(&made.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(palette::white(0.22));
    painter.drawText(QRectF(QPointF(0, 0), size), Qt::AlignCenter, rulerTickLabel(scale.time(tick)));
    return made.image;
}

void RulerTrack::paint(QPainter& p, const TrackContext& c) const
{
    const double W = c.W;
    const double H = rulerHeight;
    const double D = c.D;
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = style::font(7, QFont::Medium, true);
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const RulerScale scale = rulerScale(D);
    const std::vector<double> xs = rulerTickXs(W, D);
    std::vector<double> widths;
    widths.reserve(xs.size());
    for (std::size_t k = 0; k < xs.size(); ++k)
        widths.push_back(label(scale, k, font, dpr).width);
    // Centred on their ticks, kept inside the margins at both ends; one that would touch the one
    // before it is left out.
    const auto lefts = rulerLabelLefts(xs, widths, W, trackMargin - 1, 6);
    for (std::size_t k = 0; k < xs.size(); ++k)
        if (lefts[k])
            p.drawImage(QPointF(*lefts[k] - 1, 0), labelImage(scale, k, font, dpr));
    const double playheadX = timeline::playheadX(c.state, D, W);
    if (usableDuration(D)) {
        for (const auto& marker : c.state.timelineMarkers())
            paintSymbol(p, style::centred(timeToX(marker.time, D, W), 5, 8, 8), QStringLiteral("flag.fill"), 8, marker.color);
        if (const auto range = c.state.markedRange()) {
            const double x0 = timeToX(range->first, D, W);
            const double x1 = timeToX(range->second, D, W);
            p.fillRect(style::centred(x0 + (x1 - x0) / 2, H / 2, std::max(1.0, x1 - x0), H), palette::red(0.18));
        }
        if (const auto in = c.state.markIn())
            p.fillRect(style::centred(timeToX(std::clamp(*in, 0.0, D), D, W), H / 2, 1.5, H), palette::orange(0.9));
        if (const auto out = c.state.markOut())
            p.fillRect(style::centred(timeToX(std::clamp(*out, 0.0, D), D, W), H / 2, 1.5, H), palette::yellow(0.9));
    }
    style::fillWithGlow(p, style::centred(playheadX, H / 2, 2, H), palette::playhead(), palette::playhead(0.5), 2);
    QPainterPath head;
    head.moveTo(playheadX - 5, 0);
    head.lineTo(playheadX + 5, 0);
    head.lineTo(playheadX, 6);
    head.closeSubpath();
    p.fillPath(head, palette::playhead());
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
        c.playback.seek(xToTime(pointer.position.x(), c.D, c.W));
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
        if (std::abs(timeToX(marker.time, c.D, c.W) - position.x()) > 5)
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

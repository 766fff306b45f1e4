#include "ui/timeline/OverlayLaneLayout.h"

#include "ui/common/Icons.h"
#include "ui/timeline/TimelineLayout.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace kelvara::timeline {

double overlayLaneTop(int lane)
{
    return overlayTopMargin + overlayLanePitch * lane;
}

double overlayButtonRowTop(int laneCount)
{
    return overlayLaneTop(std::max(laneCount, 1)) + trackGap;
}

double overlaySectionHeight(int laneCount)
{
    return overlayButtonRowTop(laneCount) + overlayButtonRowHeight;
}

std::optional<int> overlayLaneAt(double y, int laneCount)
{
    if (!(y >= overlayTopMargin))
        return std::nullopt;
    const double lane = std::floor((y - overlayTopMargin) / overlayLanePitch);
    if (lane >= laneCount || y - overlayLaneTop(int(lane)) >= overlayLaneHeight)
        return std::nullopt;
    return int(lane);
}

int overlayDropLane(double y, int laneCount)
{
    // Lanes are 34 points apart after the top margin; the 2-point gap under a lane counts with it.
    const double lane = std::isfinite(y) ? std::floor((y - overlayTopMargin) / overlayLanePitch) : 0;
    return int(std::clamp(lane, 0.0, double(std::max(laneCount - 1, 0))));
}

double overlayDropTime(double x, double availableWidth, double scale, double D)
{
    if (!usableDuration(D))
        return 0;
    const double W = contentWidth(availableWidth, scale) - 2 * trackMargin;
    const double t0 = std::max(x - trackMargin, 0.0) / std::max(W, 1.0) * D;
    const double t = std::min(std::max(D - 0.2, 0.0), std::max(t0, 0.0));
    return std::isfinite(t) ? t : 0;
}

OverlayBar overlayBarGeometry(double start, double duration, double D, double W)
{
    if (!usableDuration(D) || !(W > 0) || !std::isfinite(start) || !std::isfinite(duration))
        return {0, overlayBarMinimumWidth};
    const double startFrac = std::max(start / D, 0.0);
    const double endFrac = std::min((start + duration) / D, 1.0);
    return {W * startFrac, std::max(W * (endFrac - startFrac), overlayBarMinimumWidth)};
}

bool overlayBarShowsDelete(const OverlayBar& bar)
{
    return bar.width > 24;
}

QPointF overlayDeleteButtonCentre(const OverlayBar& bar)
{
    const double barTop = (overlayLaneHeight - overlayBarHeight) / 2;
    return {bar.right() - 8, barTop + 1};
}

double overlayNamePointSize(const OverlayBar& bar)
{
    return bar.width > 50 ? 7 : 5;
}

OverlayBarPart overlayBarPartAt(const OverlayBar& bar, QPointF p, bool showsDelete)
{
    const double slotTop = (overlayLaneHeight - overlayBarSlotHeight) / 2;
    const double barTop = (overlayLaneHeight - overlayBarHeight) / 2;
    if (p.x() < bar.left || p.x() >= bar.right() || p.y() < slotTop || p.y() >= slotTop + overlayBarSlotHeight)
        return OverlayBarPart::none;
    if (showsDelete) {
        const QPointF c = overlayDeleteButtonCentre(bar);
        if (std::abs(p.x() - c.x()) <= 6 && std::abs(p.y() - c.y()) <= 6)
            return OverlayBarPart::deleteButton;
    }
    const bool withinBar = p.y() >= barTop && p.y() < barTop + overlayBarHeight;
    if (withinBar && p.x() >= bar.right() - overlayHandleWidth)
        return OverlayBarPart::rightHandle;
    if (withinBar && p.x() < bar.left + overlayHandleWidth)
        return OverlayBarPart::leftHandle;
    return OverlayBarPart::body;
}

int overlayWaveformStrokes(const OverlayBar& bar)
{
    if (!(bar.width > 20))
        return 0;
    return std::max(int(bar.width / 3), 1);
}

int overlayWaveformPeak(int stroke, int strokes, int peakCount, double trimStart, double duration, double fileDuration)
{
    if (peakCount <= 0 || strokes <= 0)
        return 0;
    const double f = double(stroke) / strokes;
    double index = 0;
    if (fileDuration > 0) {
        const double s = trimStart + f * duration;
        index = std::floor(s / fileDuration * peakCount);
    } else {
        index = std::floor(f * peakCount);
    }
    if (!std::isfinite(index))
        return 0;
    return int(std::clamp(index, 0.0, double(peakCount - 1)));
}

double overlayNameLeft(const OverlayBar& bar)
{
    return bar.left + 4 + 7 + 2;
}

std::vector<double> overlayNameRooms(const std::vector<OverlayBar>& bars)
{
    std::vector<double> rooms(bars.size(), 0.0);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const double left = overlayNameLeft(bars[i]);
        double right = bars[i].right() - 4;
        for (std::size_t later = i + 1; later < bars.size(); ++later) {
            const OverlayBar& front = bars[later];
            if (front.right() <= left || front.left >= right)
                continue;
            if (front.left <= left) {
                right = left; // the name's start lies under a bar in front of it
                break;
            }
            right = std::min(right, front.left - 3);
        }
        rooms[i] = std::max(0.0, right - left);
    }
    return rooms;
}

QColor overlayItemColour(TimelineItemType type, const std::optional<AnnotationData>& annotation)
{
    if (type == TimelineItemType::annotation && annotation)
        return annotation->color;
    return trackColor(type);
}

QString overlayItemSymbol(TimelineItemType type, const std::optional<AnnotationData>& annotation)
{
    if (type == TimelineItemType::annotation && annotation)
        return annotationShapeSymbol(annotation->shape);
    switch (type) {
    case TimelineItemType::textOverlay: return QStringLiteral("textformat");
    case TimelineItemType::imageOverlay: return QStringLiteral("photo");
    case TimelineItemType::videoOverlay: return QStringLiteral("film");
    case TimelineItemType::audioClip: return QStringLiteral("waveform");
    case TimelineItemType::blurRegion: return QStringLiteral("eye.slash");
    case TimelineItemType::focusRegion: return QStringLiteral("viewfinder");
    case TimelineItemType::annotation: return QStringLiteral("pencil.tip");
    case TimelineItemType::transition: return QStringLiteral("rectangle.connected.to.line.below");
    }
    return {};
}

QString overlayLaneLabel(int lane)
{
    return QCoreApplication::translate("kelvara::timeline::OverlayLanesTrack", "Track %1").arg(lane + 1);
}

double movedItemStart(double originalStart, double dt, double D, double duration)
{
    const double start = std::max(std::min(originalStart + dt, D - duration), 0.0);
    return std::isfinite(start) ? start : originalStart;
}

int movedItemLane(int originalLane, double dy, int laneCount)
{
    const double delta = std::isfinite(dy) ? std::round(dy / overlayLaneHeight) : 0; // halves away from zero
    const double lane = std::min(double(originalLane) + delta, double(laneCount - 1));
    return int(std::max(lane, 0.0));
}

std::optional<ItemSpan> resizedItemLeft(const ItemResizeOrigin& o, double dt)
{
    if (!std::isfinite(dt))
        return std::nullopt;
    if (!o.isAudio) {
        const double start = std::max(o.start + dt, 0.0);
        const double duration = o.duration - (start - o.start);
        // Exactly the shortest length is kept, whatever the rounding of the travel.
        if (duration < shortestOverlayItem - 1e-9)
            return std::nullopt;
        return ItemSpan{start, duration, std::nullopt};
    }
    // Neither before time 0 nor before the start of the sound file.
    dt = std::max(dt, -std::min(o.start, o.trimStart.value_or(0.0)));
    dt = std::min(dt, o.duration - shortestOverlayItem);
    ItemSpan span{o.start + dt, o.duration - dt, std::nullopt};
    if (o.trimStart)
        span.trimStart = *o.trimStart + dt;
    return span;
}

ItemSpan resizedItemRight(const ItemResizeOrigin& o, double dt, double D)
{
    double duration = std::max(std::min(o.duration + dt, D - o.start), shortestOverlayItem);
    // A sound item ends no later than its file.
    if (o.isAudio && o.fileDuration && *o.fileDuration > 0)
        duration = std::min(duration, std::max(*o.fileDuration - o.trimStart.value_or(0.0), shortestOverlayItem));
    if (!std::isfinite(duration))
        duration = o.duration;
    return ItemSpan{o.start, duration, std::nullopt};
}

bool itemMenuCoversSelection(const QSet<QUuid>& selected, const QUuid& id)
{
    return selected.size() >= 2 && selected.contains(id);
}

bool canSplitAudioItem(double start, double duration, double playhead)
{
    return start + 0.1 < playhead && playhead < start + duration - 0.1;
}

} // namespace kelvara::timeline

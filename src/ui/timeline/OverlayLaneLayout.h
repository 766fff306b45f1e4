#pragma once

// The overlay lanes' rules as pure functions: where lanes and bars lie, what is under the pointer,
// where a drop lands, how a move or an edge drag changes an item, how a click changes the
// selection, and the bar's colours, symbols and texts.

#include "editor/ItemSelection.h"
#include "model/EditorLookEnums.h"
#include "model/TimelineItemPayloads.h"
#include "model/TimelineItemType.h"

#include <QColor>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace kelvara::timeline {

// The section's own frame starts with a 2-point margin above the first lane.
inline constexpr double overlayTopMargin = 2;
inline constexpr double overlayLaneHeight = 32;
inline constexpr double overlayLanePitch = 34;
inline constexpr double overlayLaneBackgroundHeight = 30;
inline constexpr double overlayBarSlotHeight = 30;
inline constexpr double overlayBarHeight = 24;
inline constexpr double overlayBarMinimumWidth = 12;
inline constexpr double overlayHandleWidth = 5;
inline constexpr double overlayButtonRowHeight = 16;
inline constexpr double overlayMoveThreshold = 4;
inline constexpr double overlayResizeThreshold = 1;
inline constexpr double shortestOverlayItem = 0.2; // seconds an edge drag leaves at least

// Top of lane `lane` in the section's frame, and the section's height with its button row.
double overlayLaneTop(int lane);
double overlaySectionHeight(int laneCount);
double overlayButtonRowTop(int laneCount);
// The lane whose 32-point row holds y; none in the gaps, the margin and the button row.
std::optional<int> overlayLaneAt(double y, int laneCount);
// The lane a drop at y lands on: the lane under the pointer, the gaps counting with the lane above,
// clamped to the lanes (a drop on the button row lands on the last lane).
int overlayDropLane(double y, int laneCount);
// Edited seconds a drop at x (in the section's frame, margins included) lands on, never later
// than 0.2 s before the end.
double overlayDropTime(double x, double availableWidth, double scale, double D);

// One bar in lane coordinates (x from the lane's left end).
struct OverlayBar {
    double left = 0;
    double width = 0;
    double right() const { return left + width; }
};
OverlayBar overlayBarGeometry(double start, double duration, double D, double W);
bool overlayBarShowsDelete(const OverlayBar& bar);
// The delete button's centre, with y from the lane's top.
QPointF overlayDeleteButtonCentre(const OverlayBar& bar);
double overlayNamePointSize(const OverlayBar& bar);
// Where a bar's name starts: after the 4-point inset and the 7-point symbol with 2 points after.
double overlayNameLeft(const OverlayBar& bar);
// The width each bar of one lane gives its name, the bars in drawing order (later ones in front):
// up to 4 points before its own end, cut 3 points before the first later bar that begins over
// it, and none when a later bar covers where the name starts.
std::vector<double> overlayNameRooms(const std::vector<OverlayBar>& bars);

enum class OverlayBarPart { none, body, deleteButton, leftHandle, rightHandle };
// What of a bar lies under p (lane coordinates), front layer first.
OverlayBarPart overlayBarPartAt(const OverlayBar& bar, QPointF p, bool showsDelete);

// Waveform: the stroke count of a bar and the peak shown by stroke i of n.
int overlayWaveformStrokes(const OverlayBar& bar);
int overlayWaveformPeak(int stroke, int strokes, int peakCount, double trimStart, double duration, double fileDuration);

QColor overlayItemColour(TimelineItemType type, const std::optional<AnnotationData>& annotation);
QString overlayItemSymbol(TimelineItemType type, const std::optional<AnnotationData>& annotation);
QString overlayLaneLabel(int lane); // "Track 1" for lane 0

// A move: the start clamped to the timeline, the lane from the vertical travel (one lane per 32
// points, halves away from zero) clamped to the lanes.
double movedItemStart(double originalStart, double dt, double D, double duration);
int movedItemLane(int originalLane, double dy, int laneCount);

// An edge drag from the item's values when it began; none when the event is refused.
struct ItemSpan {
    double start = 0;
    double duration = 0;
    std::optional<double> trimStart; // audio items only
};
struct ItemResizeOrigin {
    double start = 0;
    double duration = 0;
    bool isAudio = false;
    std::optional<double> trimStart;    // the audio payload's, when there is one
    std::optional<double> fileDuration; // known file length (> 0)
};
std::optional<ItemSpan> resizedItemLeft(const ItemResizeOrigin& origin, double dt);
ItemSpan resizedItemRight(const ItemResizeOrigin& origin, double dt, double D);

// The context menu offers the whole selection when it holds two or more items, this one among them.
bool itemMenuCoversSelection(const QSet<QUuid>& selected, const QUuid& id);
bool canSplitAudioItem(double start, double duration, double playhead);

} // namespace kelvara::timeline

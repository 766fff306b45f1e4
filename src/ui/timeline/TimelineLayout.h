#pragma once

// The timeline's geometry and texts as pure functions: time and x, ruler ticks, clip extents,
// reorder slots, drop index, trim steps with snapping, the selection rules. The tracks draw and
// act through these, so every rule is tested without a window.

#include "editor/TimeMap.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

class EditorState;

namespace timeline {

inline constexpr double trackMargin = 12;      // left and right of every track, the ruler's too
inline constexpr double rulerHeight = 18;
inline constexpr double clipTrackHeight = 50;
inline constexpr double blockHeight = 42;
inline constexpr double audioRowHeight = 26;
inline constexpr double audioRowSpacing = 3;
inline constexpr double trackGap = 2;
inline constexpr double shortestSelection = 0.05; // seconds; a shorter range is no selection
inline constexpr double snapDistance = 8;         // points, trim snapping
inline constexpr double shortestTrim = 0.1;       // seconds a trimmed clip keeps at least
inline constexpr int maximumRulerTicks = 4096;

// A duration the axis can map with: finite and above 0. Anything else draws an empty timeline.
bool usableDuration(double D);
// x = t / D × W; 0 when D is not usable or W is not positive.
double timeToX(double t, double D, double W);
// The time of x, its fraction clamped to 0…1; 0 when D is not usable or W is not positive.
double xToTime(double x, double D, double W);
// Where every track, the ruler included, draws the playhead: `timeToX` of the current time, not
// clamped (a playhead past the end is drawn past it); 0 when D is not usable.
double playheadX(const EditorState& state, double D, double W);
// The width the tracks get at a scale: max(A, A × scale), the scale kept in [1, 4].
double contentWidth(double available, double scale);
double clampedScale(double scale);

// Ruler.
double rulerStep(double D);
// The ruler's ticks over an axis of length D: `count` of them, `step` seconds apart from 0; none
// when D is not usable, at most `maximumRulerTicks`.
struct RulerScale {
    double step = 0;
    std::size_t count = 0;
    double time(std::size_t k) const { return double(k) * step; }
};
RulerScale rulerScale(double D);
// Where the ticks stand over the axis width W, in order.
std::vector<double> rulerTickXs(double W, double D);
// "m:ss" of the whole seconds, with the tenth after a point when t falls between seconds
// ("0:00.5"), so the half-second ticks of a short edit read apart.
QString rulerTickLabel(double t);
// The left edges of the ruler's labels over an axis of width W: each centred on its tick at
// `xs[i]`, kept inside the axis widened by `margin` at both ends; a label that would come within
// `gap` of the one before it is left out (nothing for it).
std::vector<std::optional<double>> rulerLabelLefts(const std::vector<double>& xs, const std::vector<double>& widths, double W,
                                                   double margin, double gap);

// Where a clip block's texts go: the block between its trim handles, or, when cut marks or speed
// bars cross it, the widest stretch clear of them, so nothing drawn over the block covers a text.
// `marks` are x positions and `bands` x ranges (from, to) on the same axis as `left`.
struct TextSpan {
    double left = 0;
    double width = 0;
    bool operator==(const TextSpan&) const = default;
};
TextSpan clipTextSpan(double left, double width, const std::vector<double>& marks,
                      const std::vector<std::pair<double, double>>& bands = {});

// Texts.
QString formatClipDuration(double seconds);
QString formatFlagTime(double seconds);
// "%.2g" followed by the multiplication sign.
QString formatSpeed(double speed);
// The playback speed label: "1×" for exactly 1, else as `formatSpeed`.
QString formatPlaybackSpeed(double speed);
QString visibleTrackCountText(int count);
QString scalePercentText(double scale);
QString volumePercentText(double volume);

// The edited axis as the model stands now: the clips' summed length (the recording's length while
// there are no clips) through the cuts and speed changes: the same map as the model's own.
double clipsLength(const EditorState& state);
TimeMap editedAxis(const EditorState& state);

// `editedAxis` kept between events: built again only when the length, the cuts or the speed
// changes differ from the last call.
class EditedAxisCache {
public:
    const TimeMap& of(const EditorState& state);

private:
    bool m_valid = false;
    double m_length = 0;
    std::vector<CutPair> m_cuts;
    std::vector<SpeedRange> m_speeds;
    TimeMap m_map;
};

// Clips on the edited axis: extents[i] is clip i's (start, end) in edited time, the summed
// source positions mapped through the edit's cuts and speed changes.
struct EditedSpan {
    double start = 0;
    double end = 0;
    bool operator==(const EditedSpan&) const = default;
};
std::vector<EditedSpan> clipEditedSpans(const EditorState& state, const TimeMap& axis);
std::vector<EditedSpan> clipEditedSpans(const EditorState& state);
// How long clip `index` plays on the timeline: its span on `axis`, after cuts and speed changes,
// the length its block and menu name. 0 for an index that names no clip.
double clipEditedLength(const EditorState& state, const TimeMap& axis, int index);
// Block x and width for a span: width at least 4 points.
std::pair<double, double> blockGeometry(EditedSpan span, double D, double W);
// x of every slot boundary (0 … count): the start of clip k, the end of the last for k = count.
std::vector<double> slotBoundaryXs(const std::vector<EditedSpan>& spans, double D, double W);
// The slot nearest to p among the boundaries; ties keep the lower slot. `count` when the axis is
// unusable, 0 with no clips.
int reorderSlot(const std::vector<double>& boundaryXs, double p, bool usableAxis);
// The index a drop at edited time t inserts at: before a clip when t lies in its first half,
// after it in its second half, the clip count past the last.
int dropIndex(const std::vector<EditedSpan>& spans, double t);
// The edited time of a drop at x in the clip track slot (x counted from the slot's left edge,
// including the 12-point margin).
double dropTime(double slotX, double availableWidth, double scale, double D);

// Snapping: the nearest candidate closer than `snapDistance`, earlier ones winning ties.
struct Snap {
    bool snapped = false;
    double x = 0;
};
Snap snapToCandidates(double proposedX, const std::vector<double>& candidates, bool bypass);

// One trim drag, frozen at its first event: the mapping and the snap candidates of that moment,
// so later events measure the pull against the same scale even as the edit's length changes.
struct TrimDrag {
    QUuid clipID;
    bool isLeft = false;
    double secondsPerPoint = 0;
    double edgeX = 0;          // x of the clip's right edge when the drag began
    double clipStartX = 0;     // x of the clip's start
    double sourceStart = 0;    // the clip's source start when the drag began
    double duration = 0;       // its source duration then
    std::vector<double> candidates;
};
struct TrimStep {
    double sourceStart = 0;
    double duration = 0;
    bool snapped = false;
    double edgeX = 0;    // where the moving edge lands on the frozen axis
    double tooltipX = 0; // the read-out's x on the frozen axis
};
// Begins a trim of clip `index` on the current edit (W the track width).
std::optional<TrimDrag> beginTrim(const EditorState& state, const TimeMap& axis, int index, bool isLeft, double W);
std::optional<TrimDrag> beginTrim(const EditorState& state, int index, bool isLeft, double W);
TrimStep trimStep(const TrimDrag& drag, double translationX, bool bypassSnap);

// Range selection.
struct Selection {
    std::optional<double> start;
    std::optional<double> end;
    bool operator==(const Selection&) const = default;
};
bool hasSelection(const Selection& s);
Selection clampSelection(Selection s, double D);

// Whether "Split at Playhead" splits a clip: the edited playhead mapped to source time lies more
// than 0.05 s inside some clip's summed source span.
bool canSplitAtPlayhead(const EditorState& state);
// The same for clip `index` alone: the split would cut that clip (the clip menu's enable rule).
bool canSplitClipAtPlayhead(const EditorState& state, int index);

// Snapping a flag's time to the playhead, then the markers: the first within 6 points.
double snapFlagTime(const EditorState& state, double t, double D, double w);

// The offset of a released block easing into its place: a damped spring (response 0.28 s,
// damping 0.78) from `from` points, `elapsed` seconds after the release.
double springOffset(double from, double elapsed);

// The read-out x of the trim tooltip, kept 28 points inside both ends.
double tooltipCentreX(double x, double W);

} // namespace timeline
} // namespace kelvara

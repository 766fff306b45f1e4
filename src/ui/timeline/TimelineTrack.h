#pragma once

// What every timeline track is to the canvas that stacks them: a painted row with its own hit
// test and one press dispatcher. A new kind of track implements this interface and is added to
// the stack; the others do not change.

#include "editor/EditorSelection.h"
#include "ui/timeline/TimelineLayout.h"

#include <QCursor>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QPainter;
class QWidget;

namespace kelvara {

class EditorState;

namespace timeline {

// Playback as the timeline uses it; the window wires it to the preview.
struct TimelinePlayback {
    std::function<void(double editedTime)> seek;
    std::function<void()> togglePlayback;
    std::function<void()> beginSkimming;
    std::function<void(double editedTime)> skim;
    std::function<void()> endSkimming;
};

// The timeline's own state: what is dragged, hovered and selected. Not saved with the project.
struct TimelineViewState {
    bool showZoomTrack = true;
    bool showWebcamTrack = true;
    bool showAudioTrack = false;
    bool showOverlayTracks = true;
    bool showCameraTrack = true;
    double availableWidth = 0;
    Selection selection;
    bool isSelectingClip = false;
    bool isSkimHovering = false;
    double skimIndicatorX = 0;
    std::optional<QUuid> hoveredClipID;
    bool isDraggingPlayhead = false;
    bool clipDropTargeted = false;
};

// What a track needs during one event or paint: the model, the view state, its width W and the
// edited axis with its length D read for this event.
struct TrackContext {
    EditorState& state;
    TimelineViewState& view;
    const TimelinePlayback& playback;
    QWidget* widget; // for menus and cursors
    double W = 0;
    double D = 0;
    const TimeMap* axis = nullptr; // the model's own map when unset

    const TimeMap& editedAxis() const;
    double editedTime(double sourceTime) const { return editedAxis().editedTimeFromSource(sourceTime); }
};

struct TrackPointer {
    QPointF position;  // in the track's coordinates (x from 0 at the left end of its axis)
    QPointF pressedAt; // where the press began
    Qt::KeyboardModifiers modifiers;
};

class TimelineTrack {
public:
    virtual ~TimelineTrack() = default;

    virtual bool isVisible(const TrackContext&) const { return true; }
    virtual double height(const TrackContext& context) const = 0;
    // Whether the track uses the 12-point margins (its x then starts after them).
    virtual bool hasMargins() const { return true; }
    virtual void paint(QPainter& painter, const TrackContext& context) const = 0;
    // The cursor the pointer shows at a point.
    virtual Qt::CursorShape cursorAt(const TrackContext& context, QPointF position) const = 0;

    // One press at a time: press, moves while held, then release (or cancel when the canvas
    // loses the press). A press the track does not take returns false.
    virtual bool press(TrackContext& context, const TrackPointer& pointer) = 0;
    virtual void move(TrackContext& context, const TrackPointer& pointer) = 0;
    virtual void release(TrackContext& context, const TrackPointer& pointer) = 0;
    virtual void cancel(TrackContext& context) = 0;
    virtual void doubleClick(TrackContext&, const TrackPointer&) {}
    // Pointer over the track without a press; nothing when it left.
    virtual void hover(TrackContext&, std::optional<QPointF>) {}
    // Fills the context menu for a point; false when the point has none.
    virtual bool fillMenu(TrackContext& context, QPointF position, QMenu& menu) = 0;
    // What the track draws selected, by the rule its painting follows.
    virtual EditorSelection drawnSelected(const TrackContext&) const { return {}; }
};

} // namespace timeline
} // namespace kelvara

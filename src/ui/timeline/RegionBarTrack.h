#pragma once

// A track of timed regions drawn as bars (zoom regions, camera regions): the shared look, hit
// test and press dispatcher. A click selects a bar, a drag moves it or (on an edge) resizes it,
// the delete button removes it, a click on the empty track clears the selection. The kind of
// region supplies its list, its edits, its colours and its menus. A drag follows its region by
// identity and is one undo step.

#include "ui/timeline/RegionTrackLayout.h"
#include "ui/timeline/TimelineTrack.h"
#include "ui/timeline/TrackLayer.h"

#include <QUuid>

namespace kelvara::timeline {

class RegionBarTrack : public TimelineTrack {
public:
    struct Hit {
        int index = -1; // -1: the empty track
        RegionBarPart part = RegionBarPart::none;
    };
    // The front-most bar part under a point (later regions lie in front).
    Hit hitTest(const TrackContext& context, QPointF position) const;
    RegionBar barOf(const TrackContext& context, int index) const;

    double height(const TrackContext&) const override { return regionTrackHeight; }
    void paint(QPainter& painter, const TrackContext& context) const override;
    Qt::CursorShape cursorAt(const TrackContext& context, QPointF position) const override;
    bool press(TrackContext& context, const TrackPointer& pointer) override;
    void move(TrackContext& context, const TrackPointer& pointer) override;
    void release(TrackContext& context, const TrackPointer& pointer) override;
    void cancel(TrackContext& context) override;
    void doubleClick(TrackContext& context, const TrackPointer& pointer) override;
    void hover(TrackContext& context, std::optional<QPointF> position) override;
    bool fillMenu(TrackContext& context, QPointF position, QMenu& menu) override;
    EditorSelection drawnSelected(const TrackContext& context) const override;

    std::optional<QUuid> hoveredID() const { return m_hoveredID; }
    bool isDragging() const { return m_dragID.has_value(); }
    // The kept picture (a test may switch its keeping off to compare).
    TrackLayer& layer() const { return m_layer; }

protected:
    enum class DragMode { move, resizeLeft, resizeRight };

    // The regions, in drawing order.
    virtual int regionCount(const EditorState& state) const = 0;
    virtual QUuid regionID(const EditorState& state, int index) const = 0;
    // Start and end in source seconds.
    virtual std::pair<double, double> regionSpan(const EditorState& state, int index) const = 0;
    virtual bool isSelected(const EditorState& state, int index) const = 0;
    // How the editor's selection names a region of this track.
    virtual SelectedKind selectedKind() const = 0;

    virtual void selectRegion(TrackContext& context, int index) = 0; // a click on a bar
    virtual void deleteRegion(TrackContext& context, int index) = 0;
    virtual void markDragged(TrackContext& context, int index) = 0; // a drag began on it
    virtual void moveRegion(TrackContext& context, int index, double sourceStart) = 0;
    virtual void resizeRegion(TrackContext& context, int index, std::optional<double> start, std::optional<double> end) = 0;
    virtual void bodyDoubleClicked(TrackContext&, int) {}
    virtual QString bodyToolTip() const { return {}; }

    // Look.
    virtual QColor trackColour() const = 0;
    virtual QString emptyText() const = 0;
    // The body of bar `index`, its label and outline (the delete button and handles are shared).
    virtual void paintBody(QPainter& painter, const EditorState& state, int index, const RegionBar& bar, const QRectF& body,
                           bool selected) const = 0;
    // Everything of region `index` that paintBody reads besides its bar and selection: the kept
    // picture is drawn again when it changes.
    virtual std::size_t bodyLookKey(const EditorState& state, int index) const = 0;

    // Menus.
    virtual void fillTrackMenu(TrackContext& context, QMenu& menu) = 0;
    virtual void fillRegionMenu(TrackContext& context, int index, QMenu& menu) = 0;

    // The current index of a region by identity; none once it is gone.
    std::optional<int> indexOf(const EditorState& state, const QUuid& id) const;

private:
    void endDrag(TrackContext& context);
    // The background, bars, handles and delete button: all but the playhead.
    void paintRegions(QPainter& painter, const TrackContext& context) const;
    std::size_t layerKey(const TrackContext& context) const;

    mutable TrackLayer m_layer;

    std::optional<QUuid> m_hoveredID;
    Hit m_pressed;
    QUuid m_pressedID;
    bool m_pressing = false;
    std::optional<QUuid> m_dragID;
    DragMode m_mode = DragMode::move;
    double m_dragStartX = 0;
    double m_originalStart = 0;
    double m_originalEnd = 0;
};

} // namespace kelvara::timeline

#pragma once

// The tracks of the cameras' timed regions: the camera's moves (one bar per move, named by its
// tilt and turn) and the moments in which the first webcam fills the canvas. Both are one track
// over a different list: beside the shared bar gestures, the empty track's menu adds regions (from
// a preset; at the playhead or over the marked range) and deletes them all, the bar's menu edits
// or deletes its region. Regions are followed by id; every edit goes through the model's
// operations on the list.

#include "ui/timeline/RegionBarTrack.h"

namespace kelvara::timeline {

// What sets one list of camera regions apart: where the model keeps it, its operations and look.
struct CameraRegionKind {
    SelectedKind selectedKind;
    bool (*isVisible)(const TrackContext& context);
    int (*count)(const EditorState& state);
    QUuid (*id)(const EditorState& state, int index);
    // Start and end in source seconds.
    std::pair<double, double> (*span)(const EditorState& state, int index);
    bool (*isSelected)(const EditorState& state, int index);
    void (*select)(EditorState& state, int index);
    void (*remove)(EditorState& state, QUuid id);
    void (*removeAll)(EditorState& state);
    void (*move)(EditorState& state, int index, double sourceStart);
    void (*resize)(EditorState& state, int index, std::optional<double> start, std::optional<double> end);

    QColor (*trackColour)();
    QString (*emptyText)();
    void (*paintBody)(QPainter& painter, const EditorState& state, int index, const RegionBar& bar, const QRectF& body,
                      bool selected);
    // All that paintBody reads besides the bar and the selection.
    std::size_t (*bodyLookKey)(const EditorState& state, int index);

    QString (*trackMenuTitle)();
    void (*addRegionActions)(EditorState& state, QMenu& menu);
    // The bar's menu: its title, then its edits (by id: the menu may act after the list changed).
    QString (*regionMenuTitle)(double lengthSeconds);
    void (*addEditActions)(EditorState& state, QUuid id, QMenu& menu);
    QString (*deleteRegionText)();
};

extern const CameraRegionKind cameraMoveRegions;
// The first camera slot's moments; a project without camera slots shows an empty track.
extern const CameraRegionKind webcamFullscreenRegions;

class CameraRegionTrack : public RegionBarTrack {
public:
    explicit CameraRegionTrack(const CameraRegionKind& kind) : m_kind(kind) {}
    const CameraRegionKind& kind() const { return m_kind; }

    bool isVisible(const TrackContext& context) const override { return m_kind.isVisible(context); }

protected:
    int regionCount(const EditorState& state) const override { return m_kind.count(state); }
    QUuid regionID(const EditorState& state, int index) const override { return m_kind.id(state, index); }
    std::pair<double, double> regionSpan(const EditorState& state, int index) const override
    {
        return m_kind.span(state, index);
    }
    bool isSelected(const EditorState& state, int index) const override { return m_kind.isSelected(state, index); }
    void selectRegion(TrackContext& context, int index) override;
    SelectedKind selectedKind() const override { return m_kind.selectedKind; }
    void deleteRegion(TrackContext& context, int index) override;
    void markDragged(TrackContext& context, int index) override { m_kind.select(context.state, index); }
    void moveRegion(TrackContext& context, int index, double sourceStart) override
    {
        m_kind.move(context.state, index, sourceStart);
    }
    void resizeRegion(TrackContext& context, int index, std::optional<double> start, std::optional<double> end) override
    {
        m_kind.resize(context.state, index, start, end);
    }
    QColor trackColour() const override { return m_kind.trackColour(); }
    QString emptyText() const override { return m_kind.emptyText(); }
    void paintBody(QPainter& painter, const EditorState& state, int index, const RegionBar& bar, const QRectF& body,
                   bool selected) const override
    {
        m_kind.paintBody(painter, state, index, bar, body, selected);
    }
    std::size_t bodyLookKey(const EditorState& state, int index) const override { return m_kind.bodyLookKey(state, index); }
    void fillTrackMenu(TrackContext& context, QMenu& menu) override;
    void fillRegionMenu(TrackContext& context, int index, QMenu& menu) override;

private:
    const CameraRegionKind& m_kind;
};

} // namespace kelvara::timeline

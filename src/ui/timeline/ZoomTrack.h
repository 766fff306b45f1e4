#pragma once

// The zoom-region track: one bar per zoom region, coloured deeper as the level rises. Beside the
// shared bar gestures, a double click steps a bar's level; the empty track's menu adds a region
// at the playhead, the bar's menu sets level and ramps. Every edit goes through EditorState's
// zoom operations.

#include "ui/timeline/RegionBarTrack.h"

namespace kelvara::timeline {

class ZoomTrack : public RegionBarTrack {
public:
    bool isVisible(const TrackContext& context) const override { return context.view.showZoomTrack; }

protected:
    int regionCount(const EditorState& state) const override;
    QUuid regionID(const EditorState& state, int index) const override;
    std::pair<double, double> regionSpan(const EditorState& state, int index) const override;
    bool isSelected(const EditorState& state, int index) const override;
    void selectRegion(TrackContext& context, int index) override;
    SelectedKind selectedKind() const override;
    void deleteRegion(TrackContext& context, int index) override;
    void markDragged(TrackContext& context, int index) override;
    void moveRegion(TrackContext& context, int index, double sourceStart) override;
    void resizeRegion(TrackContext& context, int index, std::optional<double> start, std::optional<double> end) override;
    void bodyDoubleClicked(TrackContext& context, int index) override;
    QString bodyToolTip() const override;
    QColor trackColour() const override;
    QString emptyText() const override;
    void paintBody(QPainter& painter, const EditorState& state, int index, const RegionBar& bar, const QRectF& body,
                   bool selected) const override;
    std::size_t bodyLookKey(const EditorState& state, int index) const override;
    void fillTrackMenu(TrackContext& context, QMenu& menu) override;
    void fillRegionMenu(TrackContext& context, int index, QMenu& menu) override;
};

} // namespace kelvara::timeline

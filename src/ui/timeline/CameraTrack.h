#pragma once

// The camera-region track: one bar per timed camera move, named by its tilt and turn. Beside the
// shared bar gestures, the empty track's menu adds a region from a preset, the bar's menu changes
// its preset or easing or copies the global camera. Regions are followed by id.

#include "ui/timeline/RegionBarTrack.h"

namespace kelvara::timeline {

class CameraTrack : public RegionBarTrack {
public:
    bool isVisible(const TrackContext& context) const override;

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
    QColor trackColour() const override;
    QString emptyText() const override;
    void paintBody(QPainter& painter, const EditorState& state, int index, const RegionBar& bar, const QRectF& body,
                   bool selected) const override;
    std::size_t bodyLookKey(const EditorState& state, int index) const override;
    void fillTrackMenu(TrackContext& context, QMenu& menu) override;
    void fillRegionMenu(TrackContext& context, int index, QMenu& menu) override;
};

} // namespace kelvara::timeline

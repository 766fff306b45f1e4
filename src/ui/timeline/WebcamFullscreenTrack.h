#pragma once

// The webcam full-screen track: one bar per moment in which the first camera fills the canvas.
// Beside the shared bar gestures, the empty track's menu adds a moment at the playhead or over the
// marked range, or deletes them all. Moments are followed by id; a project without camera slots
// shows an empty track.

#include "ui/timeline/RegionBarTrack.h"

namespace kelvara::timeline {

QString webcamFullscreenMenuTitle(double lengthSeconds); // "Webcam Fullscreen (2.5s)"
// The label's symbol size and whether the word shows, by the bar's exact width.
int webcamFullscreenSymbolSize(const RegionBar& bar);
bool webcamFullscreenShowsWord(const RegionBar& bar);

class WebcamFullscreenTrack : public RegionBarTrack {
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

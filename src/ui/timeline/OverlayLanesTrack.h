#pragma once

// The overlay lanes: one lane per overlay track with its items as bars, then the row with "Add
// Track" and "Remove Track". A click selects an item (Ctrl adds or removes it), a drag moves it in
// time and across lanes, an edge drag resizes it (an audio item's trim follows its left edge), the
// delete button removes it, and the bar's menu duplicates, splits, hides, moves or deletes it. Each
// gesture is one undo step through EditorState's operations. Files dropped on the lanes become
// items at the drop point.

#include "core/Property.h"
#include "ui/timeline/OverlayLaneLayout.h"
#include "ui/timeline/TimelineTrack.h"
#include "ui/timeline/TrackLayer.h"

#include <QHash>
#include <QPixmap>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <vector>

namespace kelvara {
class TimelineItem;
}

namespace kelvara::timeline {

class OverlayLanesTrack : public TimelineTrack {
public:
    enum class Button { none, addTrack, removeTrack };
    struct Hit {
        QUuid item; // null: no item
        OverlayBarPart part = OverlayBarPart::none;
        Button button = Button::none;
    };

    bool isVisible(const TrackContext& context) const override { return context.view.showOverlayTracks; }
    double height(const TrackContext& context) const override;
    void paint(QPainter& painter, const TrackContext& context) const override;
    Qt::CursorShape cursorAt(const TrackContext& context, QPointF position) const override;
    bool press(TrackContext& context, const TrackPointer& pointer) override;
    void move(TrackContext& context, const TrackPointer& pointer) override;
    void release(TrackContext& context, const TrackPointer& pointer) override;
    void cancel(TrackContext& context) override;
    void hover(TrackContext& context, std::optional<QPointF> position) override;
    bool fillMenu(TrackContext& context, QPointF position, QMenu& menu) override;
    EditorSelection drawnSelected(const TrackContext& context) const override;

    // What lies under a point of the section, front-most item first.
    Hit hitTest(const TrackContext& context, QPointF position) const;
    // The buttons' rectangles in the section; "Remove Track" only with two lanes or more.
    static QRectF buttonRect(int laneCount, Button button);
    // Files dropped at a point of the section (margins included): checked by their content on a
    // worker, then each picture, movie or sound becomes an item at the drop's time and lane, one
    // undo step each; `done` then gets the refusals (empty when none) and the count placed. False
    // when nothing was dropped.
    static bool dropFiles(EditorState& state, const TimelineViewState& view, const std::vector<QUrl>& urls, QPointF at,
                          std::function<void(const QString& refusals, int placed)> done);

    // Calls `changed` whenever an item, the item selection or the lane count changes.
    void watch(EditorState& state, std::function<void()> changed);

    std::optional<QUuid> hoveredID() const { return m_hoveredID; }
    bool isDragging() const { return m_dragging; }
    // Off: the lanes are drawn afresh every time (a test compares the two).
    void setKeepingPictures(bool keeping);
    // Times a lane's kept picture was drawn anew.
    int pictureDraws() const;

private:
    enum class Mode { move, resizeLeft, resizeRight };
    struct PaintCache;
    // One lane with its bars, as kept between repaints.
    void paintLane(QPainter& p, const TrackContext& c, const PaintCache& cache, int lane, bool drawsItems) const;
    std::size_t laneKey(const TrackContext& c, const ItemSelection& selection, int lane, qreal dpr) const;
    void paintBar(QPainter& p, const TrackContext& c, const PaintCache& cache, const TimelineItem& item, double laneTop,
                  double nameRoom) const;
    void beginDrag(TrackContext& c, TimelineItem& item);
    void endDrag(TrackContext& c);
    void selectItem(TrackContext& c, const TimelineItem& item, bool ctrl);
    const QPixmap& symbol(const QString& name, int side, const QColor& colour, qreal dpr) const;
    void rewatchItems(EditorState& state);

    std::optional<QUuid> m_hoveredID;
    Hit m_pressed;
    bool m_pressing = false;
    bool m_dragging = false;
    Mode m_mode = Mode::move;
    double m_originalStart = 0;
    int m_originalLane = 0;
    ItemResizeOrigin m_resizeOrigin;

    std::function<void()> m_changed;
    ConnectionBag m_watch;
    ConnectionBag m_itemWatch;
    mutable QHash<std::pair<QString, quint64>, QPixmap> m_symbols;
    mutable std::vector<TrackLayer> m_laneLayers;
    bool m_keepingPictures = true;
};

} // namespace kelvara::timeline

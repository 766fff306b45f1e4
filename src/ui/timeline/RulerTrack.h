#pragma once

// The time ruler: second labels, marker flags, the In and Out marks and the playhead. A press or
// drag anywhere on it moves the playhead there. It lies on the same axis as every track below it
// (the same margins and mapping), so its playhead and marks stand over theirs.

#include "ui/timeline/TimelineLayout.h"
#include "ui/timeline/TimelineTrack.h"

#include <QImage>

#include <optional>
#include <vector>

namespace kelvara::timeline {

class RulerTrack : public TimelineTrack {
public:
    double height(const TrackContext&) const override { return rulerHeight; }
    void paint(QPainter& painter, const TrackContext& context) const override;
    Qt::CursorShape cursorAt(const TrackContext&, QPointF) const override { return Qt::ArrowCursor; }
    bool press(TrackContext& context, const TrackPointer& pointer) override;
    void move(TrackContext& context, const TrackPointer& pointer) override;
    void release(TrackContext& context, const TrackPointer& pointer) override;
    void cancel(TrackContext& context) override;
    bool fillMenu(TrackContext& context, QPointF position, QMenu& menu) override;

private:
    // Each tick's label measured once and drawn once, when first shown: a trim moves every tick on
    // each event, and a long edit has hundreds of them, most left out for want of room.
    struct Label {
        QImage image;
        double width = 0;
    };
    Label& label(const RulerScale& scale, std::size_t tick, const QFont& font, qreal dpr) const;
    const QImage& labelImage(const RulerScale& scale, std::size_t tick, const QFont& font, qreal dpr) const;
    mutable std::vector<std::optional<Label>> m_labels;
    mutable double m_labelsStep = 0;
    mutable qreal m_labelsDpr = 0;
};

} // namespace kelvara::timeline

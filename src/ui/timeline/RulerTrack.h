#pragma once

// The time ruler: second labels, marker flags, the In and Out marks and the playhead. A press or
// drag anywhere on it moves the playhead there. It lies on the same axis as every track below it
// (the same margins and mapping), so its playhead and marks stand over theirs.

#include "ui/timeline/TimelineTrack.h"

#include <QHash>
#include <QImage>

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
    // Each label's text drawn once: a trim re-lays every label on each event.
    struct Label {
        QImage image;
        double width = 0;
    };
    const Label& label(const QString& text, const QFont& font, qreal dpr) const;
    mutable QHash<QString, Label> m_labels;
    mutable qreal m_labelsDpr = 0;
};

} // namespace kelvara::timeline

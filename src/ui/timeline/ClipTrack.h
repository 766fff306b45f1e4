#pragma once

// The clip track: the clips end to end on the edited axis with the seams, speed bars, cut marks,
// In and Out flags, range selection, skim line and playhead drawn over them. Its one press
// dispatcher tries, in order: the flags, the trim handles, the blocks, then range selection and
// click to seek.

#include "model/VideoClip.h"
#include "ui/timeline/TimelineTrack.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>

namespace kelvara::timeline {

class ClipTrack : public TimelineTrack {
public:
    enum class HitKind { none, inFlag, outFlag, trimLeft, trimRight, block, empty };
    struct Hit {
        HitKind kind = HitKind::none;
        int clip = -1;
    };
    // What lies under a point, by the press precedence.
    static Hit hitTest(const TrackContext& context, QPointF position);

    double height(const TrackContext&) const override { return clipTrackHeight; }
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

    // The running gesture, for painting and tests.
    enum class Gesture { none, pressing, selecting, markIn, markOut, trimPending, trimming, movePending, moving };
    Gesture gesture() const { return m_gesture; }
    std::optional<int> reorderCandidate() const { return m_reorderCandidate; }
    // True while a released block still eases into place.
    bool isSettling() const;
    void settleStep();

private:
    // Where the In and Out flags stand on a track W wide showing D seconds.
    struct FlagPlaces {
        std::optional<double> inX;
        std::optional<double> outX;
    };
    static FlagPlaces flagPlaces(const EditorState& state, double D, double W);
    // The clip's index in the edit; -1 when it is gone.
    static int clipIndex(const EditorState& state, const QUuid& id);
    // The one rule of drawing a block selected.
    static bool isDrawnSelected(const TrackContext& context, const VideoClip& clip);

    void paintBlocks(QPainter& p, const TrackContext& c) const;
    // Blocks, seams, speed bars and cut marks: drawn into `m_layer` and reused until one of them
    // changes, so the playhead and the pointer repaint over a picture.
    void paintClipLayer(QPainter& p, const TrackContext& c) const;
    std::size_t clipLayerKey(const TrackContext& c, qreal dpr) const;
    void paintBlock(QPainter& p, const TrackContext& c, int index, double x, double w, bool lifted) const;
    void paintSpeedBar(QPainter& p, const TrackContext& c, double xs, double w, double speed) const;
    void paintSpeedBars(QPainter& p, const TrackContext& c) const;
    void paintFlags(QPainter& p, const TrackContext& c) const;
    void dragFlag(TrackContext& c, bool isIn, double x);
    void endSkimming(TrackContext& c);

    Gesture m_gesture = Gesture::none;
    int m_clip = -1;
    QUuid m_clipID;
    std::optional<TrimDrag> m_trim;
    bool m_trimSnapped = false;
    double m_trimDuration = 0;
    double m_translation = 0;
    std::optional<int> m_reorderCandidate;
    // The block that eases into place after a move.
    QUuid m_settlingID;
    double m_settleFrom = 0;
    QElapsedTimer m_settleClock;
    mutable QImage m_layer;
    mutable std::size_t m_layerKey = 0;

public:
    // What a block or a speed bar shows depends on its width in pixels and its texts, not on its
    // place: each look is drawn once and blitted, so an axis laid out anew (every trim event)
    // costs a copy per item instead of its paths, gradients and texts.
    struct SpriteKey {
        int kind = 0; // 0 block, 1 speed bar
        int widthPx = 0;
        int dprPercent = 100;
        int colour = 0;
        bool selected = false;
        bool emphasised = false;
        double speed = 1;
        QString label;
        QString duration;
        double textLeft = 0; // where the texts go, from the block's left edge
        double textWidth = 0;
        bool operator==(const SpriteKey&) const = default;
    };
    struct Sprite {
        QImage image;
        double left = 0; // where the image starts, in points from the item's left edge
    };

private:
    const Sprite& sprite(const SpriteKey& key, qreal dpr) const;
    mutable QHash<SpriteKey, Sprite> m_sprites;
    mutable qsizetype m_spriteBytes = 0;
};

size_t qHash(const ClipTrack::SpriteKey& key, size_t seed = 0);

} // namespace kelvara::timeline

#pragma once

// The person mask of each webcam, frame after frame: the segmentation model run once per camera
// frame (an output frame that repeats the camera's frame reuses its mask), smoothed over time so
// that edges do not flicker, and fitted to the picture's edges once (the matte the drawing applies).
// Runs wherever frames are built (the export's reading thread, the preview's worker), never on the
// main thread. The camera frame that comes next can be handed in ahead, so that its mask and matte
// are made on a worker while the frames before it are built.

#include "platform/segmentation/PersonSegmentation.h"
#include "render/FrameDescription.h"
#include "render/PersonCutout.h"

#include <QImage>
#include <QThreadPool>

#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace kelvara {

class PersonMaskTrack {
public:
    // How much of a new camera frame's mask shows at once; the rest is the mask before it.
    static constexpr float kNewWeight = 0.6f;
    // Frames further apart than this in source time (a seek, a cut) start afresh.
    static constexpr double kContinuity = 0.25;

    // The mask for camera frame `frame` shown at source time `t`: blended with the previous
    // camera frame's when that came just before, afresh otherwise. Null when the model is not
    // available (the picture then stays whole).
    std::shared_ptr<const PersonMask> maskFor(const QImage& frame, double t);
    // The matte of the last mask given, for its frame.
    const std::shared_ptr<const PersonMatte>& matte() const { return m_matte; }

    // Starts the camera frame expected next on a worker of its own; maskFor takes the result when
    // that frame comes just after the current one. A frame started or masked already is not
    // started again.
    void prepare(const QImage& upcoming);

    PersonMaskTrack() = default;
    PersonMaskTrack(PersonMaskTrack&&) noexcept = default;
    PersonMaskTrack& operator=(PersonMaskTrack&&) noexcept;
    ~PersonMaskTrack();

private:
    struct Made {
        std::shared_ptr<const PersonMask> mask;
        std::shared_ptr<const PersonMatte> matte;
    };
    // A frame's mask from its model output: blended with `previous` when given.
    static Made finish(PersonMask raw, const std::shared_ptr<const PersonMask>& previous, const QImage& frame);
    bool ensureSegmenter(SegmentationModel model);
    void waitForAhead();

    std::optional<PersonSegmenter> m_segmenter;
    SegmentationModel m_model = SegmentationModel::square;
    bool m_unavailable = false;
    qint64 m_frameKey = 0;
    double m_time = 0;
    std::shared_ptr<const PersonMask> m_mask;
    std::shared_ptr<const PersonMatte> m_matte;

    // The frame started ahead, blended with the mask that was current then, and the segmenter
    // only its worker uses meanwhile. Held by pointer so that a moved track leaves the worker's
    // segmenter where it is. The worker is one thread kept for the track's life, so the grids it
    // works in stay allocated from frame to frame.
    struct Ahead {
        Ahead();
        ~Ahead();
        QThreadPool worker;
        std::optional<PersonSegmenter> segmenter;
        qint64 frameKey = 0;
        std::shared_ptr<const PersonMask> previous;
        std::future<std::pair<PersonMask, Made>> result; // the raw mask, and the blended one made
    };
    std::unique_ptr<Ahead> m_ahead;
};

// Gives `layer` the person mask and matte of its picture when its camera removes the background,
// and starts the camera's next frame, when it is known.
void attachPersonMask(BubbleLayer& layer, bool backgroundRemoval, PersonMaskTrack& track, double t,
                      const QImage& upcoming = {});

} // namespace kelvara

#pragma once

// The person mask of each webcam, frame after frame: the segmentation model run once per camera
// frame (an output frame that repeats the camera's frame reuses its mask), smoothed over time so
// that edges do not flicker. Runs wherever frames are built (the export's reading thread, the
// preview's worker), never on the main thread.

#include "platform/segmentation/PersonSegmentation.h"
#include "render/FrameDescription.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>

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
    std::uint64_t serial() const { return m_serial; }

private:
    std::optional<PersonSegmenter> m_segmenter;
    SegmentationModel m_model = SegmentationModel::square;
    bool m_unavailable = false;
    qint64 m_frameKey = 0;
    double m_time = 0;
    std::shared_ptr<const PersonMask> m_mask;
    std::uint64_t m_serial = 0;
};

// Gives `layer` the person mask of its picture when its camera removes the background.
void attachPersonMask(BubbleLayer& layer, bool backgroundRemoval, PersonMaskTrack& track, double t);

} // namespace kelvara

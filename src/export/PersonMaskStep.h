#pragma once

// The person mask of each webcam, frame after frame: the segmentation model run once per camera
// frame (an output frame that repeats the camera's frame reuses its mask), held steady over time
// so that what the model is unsure of does not flicker (`steadyMask`), and fitted to the picture's edges once (the matte the drawing applies).
// Runs wherever frames are built (the export's reading thread, the preview's worker), never on the
// main thread. The camera frame that comes next can be handed in ahead, so that its mask and matte
// are made on a worker while the frames before it are built.

#include "platform/segmentation/PersonSegmentation.h"
#include "render/FrameDescription.h"
#include "render/PersonCutout.h"

#include <QImage>
#include <QThreadPool>

#include <cstdint>

#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

// One camera frame's person mask held steady against the frame before, and what the next frame
// needs of it.
struct SteadyMask {
    std::shared_ptr<const PersonMask> mask;
    std::vector<float> blended;      // each cell's blend of the model's values, before the hold
    std::vector<float> brightness;   // the frame's brightness on the mask's grid
};

// How the model's raw mask of `frame` becomes the mask drawn. Where the model is unsure, its value
// wanders from frame to frame; the cell's alpha must not. So each cell is blended with the cell of
// the frame before it that shows the same place (the camera's pan found by matching the frames'
// brightness): little of the new value where nothing moved, all of it where the picture changed
// under the cell, so a moving person is never held back. And a cell's value then stays where it
// was while the blend stays within a band around it (hysteresis), moving only by as much as the
// blend leaves the band; where the picture moved there is no band. `previous`: the frame just
// before, none after a seek or a cut (the raw mask is then taken as it is).
SteadyMask steadyMask(PersonMask raw, const QImage& frame, const SteadyMask* previous);

namespace steadying {
// The weight of the new value where nothing moved: with the model unsure, and with it sure.
inline constexpr float stillUnsure = 0.25f;
inline constexpr float stillSure = 0.4f;
// Brightness changes (0 to 1, over a cell and its neighbours) between which a cell counts as
// moving: the new value takes over entirely, and the band goes, above the second.
inline constexpr float movingFrom = 0.02f;
inline constexpr float movingFully = 0.08f;
// How far the blend may wander either side of a still cell's value before the value follows.
inline constexpr float hysteresis = 0.1f;
// The farthest pan between two frames that is followed, in mask cells.
inline constexpr int longestPan = 16;
} // namespace steadying

class PersonMaskTrack {
public:
    // Frames further apart than this in source time (a seek, a cut) start afresh.
    static constexpr double kContinuity = 0.25;

    // The mask for camera frame `frame` shown at source time `t`: held steady against the previous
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
        std::shared_ptr<const SteadyMask> steady;
        std::shared_ptr<const PersonMatte> matte;
    };
    // A frame's mask from its model output: held steady against `previous` when given.
    static Made finish(PersonMask raw, const std::shared_ptr<const SteadyMask>& previous, const QImage& frame);
    bool ensureSegmenter(SegmentationModel model);
    void waitForAhead();

    std::optional<PersonSegmenter> m_segmenter;
    SegmentationModel m_model = SegmentationModel::square;
    bool m_unavailable = false;
    qint64 m_frameKey = 0;
    double m_time = 0;
    std::shared_ptr<const SteadyMask> m_steady;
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
        std::shared_ptr<const SteadyMask> previous;
        std::future<std::pair<PersonMask, Made>> result; // the raw mask, and the blended one made
    };
    std::unique_ptr<Ahead> m_ahead;
};

// Gives `layer` the person mask and matte of its picture when its camera removes the background,
// and starts the camera's next frame, when it is known.
void attachPersonMask(BubbleLayer& layer, bool backgroundRemoval, PersonMaskTrack& track, double t,
                      const QImage& upcoming = {});

} // namespace kelvara

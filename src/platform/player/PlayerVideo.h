#pragma once

// Internal to the player: its pictures. A decode thread reads the video segments of the plan in
// composition order and converts each frame to the sink's size; a presenter thread makes each
// frame the current one when the player's clock reaches its time. A few frames are queued ahead,
// and the frames decoded lately are kept around the playhead for seeks among them. Frames stamped
// inside a cut are passed over as they are decoded, and the frames around a cut are given the
// times they show at. While the queue is full, the far side of the next cut ahead is decoded by a
// reader of its own, which takes over when playing reaches the cut: crossing it costs no seek.

#include "platform/media/VideoFrameReader.h"
#include "platform/player/KeyFramePictures.h"
#include "platform/player/Player.h"
#include "platform/player/PlayerPlan.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kelvara {

class PlayerClock;

class PlayerVideo {
public:
    struct Seek {
        std::uint64_t generation = 0;
        double time = 0;
        double toleranceBefore = 0;
        double toleranceAfter = 0;
    };
    // Called on the decode thread once the frame a seek lands on is known, with its time.
    using Landed = std::function<void(std::uint64_t generation, double time)>;
    // Called on the presenter thread after a new frame went on show (after `Landed` for a seek's).
    using Shown = std::function<void()>;

    PlayerVideo(PlayerClock& clock, Landed landed, Shown shown, QSize outputSize, int decoderThreads, std::int64_t keyFramePictureBytes);
    ~PlayerVideo();

    // Runs `load` on the decode thread, then decodes what it returns; `load` reports the result.
    void start(std::function<const PlayerPlan*()> load);
    // Asks the threads to stop and returns at once; `shutdown` also joins them.
    void requestStop();
    void shutdown();

    void seek(const Seek& request);
    void setOutputSize(QSize size);
    // The frames of the last seek taken up are of the size asked for now.
    bool sizedAsAsked() const;
    // Applies to the frames decoded from now on.
    void setCuts(FrameCuts cuts);
    // The clock moved or changed its pace.
    void wake();
    // The same from the sound's thread, which waits for no one.
    void nudge();

    std::optional<PlayerFrame> currentFrame() const;
    PlayerFrameStatistics statistics() const;

private:
    struct Queued {
        PlayerFrame frame;
        std::uint64_t generation = 0;
        std::optional<double> landedAt;   // set on the frame a seek lands on
    };
    struct Kept {
        PlayerFrame frame;
        double stamped = 0;   // where the frame lies on the composition's clock; `frame.time` is
                              // earlier when it stands in for frames a cut leaves out
    };

    void decode(std::stop_token stop, const std::function<const PlayerPlan*()>& load);
    void present(std::stop_token stop);
    std::optional<Queued> land(const Seek& request);
    std::optional<VideoFrame> landExactly(double time, int index, VideoFrameReader& reader, bool continuing, double decodedUpTo);
    // A later seek came (or the threads stop): the frame being decoded is no longer wanted.
    bool superseded() const;
    // True when `frame` went on its way to the screen (not when the frame on show stands in).
    bool showNearby(const PlayerFrame& frame);
    void showCurrentNearby();
    // The stored key frame picture nearest `time` in the segment `index`, at the frames' size.
    std::optional<PlayerFrame> storedNearest(double time, int index, const VideoFrameReader& reader) const;
    void keep(const PlayerFrame& frame, double stamped);
    const Kept* keptAt(double time) const;
    const Kept* keptNearest(double time, double from, double to) const;
    // Cut-fitting of frames; see `FrameCuts`.
    void fitToCuts(PlayerFrame& frame, std::optional<double> previous) const;
    bool acrossCut(double stamped, double time) const;
    bool passCut(const FrameCuts::Range& cut, const PlayerFrame& frame, VideoFrameReader& reader, const PlanSegment& segment);
    std::optional<PlayerFrame> readOutsideCuts(VideoFrameReader& reader, const PlanSegment& segment, std::optional<VideoFrame> first);
    void clearKept();
    std::optional<PlayerFrame> next();
    // The next cut ahead of the decoding whose far side is worth decoding now, in the segment
    // being decoded; none when there is none, or it is decoded (or was tried) already.
    std::optional<FrameCuts::Range> farSideWanted() const;
    void prepareFarSide(const FrameCuts::Range& cut);
    void forgetFarSide();
    Result<std::unique_ptr<VideoFrameReader>> openReader(const PlanSegment& segment) const;
    VideoFrameReader* readerFor(const PlanSegment& segment);
    PlayerFrame blackFrame(double time, double until) const;
    PlayerFrame toFrame(VideoFrame&& frame, const PlanSegment& segment, VideoFrameReader& reader) const;
    static void showFrom(PlayerFrame& frame, double time);
    QSize readerSize(const VideoFrameReader& reader) const;

    PlayerClock& m_clock;
    Landed m_landed;
    Shown m_shown;
    int m_decoderThreads = 0;
    KeyFramePictures m_pictures;

    // Decode thread only (readers are added under the lock).
    const PlayerPlan* m_plan = nullptr;
    std::map<std::pair<QString, int>, std::unique_ptr<VideoFrameReader>> m_readers;
    int m_segment = -1;          // the segment the decoding is placed in
    double m_position = 0;       // composition time decoded up to
    std::optional<VideoFrame> m_carried;   // read past a segment's end, belongs to the next
    std::optional<double> m_passOver;      // frames up to this time are on show already
    std::optional<double> m_lastStamped;   // the time of the frame handed out last, when known
    FrameCuts m_decodeCuts;
    QSize m_decodeSize;
    // The far side of a cut ahead: the first frame after it, and a reader standing after that frame.
    struct FarSide {
        int segment = -1;
        FrameCuts::Range cut;
        std::unique_ptr<VideoFrameReader> reader;   // set and reset under the lock
        std::optional<PlayerFrame> frame;
        double stamped = 0;
    };
    FarSide m_far;
    std::uint64_t m_decoding = 0;   // generation of the request being worked on
    double m_target = 0;            // its time: kept frames far from it go first
    std::map<double, Kept> m_kept;   // by the time each shows from
    std::int64_t m_keptBytes = 0;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    QSize m_outputSize;
    FrameCuts m_cuts;            // the latest asked for
    Seek m_seek;                 // the latest request
    std::uint64_t m_presenting = 0;   // generation of the frames the presenter shows
    std::deque<Queued> m_queue;
    bool m_atEnd = false;
    std::optional<PlayerFrame> m_current;
    PlayerFrameStatistics m_statistics;
    std::uint64_t m_serial = 0;
    std::atomic<std::uint64_t> m_wakes{0};
    bool m_stopping = false;
    std::jthread m_decoder;
    std::jthread m_presenter;
};

} // namespace kelvara

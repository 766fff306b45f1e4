#include "platform/player/PlayerVideo.h"

#include "platform/player/PlayerClock.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// Frames decoded ahead of the one shown.
constexpr std::size_t kQueueFrames = 4;
// How far ahead of the decoding a cut's far side is decoded.
constexpr double kFarSideAhead = 3.0;
// A frame may be shown this early, so that waking up a little late never costs a frame.
constexpr double kEarly = 0.0005;
constexpr double kSame = 1e-6;
constexpr auto kLongestWait = std::chrono::milliseconds(50);
constexpr auto kStartingWait = std::chrono::milliseconds(2);
// How far from a seek's time a kept frame may be to stand in for it while its own is decoded.
constexpr double kNearbySeconds = 1.0;
// A seek this little ahead of where decoding stands is reached at once: nothing stands in for it.
constexpr double kQuickReachSeconds = 0.1;
// Decoding threads when none are asked for. Each frame thread holds a frame back, so an exact
// seek decodes that many frames past its own before it shows: a few threads reach a seek's frame
// sooner than one per core, and leave cores to the preview's drawing.
constexpr unsigned kDefaultDecoderThreads = 4;

} // namespace

PlayerVideo::PlayerVideo(PlayerClock& clock, Landed landed, Shown shown, QSize outputSize, int decoderThreads,
                         std::int64_t keyFramePictureBytes)
    : m_clock(clock), m_landed(std::move(landed)), m_shown(std::move(shown)), m_decoderThreads(decoderThreads),
      m_pictures(keyFramePictureBytes), m_outputSize(outputSize)
{
}

PlayerVideo::~PlayerVideo()
{
    shutdown();
}

void PlayerVideo::start(std::function<const PlayerPlan*()> load)
{
    m_decoder = std::jthread([this, load = std::move(load)](std::stop_token stop) { decode(std::move(stop), load); });
    m_presenter = std::jthread([this](std::stop_token stop) { present(std::move(stop)); });
}

void PlayerVideo::shutdown()
{
    requestStop();
    if (m_decoder.joinable())
        m_decoder.join();
    if (m_presenter.joinable())
        m_presenter.join();
    m_pictures.stop();
}

void PlayerVideo::requestStop()
{
    m_decoder.request_stop();
    m_presenter.request_stop();
    m_pictures.requestStop();
    {
        // A long seek in progress stops at its next frame instead of running to its end.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto& [key, reader] : m_readers)
            reader->cancel();
        if (m_far.reader)
            m_far.reader->cancel();
        m_wake.notify_all();
    }
}

void PlayerVideo::seek(const Seek& request)
{
    std::lock_guard lock(m_mutex);
    // A frame standing in for the seek before is no nearer to this one than any other.
    if (m_current)
        m_current->nearby = false;
    m_seek = request;
    m_queue.clear();
    m_presenting = request.generation;
    m_atEnd = false;
    m_wake.notify_all();
}

void PlayerVideo::setOutputSize(QSize size)
{
    std::lock_guard lock(m_mutex);
    m_outputSize = size;
}

bool PlayerVideo::sizedAsAsked() const
{
    std::lock_guard lock(m_mutex);
    if (m_decodeSize == m_outputSize)
        return true;
    // Frames of the stored size, asked for by that size where none was asked before.
    if (!m_current || m_outputSize.isEmpty())
        return false;
    const bool turned = m_current->rotationDegrees == 90 || m_current->rotationDegrees == 270;
    return m_current->image.size() == (turned ? m_outputSize.transposed() : m_outputSize);
}

void PlayerVideo::setCuts(FrameCuts cuts)
{
    std::lock_guard lock(m_mutex);
    m_cuts = std::move(cuts);
}

void PlayerVideo::wake()
{
    std::lock_guard lock(m_mutex);
    ++m_wakes;
    m_wake.notify_all();
}

void PlayerVideo::nudge()
{
    // Under the lock when it is free, so the presenter cannot miss it between its look and its
    // wait; otherwise its wait is short anyway.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    ++m_wakes;
    m_wake.notify_all();
}

std::optional<PlayerFrame> PlayerVideo::currentFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

PlayerFrameStatistics PlayerVideo::statistics() const
{
    PlayerFrameStatistics statistics;
    {
        std::lock_guard lock(m_mutex);
        statistics = m_statistics;
    }
    const KeyFramePictures::Statistics pictures = m_pictures.statistics();
    statistics.keyFramePictures = pictures.pictures;
    statistics.keyFramePictureBytes = pictures.bytes;
    statistics.keyFramePicturesDone = pictures.complete;
    return statistics;
}

QSize PlayerVideo::readerSize(const VideoFrameReader& reader) const
{
    if (m_decodeSize.isEmpty())
        return {};
    const int rotation = reader.rotationDegrees();
    return (rotation == 90 || rotation == 270) ? m_decodeSize.transposed() : m_decodeSize;
}

Result<std::unique_ptr<VideoFrameReader>> PlayerVideo::openReader(const PlanSegment& segment) const
{
    VideoReaderOptions options;
    options.videoTrack = segment.trackIndex;
    options.threadCount = m_decoderThreads > 0 ? m_decoderThreads
                                               : int(std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultDecoderThreads));
    auto opened = VideoFrameReader::open(segment.path, options);
    if (opened)
        (*opened)->setOutputSize(readerSize(**opened));
    return opened;
}

VideoFrameReader* PlayerVideo::readerFor(const PlanSegment& segment)
{
    // Only this thread adds readers; it adds them under the lock so that shutting down can
    // cancel them.
    const std::pair key{segment.path, segment.trackIndex};
    auto found = m_readers.find(key);
    if (found == m_readers.end()) {
        auto opened = openReader(segment);
        if (!opened)
            return nullptr;
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            (*opened)->cancel();
        found = m_readers.emplace(key, std::move(*opened)).first;
    }
    if (found->second->status() == ReaderStatus::failed)
        return nullptr;
    return found->second.get();
}

PlayerFrame PlayerVideo::blackFrame(double time, double until) const
{
    QSize size = m_decodeSize;
    if (size.isEmpty())
        size = m_plan->naturalSize;
    if (size.isEmpty())
        size = QSize(16, 16);
    PlayerFrame frame;
    frame.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    frame.image.fill(Qt::black);
    frame.time = time;
    frame.duration = std::max(0.0, until - time);
    return frame;
}

// The frame a seek lands on shows from the seek's time, and lasts to its own end.
void PlayerVideo::showFrom(PlayerFrame& frame, double time)
{
    const double end = frame.time + frame.duration;
    frame.time = std::min(frame.time, time);
    frame.duration = end - frame.time;
}

PlayerFrame PlayerVideo::toFrame(VideoFrame&& source, const PlanSegment& segment, VideoFrameReader& reader) const
{
    PlayerFrame frame;
    frame.time = std::max(segment.at, segment.compositionTime(source.time));
    const double ends = segment.compositionTime(source.time + source.duration);
    frame.duration = std::max(0.0, std::min(ends, segment.end) - frame.time);
    frame.image = std::move(source.image);
    frame.rotationDegrees = reader.rotationDegrees();
    return frame;
}

bool PlayerVideo::superseded() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping || m_seek.generation != m_decoding;
}

void PlayerVideo::showCurrentNearby()
{
    std::optional<PlayerFrame> current;
    {
        std::lock_guard lock(m_mutex);
        current = m_current;
    }
    // Not one on show from before a cut was made over it, nor one across a cut from the time.
    if (current && !m_decodeCuts.cutAt(current->time) && !acrossCut(current->time, m_target))
        showNearby(*current);
}

std::optional<PlayerFrame> PlayerVideo::storedNearest(double time, int index, const VideoFrameReader& reader) const
{
    const PlanSegment& segment = m_plan->video[size_t(index)];
    const QSize size = m_decodeSize.isEmpty() ? reader.naturalSize() : readerSize(reader);
    auto picture = m_pictures.nearest({segment.path, segment.trackIndex}, segment.sourceTime(time), segment.sourceStart,
                                      segment.sourceTime(segment.end) - kSame, size);
    if (!picture)
        return std::nullopt;
    PlayerFrame frame;
    frame.image = std::move(picture->image);
    frame.time = std::max(segment.at, segment.compositionTime(picture->time));
    frame.duration = std::max(0.0, std::min(segment.compositionTime(picture->time + picture->duration), segment.end) - frame.time);
    frame.rotationDegrees = picture->rotationDegrees;
    return frame;
}

bool PlayerVideo::showNearby(const PlayerFrame& frame)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_seek.generation != m_decoding)
            return false;
        // The newest frame on its way to the screen, or on show.
        const PlayerFrame* latest = !m_queue.empty() ? &m_queue.back().frame : (m_current ? &*m_current : nullptr);
        const bool latestNearer = latest
                                  && ((latest->time <= m_target + kSame && m_target < latest->time + latest->duration - kSame)
                                      || std::abs(latest->time - m_target) <= std::abs(frame.time - m_target));
        if (latestNearer && latest->nearby)
            return false;
        if (!latestNearer) {
            Queued queued;
            queued.frame = frame;
            queued.frame.nearby = true;
            queued.generation = m_decoding;
            m_queue.push_back(std::move(queued));
            ++m_statistics.nearby;
            m_wake.notify_all();
            return true;
        }
        if (!m_queue.empty())
            return false;
        // The frame on show is as near (a redo at another size, a step back in a drag): it stands
        // in as it is, without being drawn again.
        m_current->nearby = true;
        ++m_statistics.nearby;
    }
    m_shown();
    return false;
}

void PlayerVideo::keep(const PlayerFrame& frame, double stamped)
{
    if (frame.image.isNull())
        return;
    auto [at, added] = m_kept.insert_or_assign(frame.time, Kept{frame, stamped});
    (void)added;
    m_keptBytes = 0;
    for (const auto& [time, kept] : m_kept)
        m_keptBytes += kept.frame.image.sizeInBytes();
    // Over the bound, the frames farthest from the playhead go; the newest stays.
    while (m_keptBytes > Player::keptFrameBytes && m_kept.size() > 1) {
        auto first = m_kept.begin();
        auto last = std::prev(m_kept.end());
        auto victim = std::abs(first->first - m_target) >= std::abs(last->first - m_target) ? first : last;
        if (victim == at)
            victim = victim == first ? last : first;
        m_keptBytes -= victim->second.frame.image.sizeInBytes();
        m_kept.erase(victim);
    }
    std::lock_guard lock(m_mutex);
    m_statistics.keptFrames = std::int64_t(m_kept.size());
    m_statistics.keptBytes = m_keptBytes;
}

void PlayerVideo::clearKept()
{
    m_kept.clear();
    m_keptBytes = 0;
    m_statistics.keptFrames = 0;
    m_statistics.keptBytes = 0;
}

const PlayerVideo::Kept* PlayerVideo::keptAt(double time) const
{
    auto found = m_kept.upper_bound(time + kSame);
    if (found == m_kept.begin())
        return nullptr;
    --found;
    return time < found->first + found->second.frame.duration - kSame ? &found->second : nullptr;
}

// Never one from the far side of a cut: it shows nothing of `time`.
const PlayerVideo::Kept* PlayerVideo::keptNearest(double time, double from, double to) const
{
    const Kept* best = nullptr;
    for (auto it = m_kept.lower_bound(from - kSame); it != m_kept.end() && it->first <= to + kSame; ++it)
        if ((!best || std::abs(it->first - time) < std::abs(best->frame.time - time)) && !acrossCut(it->second.stamped, time))
            best = &it->second;
    return best;
}

// A frame ends where a cut begins. After frames a cut leaves out (or that were never recorded),
// the first frame after the cut shows from the cut's start, when the frame before it is known
// (`previous`, its time).
void PlayerVideo::fitToCuts(PlayerFrame& frame, std::optional<double> previous) const
{
    const double end = std::min(frame.time + frame.duration, m_decodeCuts.nextStart(frame.time));
    if (previous)
        frame.time = std::min(frame.time, m_decodeCuts.nextStart(*previous));
    frame.duration = std::max(0.0, end - frame.time);
}

// A cut begins between a frame and a time, on either side: the frame shows nothing of that time.
bool PlayerVideo::acrossCut(double stamped, double time) const
{
    return m_decodeCuts.cutBetween(std::min(stamped, time), std::max(stamped, time));
}

// `frame` lies inside `cut`: the reader moves on to the cut's end, unless the frame reaches it
// already. False when nothing of the segment follows the cut, or the reader cannot move.
bool PlayerVideo::passCut(const FrameCuts::Range& cut, const PlayerFrame& frame, VideoFrameReader& reader, const PlanSegment& segment)
{
    if (cut.second >= segment.end - kSame)
        return false;
    if (frame.time + frame.duration >= cut.second - kSame)
        return true;
    const double source = segment.sourceTime(cut.second);
    return reader.moveStartForward(source) || bool(reader.seek(source));
}

// The first frame from the reader (`first` before it, when given) not stamped inside a cut, within
// the segment; none when the segment has no more, or a later seek took over.
std::optional<PlayerFrame> PlayerVideo::readOutsideCuts(VideoFrameReader& reader, const PlanSegment& segment,
                                                        std::optional<VideoFrame> first)
{
    std::optional<VideoFrame> read = std::move(first);
    std::optional<double> passed;   // a frame the reader may give once more after moving
    for (;;) {
        if (!read)
            read = reader.nextFrame([this] { return superseded(); });
        if (!read || segment.compositionTime(read->time) >= segment.end - kSame)
            return std::nullopt;
        PlayerFrame frame = toFrame(std::move(*read), segment, reader);
        read.reset();
        if (passed && frame.time <= *passed + kSame)
            continue;
        const auto cut = m_decodeCuts.cutAt(frame.time);
        if (!cut)
            return frame;
        passed = frame.time;
        if (!passCut(*cut, frame, reader, segment))
            return std::nullopt;
    }
}

// The frame shown at `time` in the segment `index`, decoded from where the reader stands when the
// time lies ahead of it, else from the key frame before; the nearest frame at hand goes on show
// meanwhile, unless decoding on reaches the time in a few frames. None when a later seek took over
// (the reader then stays where it got to).
std::optional<VideoFrame> PlayerVideo::landExactly(double time, int index, VideoFrameReader& reader, bool continuing,
                                                   double decodedUpTo)
{
    const PlanSegment& segment = m_plan->video[size_t(index)];
    const auto interrupt = [this] { return superseded(); };
    const double source = segment.sourceTime(time);
    std::optional<double> nearTime;
    // A frame kept near the time, else the picture of the stored key frame nearest it.
    const auto showKept = [&] {
        if (const Kept* near = keptNearest(time, time - kNearbySeconds, time + kNearbySeconds)) {
            nearTime = near->frame.time;
            showNearby(near->frame);
        } else if (auto stored = storedNearest(time, index, reader);
                   stored && !m_decodeCuts.cutAt(stored->time) && !acrossCut(stored->time, time)) {
            nearTime = stored->time;
            if (showNearby(*stored)) {
                std::lock_guard lock(m_mutex);
                ++m_statistics.storedNearby;
            }
        }
    };
    if (continuing && reader.moveStartForward(source)) {
        m_segment = index;
        if (time - decodedUpTo > kQuickReachSeconds) {
            showKept();
            // None kept near: the frame on show, within the key frame's reach like the one ahead.
            if (!nearTime)
                showCurrentNearby();
        }
        return reader.nextFrame(interrupt);
    }
    showKept();
    if (!reader.seek(source, std::nullopt, SeekLanding::keyFrame))
        return std::nullopt;
    m_segment = index;
    auto key = reader.nextFrame(interrupt);
    if (!key)
        return std::nullopt;
    PlayerFrame keyFrame = toFrame(VideoFrame(*key), segment, reader);
    const bool covers = keyFrame.time + keyFrame.duration > time + kSame;
    // A key frame inside a cut is neither kept nor shown, nor one across a cut from the time.
    const bool near = !m_decodeCuts.cutAt(keyFrame.time) && !acrossCut(keyFrame.time, time);
    if (!m_decodeCuts.cutAt(keyFrame.time)) {
        fitToCuts(keyFrame, std::nullopt);
        keep(keyFrame, keyFrame.time);
    }
    if (covers)
        return key;
    if (!reader.moveStartForward(source))
        return std::nullopt;
    if (near && (!nearTime || std::abs(keyFrame.time - time) < std::abs(*nearTime - time)))
        showNearby(keyFrame);
    return reader.nextFrame(interrupt);
}

std::optional<PlayerVideo::Queued> PlayerVideo::land(const Seek& request)
{
    const PlayerPlan& plan = *m_plan;
    const double time = std::clamp(request.time, 0.0, plan.duration);
    const double before = std::max(0.0, request.toleranceBefore);
    const double after = std::max(0.0, request.toleranceAfter);
    // The segment whose reader stands where decoding left it, for a seek ahead of that place.
    const int continuing = m_carried ? -1 : m_segment;
    const double decodedUpTo = m_position;
    m_passOver.reset();
    m_lastStamped.reset();
    m_carried.reset();
    m_segment = -1;
    m_position = time;
    if (plan.video.empty())
        return std::nullopt;

    Queued landing;
    landing.generation = request.generation;
    landing.landedAt = time;
    const int index = PlayerPlan::segmentAt(plan.video, time, plan.duration);
    if (index < 0) {
        const double until = PlayerPlan::nextStart(plan.video, time, plan.duration);
        landing.frame = blackFrame(time, until);
        m_position = until;
        return landing;
    }
    const PlanSegment& segment = plan.video[size_t(index)];
    VideoFrameReader* reader = segment.offline ? nullptr : readerFor(segment);
    if (!reader) {
        landing.frame = blackFrame(time, segment.end);
        m_position = segment.end;
        return landing;
    }

    const bool exact = (before <= 0 && after <= 0) || time >= plan.duration;
    m_target = time;
    // A frame kept from earlier decoding: no decoding at all. The reader is placed anew for the
    // frames after it.
    const Kept* kept = exact ? keptAt(time) : keptNearest(time, std::max(segment.at, time - before), time + after);
    if (kept) {
        landing.frame = kept->frame;
        landing.landedAt = exact ? time : std::max(kept->frame.time, segment.at);
        showFrom(landing.frame, *landing.landedAt);
        // Decoding goes on after it: from where the reader stands when that lies ahead, else from
        // the kept frame's place, which comes once more and is passed over.
        m_position = kept->stamped;
        m_passOver = kept->stamped;
        m_lastStamped = kept->stamped;
        if (continuing == index && reader->moveStartForward(segment.sourceTime(m_position)))
            m_segment = index;
        std::lock_guard lock(m_mutex);
        ++m_statistics.reused;
        return landing;
    }
    std::optional<VideoFrame> found;
    // A tolerant seek lands on its frame's time when that lies in its window.
    bool windowed = !exact;
    if (exact) {
        found = landExactly(time, index, *reader, continuing == index, decodedUpTo);
        if (!found && reader->wasInterrupted())
            return std::nullopt;
    } else {
        // The key frame at or before the far end of the window is the cheapest frame to reach;
        // when it lies before the window, decode on to the first frame inside it.
        const double reach = std::min(time + after, segment.end);
        if (reader->seek(segment.sourceTime(reach), std::nullopt, SeekLanding::keyFrame))
            found = reader->nextFrame();
        const double from = std::max(segment.at, time - before);
        while (found && segment.compositionTime(found->time) < from - kSame) {
            auto following = reader->nextFrame();
            if (!following)
                break;
            if (segment.compositionTime(following->time) > time + after + kSame) {
                // No frame inside a window narrower than a frame: the one shown at the time.
                m_carried = std::move(following);
                break;
            }
            found = std::move(following);
        }
    }
    if (!found) {
        m_carried.reset();
        if (reader->seek(segment.sourceTime(time)))
            found = reader->nextFrame([this] { return superseded(); });
        windowed = false;
        if (!found && reader->wasInterrupted()) {
            m_segment = -1;
            return std::nullopt;
        }
    }
    if (!found) {
        landing.frame = blackFrame(time, segment.end);
        m_position = segment.end;
        return landing;
    }
    PlayerFrame frame = toFrame(std::move(*found), segment, *reader);
    if (m_decodeCuts.cutAt(frame.time) || m_decodeCuts.cutBetween(frame.time, time)) {
        // The frame at the time lies inside a cut, or before one that begins before the time: the
        // first frame after the cut stands in. With none, one from inside the cut never shows.
        auto after = readOutsideCuts(*reader, segment, std::exchange(m_carried, std::nullopt));
        if (!after && reader->wasInterrupted()) {
            m_segment = -1;
            return std::nullopt;
        }
        if (after)
            frame = std::move(*after);
        else if (m_decodeCuts.cutAt(frame.time)) {
            landing.frame = blackFrame(time, segment.end);
            m_position = segment.end;
            return landing;
        }
    }
    const double stamped = frame.time;
    const bool inWindow = stamped >= std::max(segment.at, time - before) - kSame && stamped <= time + after + kSame;
    landing.landedAt = windowed && inWindow ? std::max(stamped, segment.at) : time;
    fitToCuts(frame, std::nullopt);
    keep(frame, stamped);
    landing.frame = std::move(frame);
    showFrom(landing.frame, *landing.landedAt);
    m_segment = index;
    m_position = landing.frame.time;
    m_lastStamped = stamped;
    return landing;
}

std::optional<PlayerFrame> PlayerVideo::next()
{
    const PlayerPlan& plan = *m_plan;
    for (int guard = 0; guard < 1000; ++guard) {
        if (m_position >= plan.duration - kSame)
            return std::nullopt;
        int index = m_segment;
        if (index < 0 || !(plan.video[size_t(index)].at <= m_position + kSame && m_position < plan.video[size_t(index)].end - kSame))
            index = PlayerPlan::segmentAt(plan.video, m_position, plan.duration);
        if (index < 0) {
            const double until = PlayerPlan::nextStart(plan.video, m_position, plan.duration);
            auto frame = blackFrame(m_position, until);
            m_position = until;
            m_segment = -1;
            m_lastStamped.reset();
            return frame;
        }
        const PlanSegment& segment = plan.video[size_t(index)];
        VideoFrameReader* reader = segment.offline ? nullptr : readerFor(segment);
        if (!reader) {
            auto frame = blackFrame(m_position, segment.end);
            m_position = segment.end;
            m_segment = -1;
            m_lastStamped.reset();
            return frame;
        }
        if (m_segment != index) {
            m_carried.reset();
            m_segment = index;
            if (!reader->seek(segment.sourceTime(m_position))) {
                m_position = segment.end;
                m_segment = -1;
                continue;
            }
        }
        std::optional<VideoFrame> frame = m_carried ? std::move(m_carried) : reader->nextFrame([this] { return superseded(); });
        m_carried.reset();
        if (!frame && reader->wasInterrupted()) {
            // A seek came while going to the place: it starts afresh.
            m_segment = -1;
            return std::nullopt;
        }
        if (!frame) {
            // The file ends before the segment does: its last frame stays.
            m_position = segment.end;
            m_segment = -1;
            continue;
        }
        const double sourceEnd = segment.sourceTime(segment.end);
        if (frame->time >= sourceEnd - kSame) {
            m_position = segment.end;
            m_segment = -1;
            // A next segment that goes on where this one stops in the same file reads on.
            const int following = PlayerPlan::segmentAt(plan.video, segment.end, plan.duration);
            if (following >= 0 && following != index) {
                const PlanSegment& nextSegment = plan.video[size_t(following)];
                if (!nextSegment.offline && nextSegment.path == segment.path && nextSegment.trackIndex == segment.trackIndex
                    && std::abs(nextSegment.at - segment.end) < kSame && std::abs(nextSegment.sourceStart - sourceEnd) < kSame) {
                    m_segment = following;
                    m_carried = std::move(frame);
                }
            }
            continue;
        }
        PlayerFrame result = toFrame(std::move(*frame), segment, *reader);
        const double stamped = result.time;
        if (m_passOver && stamped <= *m_passOver + kSame)
            continue;
        m_passOver.reset();
        if (const auto cut = m_decodeCuts.cutAt(stamped)) {
            if (m_far.frame && m_far.segment == index && m_far.cut == *cut) {
                // The far side is decoded already: its reader takes over where the frame after the
                // cut was read.
                std::unique_ptr<VideoFrameReader> replaced;
                {
                    std::lock_guard lock(m_mutex);
                    replaced = std::exchange(m_readers[{segment.path, segment.trackIndex}], std::move(m_far.reader));
                    ++m_statistics.farSidesTaken;
                }
                result = std::move(*m_far.frame);
                const double far = m_far.stamped;
                forgetFarSide();
                replaced.reset();
                m_passOver.reset();
                m_carried.reset();
                m_position = std::max(m_position, far);
                fitToCuts(result, m_lastStamped);
                m_lastStamped = far;
                keep(result, far);
                return result;
            }
            // Never shown; decoding goes on from the cut's end (a frame coming once more is passed
            // over), or in the next segment.
            m_passOver = stamped;
            if (!passCut(*cut, result, *reader, segment)) {
                m_position = segment.end;
                m_segment = -1;
            }
            continue;
        }
        m_position = std::max(m_position, stamped);
        fitToCuts(result, m_lastStamped);
        m_lastStamped = stamped;
        keep(result, stamped);
        return result;
    }
    return std::nullopt;
}

std::optional<FrameCuts::Range> PlayerVideo::farSideWanted() const
{
    if (!m_plan || m_segment < 0 || m_carried)
        return std::nullopt;
    const PlanSegment& segment = m_plan->video[size_t(m_segment)];
    const double start = m_decodeCuts.nextStart(m_position);
    if (!(start - m_position <= kFarSideAhead) || start >= segment.end - kSame)
        return std::nullopt;
    const auto cut = m_decodeCuts.cutAt(start);
    // A cut that ends the segment has no far side in it.
    if (!cut || cut->second >= segment.end - kSame || segment.offline)
        return std::nullopt;
    if (m_far.segment == m_segment && m_far.cut == *cut)
        return std::nullopt;
    return cut;
}

void PlayerVideo::prepareFarSide(const FrameCuts::Range& cut)
{
    forgetFarSide();
    m_far.segment = m_segment;
    m_far.cut = cut;   // tried, whatever comes of it
    const PlanSegment& segment = m_plan->video[size_t(m_segment)];
    auto opened = openReader(segment);
    if (!opened)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            (*opened)->cancel();
        m_far.reader = std::move(*opened);
    }
    VideoFrameReader& reader = *m_far.reader;
    if (!reader.seek(segment.sourceTime(cut.second)))
        return;
    auto frame = readOutsideCuts(reader, segment, std::nullopt);
    if (!frame)
        return;
    m_far.stamped = frame->time;
    m_far.frame = std::move(frame);
    std::lock_guard lock(m_mutex);
    ++m_statistics.farSidesReady;
}

void PlayerVideo::forgetFarSide()
{
    std::unique_ptr<VideoFrameReader> reader;
    {
        std::lock_guard lock(m_mutex);
        reader = std::move(m_far.reader);
    }
    m_far = FarSide{};
}

void PlayerVideo::decode(std::stop_token stop, const std::function<const PlayerPlan*()>& load)
{
    m_plan = load();
    if (!m_plan)
        return;
    std::vector<KeyFramePictures::Source> sources;
    for (const PlanSegment& segment : m_plan->video)
        if (!segment.offline && std::ranges::find(sources, KeyFramePictures::Source{segment.path, segment.trackIndex}) == sources.end())
            sources.push_back({segment.path, segment.trackIndex});
    m_pictures.start(std::move(sources));
    std::uint64_t handled = 0;
    for (;;) {
        Seek request;
        bool seeking = false;
        {
            std::unique_lock lock(m_mutex);
            const auto ready = [&] {
                return m_seek.generation != handled || (handled != 0 && !m_atEnd && m_queue.size() < kQueueFrames);
            };
            if (!ready() && !stop.stop_requested() && m_cuts == m_decodeCuts) {
                // Nothing to do until the queue has room: the far side of the next cut, meanwhile.
                if (const auto cut = farSideWanted()) {
                    m_decoding = handled;
                    lock.unlock();
                    prepareFarSide(*cut);
                    continue;
                }
            }
            m_wake.wait(lock, stop, ready);
            if (stop.stop_requested())
                return;
            seeking = m_seek.generation != handled;
            request = m_seek;
            m_decoding = request.generation;
            bool farSideStale = seeking;
            if (m_cuts != m_decodeCuts) {
                // The frames kept were fitted to the cuts before.
                m_decodeCuts = m_cuts;
                clearKept();
                farSideStale = true;
            }
            if (seeking && m_outputSize != m_decodeSize) {
                m_decodeSize = m_outputSize;
                clearKept();
                for (auto& [key, reader] : m_readers)
                    reader->setOutputSize(readerSize(*reader));
            }
            if (farSideStale) {
                lock.unlock();
                forgetFarSide();
            }
        }
        if (seeking) {
            handled = request.generation;
            auto landing = land(request);
            std::unique_lock lock(m_mutex);
            if (m_seek.generation != handled)
                continue;
            if (!landing) {
                // Nothing new to show: the frame on show no longer stands in for a seek.
                if (m_current)
                    m_current->nearby = false;
                lock.unlock();
                m_landed(handled, std::clamp(request.time, 0.0, m_plan->duration));
                continue;
            }
            m_queue.push_back(std::move(*landing));
            m_wake.notify_all();
            continue;
        }
        auto frame = next();
        std::lock_guard lock(m_mutex);
        if (m_seek.generation != handled)
            continue;
        if (frame)
            m_queue.push_back({std::move(*frame), handled, std::nullopt});
        else
            m_atEnd = true;
        m_wake.notify_all();
    }
}

void PlayerVideo::present(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        while (!m_queue.empty() && m_queue.front().generation != m_presenting)
            m_queue.pop_front();
        if (m_queue.empty()) {
            m_wake.wait(lock, stop, [&] { return !m_queue.empty(); });
            continue;
        }
        if (m_queue.front().landedAt || m_queue.front().frame.nearby) {
            Queued landing = std::move(m_queue.front());
            m_queue.pop_front();
            landing.frame.serial = ++m_serial;
            m_current = std::move(landing.frame);
            ++m_statistics.presented;
            m_wake.notify_all();
            lock.unlock();
            if (landing.landedAt)
                m_landed(landing.generation, *landing.landedAt);
            m_shown();
            lock.lock();
            continue;
        }
        const PlayerClock::Transport transport = m_clock.transport();
        const double now = m_clock.time();
        const bool moving = transport.playing && !transport.holding;
        if (m_queue.front().frame.time <= now + kEarly) {
            while (m_queue.size() >= 2 && !m_queue[1].landedAt && m_queue[1].frame.time <= now + kEarly) {
                m_queue.pop_front();
                if (moving)
                    ++m_statistics.skipped;
            }
            Queued shown = std::move(m_queue.front());
            m_queue.pop_front();
            if (moving && now > shown.frame.time + shown.frame.duration + kEarly)
                ++m_statistics.late;
            ++m_statistics.presented;
            shown.frame.serial = ++m_serial;
            m_current = std::move(shown.frame);
            m_wake.notify_all();
            lock.unlock();
            m_shown();
            lock.lock();
            continue;
        }
        const double seconds = m_clock.secondsUntil(m_queue.front().frame.time);
        // Playing but not yet moving (the sound is on its way): look again soon.
        const auto longest = moving ? kStartingWait : kLongestWait;
        const auto wait = std::isfinite(seconds)
                              ? std::min<std::chrono::steady_clock::duration>(
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)),
                                    kLongestWait)
                              : std::chrono::steady_clock::duration(longest);
        const std::uint64_t presenting = m_presenting;
        const std::uint64_t wakes = m_wakes;
        const std::size_t queued = m_queue.size();
        m_wake.wait_for(lock, stop, wait,
                        [&] { return m_presenting != presenting || m_wakes != wakes || m_queue.size() != queued; });
    }
}

} // namespace kelvara

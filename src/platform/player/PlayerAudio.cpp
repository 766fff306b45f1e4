#include "platform/player/PlayerAudio.h"

#include "core/Numbers.h"
#include "platform/media/AudioFilterGraph.h"
#include "platform/media/AudioReader.h"
#include "platform/player/PlayerClock.h"
#include "platform/player/SharedStart.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <map>

namespace kelvara {

namespace {

constexpr std::int64_t kBlockFrames = 2048;
// What is queued ahead of the output while playing: enough to ride out a busy machine's longest
// stalls of the decode thread. Standing still, half a second is ready for the start, more than the
// sound server queues (a start fills its queue at once), and a seek (or a drag of the playhead)
// decodes no more than that.
constexpr std::int64_t kPlayingAheadFrames = 2 * mixerSampleRate;
constexpr std::int64_t kStillAheadFrames = mixerSampleRate / 2;
// Room for what is ahead and what one block usually adds to it (a slow tempo). The tempo graph's
// tail at a cut or at the end can be more; it goes in as the output makes room.
constexpr std::int64_t kRingFrames = kPlayingAheadFrames + 8 * kBlockFrames;
constexpr std::int64_t kPieceSlots = 1024;
// How long an output that does not play in real time waits for the decoder before it gives up.
constexpr auto kOfflineWait = std::chrono::seconds(5);

std::int64_t toFrames(double seconds)
{
    return std::llround(seconds * mixerSampleRate);
}

// A stretch the decode thread makes: interleaved frames from `media` on at `rate`.
struct Chunk {
    std::vector<float> samples;
    double media = 0;
    double rate = 1;
    std::int64_t frames() const { return std::int64_t(samples.size()) / mixerChannels; }
};

// Stretches of frames never played, sorted and apart: [first, second).
using FrameRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;

FrameRanges toFrameRanges(const std::vector<std::pair<double, double>>& ranges)
{
    FrameRanges frames;
    for (const auto& [start, end] : ranges) {
        // The sound stops before a cut's start and goes on from its first frame at or after its
        // end, so the time it carries never lies inside the cut.
        const auto from = std::int64_t(std::floor(start * mixerSampleRate + 1e-6));
        const auto to = std::int64_t(std::ceil(end * mixerSampleRate - 1e-6));
        if (from >= to)
            continue;
        if (!frames.empty() && from <= frames.back().second)
            frames.back().second = std::max(frames.back().second, to);
        else
            frames.emplace_back(from, to);
    }
    return frames;
}

// `frame`, or the end of the stretch it lies in.
std::int64_t pastRanges(const FrameRanges& ranges, std::int64_t frame)
{
    for (const auto& [from, to] : ranges)
        if (from <= frame && frame < to)
            return to;
    return frame;
}

// The first frame at or after `frame` that begins a stretch.
std::int64_t nextRangeStart(const FrameRanges& ranges, std::int64_t frame)
{
    for (const auto& [from, to] : ranges)
        if (from >= frame)
            return from;
    return std::numeric_limits<std::int64_t>::max();
}

// One audio track of the plan, read from a position on: its segments from their files, silence
// in its gaps and where a file is missing or ends early.
class TrackFeed {
public:
    explicit TrackFeed(const PlanAudioTrack& track) : m_gain(track.volume)
    {
        for (const auto& segment : track.segments)
            m_segments.push_back({segment, toFrames(segment.at), toFrames(segment.end)});
    }

    void seek(std::int64_t frame)
    {
        m_position = frame;
        m_placed = -1;
        m_pending.samples.clear();
        m_pendingOffset = 0;
    }

    void addTo(float* out, std::int64_t frames)
    {
        std::int64_t done = 0;
        while (done < frames) {
            const int index = segmentAt(m_position);
            if (index < 0) {
                const std::int64_t count = std::min(frames - done, nextStart(m_position) - m_position);
                m_position += count;
                done += count;
                m_placed = -1;
                continue;
            }
            Segment& segment = m_segments[size_t(index)];
            const std::int64_t count = std::min(frames - done, segment.endFrame - m_position);
            if (!segment.plan.offline && (m_placed == index || place(index)))
                take(out + done * mixerChannels, count);
            m_position += count;
            done += count;
        }
    }

private:
    struct Segment {
        PlanSegment plan;
        std::int64_t atFrame;
        std::int64_t endFrame;
    };

    int segmentAt(std::int64_t frame) const
    {
        for (size_t i = 0; i < m_segments.size(); ++i)
            if (m_segments[i].atFrame <= frame && frame < m_segments[i].endFrame)
                return int(i);
        return -1;
    }

    std::int64_t nextStart(std::int64_t frame) const
    {
        std::int64_t next = std::numeric_limits<std::int64_t>::max();
        for (const auto& segment : m_segments)
            if (segment.atFrame > frame)
                next = std::min(next, segment.atFrame);
        return next;
    }

    bool place(int index)
    {
        Segment& segment = m_segments[size_t(index)];
        const double start = segment.plan.sourceStart + double(m_position - segment.atFrame) / mixerSampleRate;
        const double length = double(segment.endFrame - m_position) / mixerSampleRate;
        auto& reader = m_readers[{segment.plan.path, segment.plan.trackIndex}];
        bool placed = false;
        if (reader) {
            placed = bool(reader->seek(start, length));
        } else {
            AudioReaderOptions options;
            options.audioTracks = {segment.plan.trackIndex};
            options.startTime = start;
            options.duration = length;
            options.sampleRate = mixerSampleRate;
            options.channelCount = mixerChannels;
            options.framesPerBuffer = int(kBlockFrames);
            auto opened = AudioReader::open(segment.plan.path, options);
            if (opened) {
                reader = std::move(*opened);
                placed = true;
            }
        }
        // A file that cannot be read any more plays as silence, like a missing one.
        if (!placed)
            segment.plan.offline = true;
        m_pending.samples.clear();
        m_pendingOffset = 0;
        m_reader = placed ? reader.get() : nullptr;
        m_placed = placed ? index : -1;
        return placed;
    }

    void take(float* out, std::int64_t frames)
    {
        std::int64_t taken = 0;
        while (taken < frames) {
            const std::int64_t pendingFrames = std::int64_t(m_pending.samples.size()) / mixerChannels;
            if (m_pendingOffset >= pendingFrames) {
                // Read into the same buffer each time: its storage stays, nothing is freed per read.
                if (!m_reader || !m_reader->nextBuffer(m_pending)) {
                    m_pending.samples.clear();
                    m_pendingOffset = 0;
                    return;   // the file ends before the segment: silence
                }
                m_pendingOffset = 0;
                continue;
            }
            const std::int64_t count = std::min(frames - taken, pendingFrames - m_pendingOffset);
            const float* in = m_pending.samples.data() + m_pendingOffset * mixerChannels;
            float* to = out + taken * mixerChannels;
            for (std::int64_t i = 0; i < count * mixerChannels; ++i)
                to[i] += in[i] * m_gain;
            m_pendingOffset += count;
            taken += count;
        }
    }

    std::vector<Segment> m_segments;
    float m_gain = 1.0f;
    std::int64_t m_position = 0;
    int m_placed = -1;
    std::map<std::pair<QString, int>, std::unique_ptr<AudioReader>> m_readers;
    AudioReader* m_reader = nullptr;
    AudioBuffer m_pending;
    std::int64_t m_pendingOffset = 0;   // frames of `m_pending` already taken
};

} // namespace

PlayerAudio::PlayerAudio(PlayerClock& clock, std::function<void()> playHeadMoved)
    : m_clock(clock), m_playHeadMoved(std::move(playHeadMoved))
{
}

PlayerAudio::~PlayerAudio()
{
    shutdown();
}

void PlayerAudio::start(const PlayerPlan& plan)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped.load() || m_started.load())
        return;
    m_plan = plan;
    m_duration.store(plan.duration);
    m_hasAudio.store(plan.hasAudio());
    if (m_hasAudio.load()) {
        m_ring.assign(std::size_t(kRingFrames) * mixerChannels, 0.0f);
        m_gainRing.assign(std::size_t(kRingFrames), 1.0f);
        m_pieces.assign(std::size_t(kPieceSlots), Piece{});
        m_thread = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    }
    m_started.store(true, std::memory_order_release);
}

void PlayerAudio::stopRendering()
{
    std::lock_guard lock(m_mutex);
    m_stopped.store(true);
    m_changed.notify_all();
}

void PlayerAudio::shutdown()
{
    stopRendering();
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_changed.notify_all();
        m_thread.join();
    }
}

void PlayerAudio::restartStream(double time)
{
    ++m_stream;
    m_streamStart = time;
    m_shownStream.store({m_stream, time, m_streamEpoch});
    m_changed.notify_all();
}

void PlayerAudio::reposition(double time, double rate, bool evenIfQueued)
{
    std::lock_guard lock(m_mutex);
    m_streamEpoch = m_clock.transport().epoch;
    if (!evenIfQueued && m_consumedStream.load() != m_stream && m_streamStart == time && m_streamRate == rate) {
        m_shownStream.store({m_stream, m_streamStart, m_streamEpoch});
        return;
    }
    m_streamRate = rate > 0 ? rate : m_streamRate;
    restartStream(time);
}

void PlayerAudio::playHeadMoved()
{
    if (m_playHeadMoved)
        m_playHeadMoved();
}

std::int64_t PlayerAudio::queuedFrames() const
{
    return m_framesWritten.load(std::memory_order_acquire) - m_framesRead.load(std::memory_order_acquire);
}

void PlayerAudio::push(const Piece& piece, const float* samples, const float* gains)
{
    const std::int64_t written = m_framesWritten.load(std::memory_order_relaxed);
    for (std::int64_t done = 0; done < piece.frames;) {
        const std::int64_t at = (written + done) % kRingFrames;
        const std::int64_t count = std::min(piece.frames - done, kRingFrames - at);
        std::copy(samples + done * mixerChannels, samples + (done + count) * mixerChannels, m_ring.begin() + at * mixerChannels);
        std::copy(gains + done, gains + done + count, m_gainRing.begin() + at);
        done += count;
    }
    const std::int64_t slot = m_piecesWritten.load(std::memory_order_relaxed);
    m_pieces[std::size_t(slot % kPieceSlots)] = piece;
    m_framesWritten.store(written + piece.frames, std::memory_order_release);
    m_piecesWritten.store(slot + 1, std::memory_order_release);
}

void PlayerAudio::dropStale(std::uint64_t stream)
{
    std::int64_t read = m_piecesRead.load(std::memory_order_relaxed);
    const std::int64_t written = m_piecesWritten.load(std::memory_order_acquire);
    while (read < written) {
        const Piece& piece = m_pieces[std::size_t(read % kPieceSlots)];
        if (piece.stream >= stream)
            break;
        m_framesRead.store(m_framesRead.load(std::memory_order_relaxed) + piece.frames - m_pieceTaken, std::memory_order_release);
        m_pieceTaken = 0;
        m_piecesRead.store(++read, std::memory_order_release);
    }
}

bool PlayerAudio::readyToStart(std::uint64_t stream, std::int64_t frames) const
{
    const std::int64_t written = m_piecesWritten.load(std::memory_order_acquire);
    std::int64_t read = m_piecesRead.load(std::memory_order_relaxed);
    // Whatever is queued plays when the pieces can take no more.
    if (written - read >= kPieceSlots - 16)
        return true;
    std::int64_t ready = stream == m_renderStream ? -m_pieceTaken : 0;
    for (; read < written; ++read) {
        const Piece& piece = m_pieces[std::size_t(read % kPieceSlots)];
        // Pieces of streams before it are dropped as it starts.
        if (piece.stream < stream)
            continue;
        if (piece.stream != stream)
            return false;
        if (piece.end)
            return true;
        ready += piece.frames;
        if (ready >= frames)
            return true;
    }
    return false;
}

std::int64_t PlayerAudio::startingFrames(const RenderContext& context)
{
    return std::min(context.startAhead, kPlayingAheadFrames / 2);
}

bool PlayerAudio::readyForSharedStart(const RenderContext& context) const
{
    if (!m_started.load(std::memory_order_acquire) || m_stopped.load())
        return false;
    const PlayerClock::Transport transport = m_clock.transport();
    const StreamStart target = m_shownStream.load();
    if (!transport.playing || transport.holding || target.epoch != transport.epoch)
        return false;
    return !m_hasAudio.load() || (target.stream == m_renderStream && m_renderEnded) || readyToStart(target.stream, startingFrames(context));
}

void PlayerAudio::takeSilentRanges()
{
    const std::uint64_t version = m_silentVersion.load(std::memory_order_acquire);
    if (version == m_renderSilentVersion)
        return;
    // Whoever changes them holds the lock for a moment only; till then the old ones serve.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    m_renderSilent = m_silent;
    m_renderSilentVersion = m_silentVersion.load();
}

void PlayerAudio::renderSilentTimeline(const RenderContext& context, int frames, std::uint64_t epoch, double rate)
{
    const double duration = m_duration.load();
    std::int64_t done = 0;
    while (done < frames) {
        m_lastMedia = std::min(pastSilence(m_lastMedia), duration);
        if (m_lastMedia >= duration) {
            m_clock.mark(epoch, context.position + done, duration, 0, context.playHead);
            return;
        }
        m_clock.mark(epoch, context.position + done, m_lastMedia, rate, context.playHead);
        // Up to the end, or to the next silent stretch, which the time steps over as the sound does.
        double until = duration;
        for (const auto& [start, end] : m_renderSilent)
            if (start > m_lastMedia) {
                until = std::min(until, start);
                break;
            }
        const double advance = double(frames - done) / mixerSampleRate * rate;
        if (m_lastMedia + advance < until) {
            m_lastMedia += advance;
            return;
        }
        const auto reached = std::max<std::int64_t>(1, std::int64_t(std::ceil((until - m_lastMedia) / rate * mixerSampleRate)));
        done += reached;
        m_lastMedia = until;
    }
}

double PlayerAudio::pastSilence(double time) const
{
    for (const auto& [start, end] : m_renderSilent) {
        if (start > time)
            break;
        if (time < end)
            time = end;
    }
    return time;
}

void PlayerAudio::setSilentRanges(std::vector<std::pair<double, double>> ranges)
{
    std::erase_if(ranges, [](const auto& r) { return !(r.first < r.second); });
    std::sort(ranges.begin(), ranges.end());
    std::lock_guard lock(m_mutex);
    if (ranges == m_silent)
        return;
    m_silent = std::move(ranges);
    m_silentVersion.fetch_add(1, std::memory_order_release);
    // What is queued stepped over the stretches before: it is decoded again from where the output
    // stands.
    if (m_started.load() && queuedFrames() > 0)
        restartStream(m_consumedStream.load() == m_stream ? m_heardMedia.load() : m_streamStart);
}

void PlayerAudio::setGainCurve(std::shared_ptr<const SoundGainCurve> curve)
{
    std::lock_guard lock(m_mutex);
    if (curve == m_gainCurve)
        return;
    m_gainCurve = std::move(curve);
    // Standing still, what is queued is decoded again at the new gain; playing, it plays out, as
    // dropping it would break the sound.
    const PlayerClock::Transport transport = m_clock.transport();
    if (m_started.load() && queuedFrames() > 0 && !(transport.playing && !transport.holding))
        restartStream(m_consumedStream.load() == m_stream ? m_heardMedia.load() : m_streamStart);
}

void PlayerAudio::mixAudible(float* out, std::int64_t from, int count, double media, double rate, float gain) const
{
    // Frames [first, last) of this stretch, out of the ring, which they may wrap around.
    const auto add = [&](int first, int last) {
        for (int i = first; i < last;) {
            const std::int64_t at = (from + i) % kRingFrames;
            const int n = int(std::min<std::int64_t>(last - i, kRingFrames - at));
            const float* in = m_ring.data() + at * mixerChannels;
            float* to = out + std::int64_t(i) * mixerChannels;
            for (int k = 0; k < n * mixerChannels; ++k)
                to[k] += in[k] * gain;
            i += n;
        }
    };
    // The frame at which media time `t` is reached, within [0, count].
    const auto frameAt = [&](double t) {
        const double f = std::ceil((t - media) / rate * mixerSampleRate - 1e-6);
        return int(std::clamp(f, 0.0, double(count)));
    };
    int done = 0;
    for (const auto& [silentStart, silentEnd] : m_renderSilent) {
        if (done >= count)
            break;
        const int until = frameAt(silentStart);
        if (until > done)
            add(done, until);
        done = std::max(done, frameAt(silentEnd));
    }
    if (done < count)
        add(done, count);
}

void PlayerAudio::render(float* out, int frames, const RenderContext& context)
{
    if (!m_started.load(std::memory_order_acquire) || m_stopped.load())
        return;
    const StreamStart target = m_shownStream.load();
    if (target.stream != m_renderStream) {
        m_renderStream = target.stream;
        m_renderEnded = false;
        m_lastMedia = target.start;
        m_heardMedia.store(m_lastMedia);
    }
    const bool hasAudio = m_hasAudio.load();
    if (hasAudio)
        dropStale(m_renderStream);
    takeSilentRanges();
    const PlayerClock::Transport transport = m_clock.transport();
    // A pause, a play or a seek is heard at once, whatever the output holds: what it holds from
    // before is dropped, while playing just before the first sound after the change, so neither the
    // old sound nor the silence queued since is heard.
    if (transport.epoch != m_renderEpoch) {
        m_renderEpoch = transport.epoch;
        m_dropDue = true;
    }
    const auto dropHeld = [&] {
        if (m_dropDue && context.dropHeld)
            *context.dropHeld = true;
        m_dropDue = false;
    };
    if (!transport.playing || transport.holding) {
        dropHeld();
        // Room made by dropping what is stale: the decoder may go on.
        if (hasAudio)
            m_changed.notify_all();
        return;
    }
    if (target.epoch != transport.epoch) {
        // The clock has started (a play, a new rate, a seek landing) but the sound that goes with
        // it is not asked for yet: what is queued is from before, at the old place or rate. The
        // older sound plays on meanwhile, and the time stands at the clock's.
        m_changed.notify_all();
        return;
    }
    if (!hasAudio) {
        dropHeld();
        renderSilentTimeline(context, frames, transport.epoch, transport.rate);
        return;
    }
    const double duration = m_duration.load();
    const float gain = m_volume.load();
    // The first piece of the stream playing, if one is queued.
    const auto front = [&]() -> const Piece* {
        dropStale(m_renderStream);
        const std::int64_t read = m_piecesRead.load(std::memory_order_relaxed);
        if (read >= m_piecesWritten.load(std::memory_order_acquire))
            return nullptr;
        const Piece& piece = m_pieces[std::size_t(read % kPieceSlots)];
        return piece.stream == m_renderStream ? &piece : nullptr;
    };
    const auto pop = [&] {
        m_pieceTaken = 0;
        m_piecesRead.store(m_piecesRead.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    };
    const auto holdsStart = [&] {
        if (!readyToStart(m_renderStream, startingFrames(context)))
            return true;
        const auto shared = m_sharedStart.load(std::memory_order_acquire);
        return shared && !shared->mayStart(context);
    };
    if (m_dropDue && !m_renderEnded && context.startAhead > 0 && holdsStart()) {
        // The output hands over this much at once as the new sound starts: it starts once it is
        // there, so what is heard first is not a burst and then a break; and with the players it
        // starts with, so added sound keeps its place beside the recording's. The older sound
        // plays on meanwhile, and the time stands where it stopped.
        m_clock.mark(transport.epoch, context.position, std::min(pastSilence(m_lastMedia), duration), 0, context.playHead);
        m_changed.notify_all();
        return;
    }
    int filled = 0;
    while (filled < frames) {
        const Piece* piece = front();
        if (piece && piece->end) {
            m_renderEnded = true;
            pop();
            continue;
        }
        if (!piece) {
            if (m_renderEnded) {
                m_clock.mark(transport.epoch, context.position + filled, duration, 0, context.playHead);
                break;
            }
            if (context.waitForData) {
                // Not in real time: the output may wait for the decoder.
                std::unique_lock lock(m_mutex);
                m_changed.notify_all();
                const bool arrived = m_changed.wait_for(lock, kOfflineWait, [&] {
                    return m_stopped.load() || m_piecesWritten.load() > m_piecesRead.load() || m_shownStream.load().stream != m_renderStream;
                });
                if (arrived && !m_stopped.load() && m_shownStream.load().stream == m_renderStream)
                    continue;
            }
            // Nothing decoded yet: time holds where the sound stops (past a cut it stopped at).
            m_clock.mark(transport.epoch, context.position + filled, std::min(pastSilence(m_lastMedia), duration), 0, context.playHead);
            break;
        }
        const int count = int(std::min<std::int64_t>(frames - filled, piece->frames - m_pieceTaken));
        const double media = piece->media + double(m_pieceTaken) / mixerSampleRate * piece->rate;
        m_clock.mark(transport.epoch, context.position + filled, media, piece->rate, context.playHead);
        const std::int64_t from = m_framesRead.load(std::memory_order_relaxed);
        mixAudible(out + std::int64_t(filled) * mixerChannels, from, count, media, piece->rate, gain);
        if (context.mixGain)
            for (int i = 0; i < count; ++i)
                context.mixGain[filled + i] *= m_gainRing[std::size_t((from + i) % kRingFrames)];
        m_pieceTaken += count;
        filled += count;
        m_lastMedia = media + double(count) / mixerSampleRate * piece->rate;
        m_consumedStream.store(m_renderStream);
        m_framesRead.store(from + count, std::memory_order_release);
        if (m_pieceTaken >= piece->frames)
            pop();
    }
    if (filled > 0 || m_renderEnded)
        dropHeld();
    if (filled == frames) {
        // At a cut's start the next frame plays its end: the time is never seen inside the cut, even
        // when the output stands at the end of what was rendered.
        const Piece* next = front();
        if (next && !next->end) {
            m_clock.mark(transport.epoch, context.position + filled, next->media + double(m_pieceTaken) / mixerSampleRate * next->rate,
                         next->rate, context.playHead);
        } else if (const double past = pastSilence(m_lastMedia); past != m_lastMedia) {
            m_clock.mark(transport.epoch, context.position + filled, std::min(past, duration), 0, context.playHead);
        }
    }
    m_heardMedia.store(m_lastMedia);
    m_changed.notify_all();
}

void PlayerAudio::run(std::stop_token stop)
{
    std::vector<TrackFeed> feeds;
    for (const auto& track : m_plan.audio)
        feeds.emplace_back(track);
    const std::int64_t endFrame = toFrames(m_plan.duration);
    std::unique_ptr<AudioFilterGraph> graph;
    std::uint64_t handled = 0;
    bool placed = false;
    bool finished = false;
    double rate = 1;
    double graphStart = 0;
    std::int64_t graphOut = 0;
    std::int64_t position = 0;
    std::vector<float> block;
    FrameRanges cuts;
    std::uint64_t cutsVersion = 0;
    bool flushed = false;   // the tempo graph gave out what it held before a cut
    // The export's lowering of what its encoder would lift over the ceiling, by position: the
    // mixer applies it to the whole mix after its limiter, as the export does after its own.
    std::shared_ptr<const SoundGainCurve> gainCurve;
    std::vector<float> gains;
    // Queues `chunk` of stream `handled` in pieces as the render thread makes room, never over
    // frames it has still to play; false when the stream was replaced or the player stopped.
    const auto pushAsRoomIsMade = [&](const Chunk& chunk, const float* chunkGains) {
        for (std::int64_t sent = 0; sent < chunk.frames();) {
            const std::int64_t left = chunk.frames() - sent;
            const auto roomFor = [&] {
                return kRingFrames - queuedFrames() >= std::min(left, kBlockFrames)
                       && m_piecesWritten.load() - m_piecesRead.load() < kPieceSlots - 1;
            };
            if (!roomFor()) {
                std::unique_lock lock(m_mutex);
                // The render thread tells of the room it makes without the lock: see below.
                while (!stop.stop_requested() && !m_stopped.load() && m_stream == handled && !roomFor())
                    m_changed.wait_for(lock, std::chrono::milliseconds(50));
                if (stop.stop_requested() || m_stopped.load() || m_stream != handled)
                    return false;
            }
            const std::int64_t count = std::min(left, kRingFrames - queuedFrames());
            push({handled, chunk.media + double(sent) / mixerSampleRate * chunk.rate, chunk.rate, count, false},
                 chunk.samples.data() + sent * mixerChannels, chunkGains + sent);
            sent += count;
            m_changed.notify_all();
        }
        return true;
    };
    const auto makeGraph = [&] {
        graph.reset();
        if (rate != 1.0) {
            auto made = AudioFilterGraph::create(tempoFilterDescription(rate), mixerSampleRate, mixerChannels);
            if (made)
                graph = std::move(*made);
        }
        graphStart = double(position) / mixerSampleRate;
        graphOut = 0;
    };

    for (;;) {
        bool reset = false;
        double start = 0;
        {
            std::unique_lock lock(m_mutex);
            // The render thread tells of the room it makes without the lock: a call it makes while
            // this thread is between its look and its wait is missed, and the next one comes soon.
            const auto ready = [&] {
                if (stop.stop_requested() || m_stopped.load() || !placed || m_stream != handled)
                    return true;
                if (finished || m_piecesWritten.load() - m_piecesRead.load() > kPieceSlots - 16)
                    return false;
                const PlayerClock::Transport transport = m_clock.transport();
                const bool playing = transport.playing && !transport.holding;
                return queuedFrames() < (playing ? kPlayingAheadFrames : kStillAheadFrames);
            };
            while (!ready())
                m_changed.wait_for(lock, std::chrono::milliseconds(50));
            if (stop.stop_requested() || m_stopped.load())
                return;
            if (!placed || m_stream != handled) {
                handled = m_stream;
                start = m_streamStart;
                rate = m_streamRate;
                reset = true;
                placed = true;
            }
            gainCurve = m_gainCurve;
            if (cutsVersion != m_silentVersion.load()) {
                cutsVersion = m_silentVersion.load();
                cuts = toFrameRanges(m_silent);
            }
        }
        if (reset) {
            position = std::clamp<std::int64_t>(toFrames(start), 0, endFrame);
            for (auto& feed : feeds)
                feed.seek(position);
            makeGraph();
            flushed = false;
            finished = false;
        }

        Chunk chunk;
        const bool atCut = position < endFrame && pastRanges(cuts, position) != position;
        if (atCut) {
            if (graph && !flushed) {
                // What the tempo graph holds from before the cut goes out first, on the near side's
                // clock, and not a frame past the cut's start.
                if (graph->finish())
                    (void)graph->pull(chunk.samples);
                chunk.media = graphStart + double(graphOut) / mixerSampleRate * rate;
                const double room = std::floor((double(position) / mixerSampleRate - chunk.media) / rate * mixerSampleRate);
                if (double(chunk.frames()) > room)
                    chunk.samples.resize(std::size_t(std::max(room, 0.0)) * mixerChannels);
                flushed = true;
            } else {
                // The far side of the cut follows at once, without the seek the playhead's owner makes.
                position = std::min(pastRanges(cuts, position), endFrame);
                for (auto& feed : feeds)
                    feed.seek(position);
                makeGraph();
                flushed = false;
            }
        } else if (const std::int64_t count = std::min({kBlockFrames, endFrame - position, nextRangeStart(cuts, position) - position});
                   count > 0) {
            block.assign(size_t(count) * mixerChannels, 0.0f);
            for (auto& feed : feeds)
                feed.addTo(block.data(), count);
            const double blockStart = double(position) / mixerSampleRate;
            position += count;
            if (rate == 1.0) {
                chunk.samples = block;
                chunk.media = blockStart;
            } else if (graph && graph->push(block.data(), count) && graph->pull(chunk.samples)) {
                chunk.media = graphStart + double(graphOut) / mixerSampleRate * rate;
            } else {
                // Without a tempo filter the time still passes at the rate, in silence.
                chunk.samples.assign(size_t(std::llround(double(count) / rate)) * mixerChannels, 0.0f);
                chunk.media = graphStart + double(graphOut) / mixerSampleRate * rate;
            }
        } else {
            if (graph && graph->finish())
                (void)graph->pull(chunk.samples);
            chunk.media = graphStart + double(graphOut) / mixerSampleRate * rate;
            finished = true;
        }
        chunk.rate = rate;
        graphOut += chunk.frames();

        {
            std::lock_guard lock(m_mutex);
            if (m_stream != handled)
                continue;
        }
        // Pieces of a stream replaced meanwhile are dropped by the render thread. The mixer holds
        // the sum of every source under the ceiling, as the export holds its mix.
        if (chunk.frames() > 0) {
            gains.assign(std::size_t(chunk.frames()), 1.0f);
            if (gainCurve)
                gainCurve->apply(gains.data(), chunk.frames(), 1, chunk.media, chunk.rate / mixerSampleRate);
            if (!pushAsRoomIsMade(chunk, gains.data()))
                continue;
        }
        if (finished)
            push({handled, 0, 0, 0, true}, nullptr, nullptr);
        {
            // For an output that waits for the sound.
            std::lock_guard lock(m_mutex);
        }
        m_changed.notify_all();
    }
}

} // namespace kelvara

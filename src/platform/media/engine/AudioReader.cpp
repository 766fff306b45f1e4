#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

namespace kelvara {

using namespace media;

namespace {

// Decoded samples from output position `start` on (relative to the start time), interleaved.
struct Chunk {
    int64_t start = 0;
    std::vector<float> samples;
};

struct Track {
    AVStream* stream = nullptr;
    CodecContext decoder;
    Swr swr;
    int swrFormat = -1, swrRate = 0, swrChannels = 0, swrOutChannels = 0;
    // The decoded samples not yet handed out, in order. A gap in the timestamps is a gap between
    // chunks, never stored: its silence is made as it is handed out.
    std::deque<Chunk> chunks;
    int64_t placedEnd = 0;   // output position after the last samples decoded
    bool placed = false;
    bool finished = false;
    int channels = 1;   // of the chunks
    std::optional<double> cutOffAt;   // set when the file ends before the track's data does

    int64_t end() const { return placedEnd; }
    int64_t chunkEnd(const Chunk& chunk) const { return chunk.start + int64_t(chunk.samples.size()) / channels; }
    int64_t bufferedFrames() const
    {
        int64_t frames = 0;
        for (const auto& chunk : chunks)
            frames += int64_t(chunk.samples.size()) / channels;
        return frames;
    }
    // Forgets everything before output position `position`.
    void dropBefore(int64_t position)
    {
        while (!chunks.empty() && chunkEnd(chunks.front()) <= position)
            chunks.pop_front();
        if (!chunks.empty() && chunks.front().start < position) {
            Chunk& front = chunks.front();
            front.samples.erase(front.samples.begin(), front.samples.begin() + (position - front.start) * channels);
            front.start = position;
        }
    }
};

} // namespace

struct AudioReading final : media::AudioReaderBackend {
    std::optional<AudioBuffer> nextBuffer() override;
    bool nextBuffer(AudioBuffer& buffer) override;
    ReaderStatus status() const override;
    QString errorMessage() const override;
    Error error() const override;
    void cancel() override;
    Status seek(double startTime, std::optional<double> duration) override;
    int sampleRate() const override;
    int channelCount() const override;
    std::int64_t framesRead() const override;
    std::int64_t bufferedFrames() const override;

    FormatInput input;
    std::vector<Track> tracks;
    AudioReaderOptions options;
    std::optional<int64_t> endPosition;
    int64_t emitted = 0;
    bool inputEnded = false;
    bool reachedFileEnd = false;   // the file ran out, rather than the range being read
    QString path;
    Packet packet = makePacket();
    Frame frame = makeFrame();
    std::vector<float> converted;

    mutable std::mutex statusMutex;
    ReaderStatus readerStatus = ReaderStatus::reading;
    Error readerError;

    int channels() const { return options.channelCount; }

    void fail(Error failure)
    {
        std::lock_guard lock(statusMutex);
        if (readerStatus == ReaderStatus::reading) {
            readerStatus = ReaderStatus::failed;
            readerError = std::move(failure);
        }
    }

    // Where the earliest cut-off track's data ends, if any track is cut off.
    std::optional<double> cutOffAt() const
    {
        std::optional<double> earliest;
        for (const auto& track : tracks)
            if (track.cutOffAt && (!earliest || *track.cutOffAt < *earliest))
                earliest = track.cutOffAt;
        return earliest;
    }
    bool isReading() const
    {
        std::lock_guard lock(statusMutex);
        return readerStatus == ReaderStatus::reading;
    }

    Status prepareResampler(Track& track, const AVFrame* source)
    {
        if (track.swr && track.swrFormat == source->format && track.swrRate == source->sample_rate
            && track.swrChannels == source->ch_layout.nb_channels)
            return ok();
        // Mono is spread to every channel at full level, and stereo folded to mono as the mean of
        // its two sides, by hand; FFmpeg's own mixing lowers both by 3 dB.
        const int sourceChannels = source->ch_layout.nb_channels;
        int produced = options.channelCount;
        if (sourceChannels == 1)
            produced = 1;
        else if (sourceChannels == 2 && options.channelCount == 1)
            produced = 2;
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, produced);
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLT, options.sampleRate, const_cast<AVChannelLayout*>(&source->ch_layout),
                                     AVSampleFormat(source->format), source->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (rc < 0)
            return Error(ErrorKind::unsupported, QStringLiteral("The audio cannot be converted: %1").arg(errorText(rc)));
        track.swr.reset(raw);
        track.swrOutChannels = produced;
        // Folding down sums channels (5.1 in phase at full scale gives 2.4 times full scale), and
        // float output is never clipped: scale the mix so that no output channel can pass full scale.
        av_opt_set_double(raw, "rematrix_maxval", 1.0, 0);
        rc = swr_init(raw);
        if (rc < 0)
            return Error(ErrorKind::unsupported, QStringLiteral("The audio cannot be converted: %1").arg(errorText(rc)));
        track.swrFormat = source->format;
        track.swrRate = source->sample_rate;
        track.swrChannels = source->ch_layout.nb_channels;
        return ok();
    }

    void appendSamples(Track& track, const float* samples, int64_t frames, std::optional<int64_t> position)
    {
        // Samples follow on from the last ones, unless their time is more than a millisecond later.
        int64_t at = track.end();
        if (!track.placed) {
            track.placed = true;
            track.chunks.clear();
            at = position.value_or(0);
        } else if (position && *position > track.end() + options.sampleRate / 1000) {
            at = *position;
        }
        track.placedEnd = at + frames;
        // Samples before the start time, or already handed out, are not delivered.
        const int64_t skip = std::clamp<int64_t>(emitted - at, 0, frames);
        at += skip;
        frames -= skip;
        if (frames <= 0)
            return;
        const float* from = samples + skip * channels();
        if (!track.chunks.empty() && track.chunkEnd(track.chunks.back()) == at) {
            auto& last = track.chunks.back().samples;
            last.insert(last.end(), from, from + frames * channels());
        } else {
            track.chunks.push_back(Chunk{at, std::vector<float>(from, from + frames * channels())});
        }
    }

    Status convert(Track& track, const AVFrame* source)
    {
        if (source)
            if (auto ready = prepareResampler(track, source); !ready)
                return ready;
        const int capacity = swr_get_out_samples(track.swr.get(), source ? source->nb_samples : 0);
        if (capacity <= 0)
            return ok();
        const int made = track.swrOutChannels;
        converted.resize(size_t(capacity) * size_t(std::max(made, channels())));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
        const int produced = swr_convert(track.swr.get(), out, capacity,
                                         source ? const_cast<const uint8_t**>(source->extended_data) : nullptr,
                                         source ? source->nb_samples : 0);
        if (produced < 0)
            return Error(ErrorKind::unsupported, QStringLiteral("The audio cannot be converted: %1").arg(errorText(produced)));
        if (made == 1 && channels() > 1) {
            for (int i = produced - 1; i >= 0; --i)
                for (int c = channels() - 1; c >= 0; --c)
                    converted[size_t(i) * size_t(channels()) + size_t(c)] = converted[size_t(i)];
        } else if (made == 2 && channels() == 1) {
            for (int i = 0; i < produced; ++i)
                converted[size_t(i)] = 0.5f * (converted[size_t(i) * 2] + converted[size_t(i) * 2 + 1]);
        }
        std::optional<int64_t> position;
        if (source) {
            int64_t pts = source->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE)
                position = std::llround((toSeconds(pts, track.stream->time_base) - options.startTime) * options.sampleRate);
        }
        appendSamples(track, converted.data(), produced, position);
        return ok();
    }

    Status drainDecoder(Track& track)
    {
        for (;;) {
            int rc = avcodec_receive_frame(track.decoder.get(), frame.get());
            if (rc == AVERROR(EAGAIN))
                return ok();
            if (rc == AVERROR_EOF) {
                if (track.swr)
                    if (auto flushed = convert(track, nullptr); !flushed)
                        return flushed;
                track.finished = true;
                return ok();
            }
            if (rc < 0)
                return Error(ErrorKind::unreadable, QStringLiteral("The audio could not be decoded: %1").arg(errorText(rc)));
            Status converted = convert(track, frame.get());
            av_frame_unref(frame.get());
            if (!converted)
                return converted;
        }
    }

    void setRange(double startTime, std::optional<double> duration)
    {
        options.startTime = startTime;
        options.duration = duration;
        endPosition.reset();
        if (duration)
            endPosition = std::max<int64_t>(0, std::llround(*duration * options.sampleRate));
    }

    bool placeInput()
    {
        const int64_t target = std::llround(options.startTime * AV_TIME_BASE);
        if (av_seek_frame(input.get(), -1, target, AVSEEK_FLAG_BACKWARD) >= 0)
            return true;
        return av_seek_frame(input.get(), -1, 0, AVSEEK_FLAG_BACKWARD) >= 0;
    }

    // Forgets everything decoded so far; samples are placed afresh from the new start.
    void resetTracks()
    {
        emitted = 0;
        inputEnded = false;
        for (auto& track : tracks) {
            avcodec_flush_buffers(track.decoder.get());
            track.swr.reset();
            track.swrFormat = -1;
            track.chunks.clear();
            track.placedEnd = 0;
            track.placed = false;
            track.finished = false;
        }
    }

    // Reads one packet; false when nothing more can come.
    bool readMore()
    {
        if (inputEnded)
            return false;
        int rc = av_read_frame(input.get(), packet.get());
        if (rc == AVERROR_EOF) {
            inputEnded = true;
            reachedFileEnd = true;
            for (auto& track : tracks) {
                avcodec_send_packet(track.decoder.get(), nullptr);
                if (auto drained = drainDecoder(track); !drained) {
                    fail(drained.error());
                    return false;
                }
                track.finished = true;
            }
            return true;
        }
        if (rc < 0) {
            const auto cut = cutOffAt();
            fail(cut ? cutOffError(path, cut)
                     : Error(ErrorKind::unreadable, QStringLiteral("The audio could not be read: %1").arg(errorText(rc))));
            return false;
        }
        for (auto& track : tracks) {
            if (track.stream->index != packet->stream_index || track.finished
                || isBeyondCut(packet.get(), track.stream, track.cutOffAt))
                continue;
            rc = avcodec_send_packet(track.decoder.get(), packet.get());
            if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                av_packet_unref(packet.get());
                fail(Error(ErrorKind::unreadable, QStringLiteral("The audio could not be decoded: %1").arg(errorText(rc))));
                return false;
            }
            if (auto drained = drainDecoder(track); !drained) {
                av_packet_unref(packet.get());
                fail(drained.error());
                return false;
            }
        }
        av_packet_unref(packet.get());
        // Once past the end of the range nothing more is needed.
        if (endPosition) {
            bool allPast = true;
            for (const auto& track : tracks)
                allPast &= track.finished || (track.placed && track.end() >= *endPosition);
            if (allPast) {
                inputEnded = true;
                for (auto& track : tracks)
                    track.finished = true;
            }
        }
        return true;
    }
};


Result<std::unique_ptr<media::AudioReaderBackend>> media::openAudioReader(const QString& path, const AudioReaderOptions& options)
{
    if (options.sampleRate <= 0 || options.channelCount <= 0 || options.channelCount > 8 || options.framesPerBuffer <= 0)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The requested audio format is not supported."));
    if (options.audioTracks.empty())
        return Error(ErrorKind::invalidArgument, QStringLiteral("No audio track was chosen."));
    auto impl = std::make_unique<AudioReading>();
    impl->options = options;
    impl->path = path;
    auto input = openMediaFile(path);
    if (!input)
        return input.error();
    impl->input = std::move(*input);
    std::vector<bool> used(impl->input->nb_streams, false);
    for (int kindIndex : options.audioTracks) {
        const int index = streamOfKind(impl->input.get(), AVMEDIA_TYPE_AUDIO, kindIndex);
        if (index < 0)
            return Error(ErrorKind::notFound, QStringLiteral("No audio track %1").arg(kindIndex));
        if (used[size_t(index)])
            continue;
        used[size_t(index)] = true;
        Track track;
        track.channels = options.channelCount;
        track.stream = impl->input->streams[index];
        track.cutOffAt = dataCutOffAt(impl->input.get(), track.stream);
        auto decoder = openDecoder(track.stream, 1);
        if (!decoder)
            return decoder.error();
        track.decoder = std::move(*decoder);
        impl->tracks.push_back(std::move(track));
    }
    for (unsigned i = 0; i < impl->input->nb_streams; ++i)
        if (!used[i])
            impl->input->streams[i]->discard = AVDISCARD_ALL;
    impl->setRange(options.startTime, options.duration);
    if (options.startTime > 0)
        impl->placeInput();
    return std::unique_ptr<media::AudioReaderBackend>(std::move(impl));
}

std::optional<AudioBuffer> AudioReading::nextBuffer()
{
    AudioBuffer buffer;
    if (!nextBuffer(buffer))
        return std::nullopt;
    return buffer;
}

bool AudioReading::nextBuffer(AudioBuffer& buffer)
{
    auto& s = *this;
    const int channels = s.channels();
    for (;;) {
        if (!s.isReading())
            return false;
        bool allFinished = true;
        int64_t ready = std::numeric_limits<int64_t>::max();
        int64_t longest = s.emitted;
        for (const auto& track : s.tracks) {
            if (track.finished) {
                if (track.placed)
                    longest = std::max(longest, track.end());
                continue;
            }
            allFinished = false;
            ready = std::min(ready, track.placed ? track.end() : s.emitted);
        }
        if (allFinished)
            ready = longest;
        if (s.endPosition)
            ready = std::min(ready, *s.endPosition);
        const int64_t available = ready - s.emitted;
        if (available >= s.options.framesPerBuffer || (allFinished && available > 0)
            || (s.endPosition && ready == *s.endPosition && available > 0)) {
            const int64_t count = std::min<int64_t>(available, s.options.framesPerBuffer);
            buffer.frameCount = count;
            buffer.time = s.options.startTime + double(s.emitted) / s.options.sampleRate;
            buffer.samples.assign(size_t(count * channels), 0.0f);
            const int64_t from = s.emitted, to = s.emitted + count;
            for (auto& track : s.tracks) {
                for (const Chunk& chunk : track.chunks) {
                    if (chunk.start >= to)
                        break;
                    const int64_t first = std::max(from, chunk.start);
                    const int64_t last = std::min(to, track.chunkEnd(chunk));
                    const float* in = chunk.samples.data() + (first - chunk.start) * channels;
                    float* out = buffer.samples.data() + (first - from) * channels;
                    for (int64_t i = 0; i < (last - first) * channels; ++i)
                        out[i] += in[i];
                }
                track.dropBefore(to);
            }
            s.emitted = to;
            return true;
        }
        if ((allFinished && available <= 0) || (s.endPosition && s.emitted >= *s.endPosition)) {
            // A cut-off file that ran out before the requested range did is a failure, not an end.
            const bool rangeRead = s.endPosition && s.emitted >= *s.endPosition;
            if (const auto cut = s.cutOffAt(); cut && s.reachedFileEnd && !rangeRead) {
                s.fail(cutOffError(s.path, cut));
                return false;
            }
            std::lock_guard lock(s.statusMutex);
            if (s.readerStatus == ReaderStatus::reading)
                s.readerStatus = ReaderStatus::completed;
            return false;
        }
        if (!s.readMore() && !s.isReading())
            return false;
    }
}

ReaderStatus AudioReading::status() const
{
    std::lock_guard lock(statusMutex);
    return readerStatus;
}

QString AudioReading::errorMessage() const
{
    std::lock_guard lock(statusMutex);
    return readerError.message;
}

Error AudioReading::error() const
{
    std::lock_guard lock(statusMutex);
    return readerError;
}

void AudioReading::cancel()
{
    std::lock_guard lock(statusMutex);
    if (readerStatus == ReaderStatus::reading)
        readerStatus = ReaderStatus::cancelled;
}

Status AudioReading::seek(double startTime, std::optional<double> duration)
{
    auto& s = *this;
    {
        std::lock_guard lock(s.statusMutex);
        if (s.readerStatus == ReaderStatus::cancelled)
            return Error(ErrorKind::cancelled, QStringLiteral("The reading was cancelled."));
        if (s.readerStatus == ReaderStatus::failed)
            return Error(s.readerError);
        s.readerStatus = ReaderStatus::reading;
    }
    if (!std::isfinite(startTime) || (duration && !std::isfinite(*duration)))
        return Error(ErrorKind::badTime, QStringLiteral("The time to read from is not a number."));
    s.setRange(std::max(0.0, startTime), duration);
    s.resetTracks();
    if (!s.placeInput())
        return Error(ErrorKind::unsupported, QStringLiteral("The audio cannot be repositioned."));
    return ok();
}

int AudioReading::sampleRate() const
{
    return options.sampleRate;
}

int AudioReading::channelCount() const
{
    return options.channelCount;
}

std::int64_t AudioReading::framesRead() const
{
    return emitted;
}

std::int64_t AudioReading::bufferedFrames() const
{
    std::int64_t frames = 0;
    for (const auto& track : tracks)
        frames += track.bufferedFrames();
    return frames;
}

} // namespace kelvara

#include "platform/media/engine/MovieAudioEncoder.h"

#include "platform/media/MovieAsset.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace kelvara::media {

namespace {

constexpr const char* kMicrophoneHandlerName = "co.kelvara.track.microphone";

struct FifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

} // namespace

struct MovieAudioEncoder::Impl {
    Impl(MovieMuxer& m, WriterFailure& f) : muxer(m), failure(f) {}

    AudioTrackSettings settings;
    MovieMuxer& muxer;
    WriterFailure& failure;
    CodecContext encoder;
    AVStream* stream = nullptr;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;  // AAC: makes whole encoder frames
    bool started = false;
    std::int64_t position = 0;    // the timeline position after the last frame taken in
    std::int64_t fifoStart = 0;   // timeline position of the FIFO's first frame
    std::int64_t primingToSkip = 0;   // first frames whose place the encoder's priming takes
    std::vector<std::vector<float>> planes;
    Packet packet = makePacket();
    Frame frame = makeFrame();

    int capacity = 1;
    std::mutex mutex;
    std::condition_variable wake;   // the encoder thread: work or stop
    std::condition_variable room;   // callers: space in the queue
    std::deque<AudioRun> queue;
    bool closing = false;
    bool aborting = false;
    std::thread thread;

    Status setUp(const AudioTrackSettings& trackSettings);
    Status encode(const AudioRun& run);
    Status take(const float* samples, std::int64_t frames);
    Status sendWholeFrames(bool flush);
    Status prepareFrame(int count);
    void loop();
    void stop(bool abandon);
};

Status MovieAudioEncoder::Impl::setUp(const AudioTrackSettings& trackSettings)
{
    settings = trackSettings;
    const bool pcm = settings.encoding == AudioEncoding::pcmFloat;
    const AVCodec* codec = avcodec_find_encoder(pcm ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_AAC);
    if (!codec)
        return Error(ErrorKind::unsupported, QStringLiteral("The audio encoder is not available."));
    encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = encoder.get();
    if (!c)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    c->sample_rate = settings.sampleRate;
    av_channel_layout_default(&c->ch_layout, settings.channelCount);
    c->sample_fmt = pcm ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    if (!pcm)
        c->bit_rate = settings.bitRate;
    c->time_base = AVRational{1, settings.sampleRate};
    if (muxer.wantsGlobalHeaders())
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    auto added = muxer.addEncodedStream(c, codec, "audio");
    if (!added)
        return added.error();
    stream = *added;
    for (const auto& [key, value] : settings.metadata) {
        // The 5.1 muxer writes no track-level "mdta" keys but keeps the handler name, which the
        // probe reads back as the microphone mark.
        if (key == QLatin1String(microphoneTrackKey) && value == QLatin1String("1"))
            av_dict_set(&stream->metadata, "handler_name", kMicrophoneHandlerName, 0);
        else
            av_dict_set(&stream->metadata, key.toUtf8().constData(), value.toUtf8().constData(), 0);
    }
    if (!pcm) {
        fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channelCount, c->frame_size * 4));
        if (!fifo)
            return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    }
    planes.resize(size_t(settings.channelCount));
    return ok();
}

Status MovieAudioEncoder::Impl::prepareFrame(int count)
{
    const AVCodecContext* c = encoder.get();
    av_frame_unref(frame.get());
    frame->format = c->sample_fmt;
    frame->sample_rate = c->sample_rate;
    frame->nb_samples = count;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    return ok();
}

Status MovieAudioEncoder::Impl::sendWholeFrames(bool flush)
{
    AVCodecContext* c = encoder.get();
    const int frameSize = c->frame_size;
    while (av_audio_fifo_size(fifo.get()) >= frameSize || (flush && av_audio_fifo_size(fifo.get()) > 0)) {
        const int count = std::min(frameSize, av_audio_fifo_size(fifo.get()));
        if (auto prepared = prepareFrame(count); !prepared)
            return prepared;
        av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), count);
        frame->pts = fifoStart;
        fifoStart += count;
        const int rc = avcodec_send_frame(c, frame.get());
        if (rc < 0)
            return Error(QStringLiteral("Audio encoding failed: %1").arg(errorText(rc)));
        if (auto written = muxer.writeReady(c, packet.get(), stream); !written)
            return written;
    }
    return ok();
}

// Takes frames in at the current position; nullptr means silence.
Status MovieAudioEncoder::Impl::take(const float* samples, std::int64_t frames)
{
    const int channels = settings.channelCount;
    AVCodecContext* c = encoder.get();
    constexpr std::int64_t kChunk = 8192;
    while (frames > 0) {
        const int count = int(std::min(frames, kChunk));
        if (fifo) {
            void* planePointers[8] = {};
            for (int ch = 0; ch < channels; ++ch) {
                auto& plane = planes[size_t(ch)];
                plane.assign(size_t(count), 0.0f);
                if (samples)
                    for (int i = 0; i < count; ++i)
                        plane[size_t(i)] = samples[size_t(i) * size_t(channels) + size_t(ch)];
                planePointers[ch] = plane.data();
            }
            const int skipped = int(std::min<std::int64_t>(primingToSkip, count));
            primingToSkip -= skipped;
            for (int ch = 0; ch < channels; ++ch)
                planePointers[ch] = static_cast<float*>(planePointers[ch]) + skipped;
            if (av_audio_fifo_size(fifo.get()) == 0)
                fifoStart = position + skipped;
            if (av_audio_fifo_write(fifo.get(), planePointers, count - skipped) < count - skipped)
                return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
            if (auto sent = sendWholeFrames(false); !sent)
                return sent;
        } else {
            if (auto prepared = prepareFrame(count); !prepared)
                return prepared;
            const size_t bytes = size_t(count) * size_t(channels) * sizeof(float);
            if (samples)
                std::memcpy(frame->data[0], samples, bytes);
            else
                std::memset(frame->data[0], 0, bytes);
            frame->pts = position;
            const int rc = avcodec_send_frame(c, frame.get());
            if (rc < 0)
                return Error(QStringLiteral("Audio encoding failed: %1").arg(errorText(rc)));
            if (auto written = muxer.writeReady(c, packet.get(), stream); !written)
                return written;
        }
        position += count;
        frames -= count;
        if (samples)
            samples += size_t(count) * size_t(channels);
    }
    return ok();
}

Status MovieAudioEncoder::Impl::encode(const AudioRun& run)
{
    if (!started) {
        started = true;
        position = run.start;
    } else if (run.start > position) {
        // The run starts after a gap that stays empty. The encoder takes whole frames only: the
        // last one before the gap is completed with silence, unless that would reach the run.
        const int held = fifo ? av_audio_fifo_size(fifo.get()) : 0;
        const std::int64_t completion = held > 0 ? encoder->frame_size - held : 0;
        if (position + completion >= run.start) {
            if (auto filled = take(nullptr, run.start - position); !filled)
                return filled;
        } else {
            if (auto completed = take(nullptr, completion); !completed)
                return completed;
            position = run.start;
        }
    }
    if (auto filled = take(nullptr, run.silence); !filled)
        return filled;
    return take(run.samples.data(), std::int64_t(run.samples.size()) / settings.channelCount);
}

void MovieAudioEncoder::Impl::loop()
{
    for (;;) {
        AudioRun run;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return aborting || closing || !queue.empty(); });
            if (aborting || queue.empty())
                return;
            run = std::move(queue.front());
            queue.pop_front();
        }
        room.notify_all();
        // After a failure the queue is only emptied, so that callers waiting for room go on.
        if (failure.hasFailed())
            continue;
        if (auto encoded = encode(run); !encoded)
            failure.fail(encoded.error());
    }
}

void MovieAudioEncoder::Impl::stop(bool abandon)
{
    {
        std::lock_guard lock(mutex);
        closing = true;
        if (abandon) {
            aborting = true;
            queue.clear();
        }
    }
    wake.notify_all();
    room.notify_all();
    if (thread.joinable())
        thread.join();
}

MovieAudioEncoder::MovieAudioEncoder(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

MovieAudioEncoder::~MovieAudioEncoder()
{
    d->stop(true);
}

Result<std::unique_ptr<MovieAudioEncoder>> MovieAudioEncoder::create(const AudioTrackSettings& settings, MovieMuxer& muxer,
                                                                     WriterFailure& failure, int capacity, bool withoutEditList)
{
    auto impl = std::make_unique<Impl>(muxer, failure);
    impl->capacity = std::max(1, capacity);
    if (auto ready = impl->setUp(settings); !ready)
        return ready.error();
    if (withoutEditList && impl->fifo)
        impl->primingToSkip = std::max(0, impl->encoder->initial_padding);
    return std::unique_ptr<MovieAudioEncoder>(new MovieAudioEncoder(std::move(impl)));
}

void MovieAudioEncoder::start()
{
    d->thread = std::thread([impl = d.get()] { impl->loop(); });
}

Result<bool> MovieAudioEncoder::submit(AudioRun run, bool wait)
{
    std::unique_lock lock(d->mutex);
    for (;;) {
        if (d->closing)
            return Error(QStringLiteral("The movie is already closed."));
        if (auto failed = d->failure.error())
            return *failed;
        if (int(d->queue.size()) < d->capacity)
            break;
        if (!wait)
            return false;
        d->room.wait(lock);
    }
    d->queue.push_back(std::move(run));
    lock.unlock();
    d->wake.notify_one();
    return true;
}

Status MovieAudioEncoder::finish()
{
    d->stop(false);
    if (auto failed = d->failure.error())
        return *failed;
    AVCodecContext* c = d->encoder.get();
    if (d->fifo)
        if (auto sent = d->sendWholeFrames(true); !sent)
            return sent;
    if (const int rc = avcodec_send_frame(c, nullptr); rc < 0)
        return Error(QStringLiteral("Audio encoding failed: %1").arg(errorText(rc)));
    return d->muxer.writeReady(c, d->packet.get(), d->stream);
}

void MovieAudioEncoder::abort()
{
    d->stop(true);
}

} // namespace kelvara::media

#include "platform/media/MovieWriter.h"

#include "platform/media/MediaSupport.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/PartialFile.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace kelvara {

using namespace media;

namespace {

constexpr AVRational kVideoTimeBase{1, 60000};
constexpr const char* kMicrophoneHandlerName = "co.kelvara.track.microphone";

struct OutputDeleter {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputDeleter>;

struct FifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

struct VideoItem {
    QImage frame;
    double time = 0;
};
struct AudioItem {
    int track = 0;
    std::vector<float> samples;
    std::int64_t frames = 0;
    double time = 0;
};
using QueueItem = std::variant<VideoItem, AudioItem>;

} // namespace

struct MovieWriter::Impl {
    MovieWriterSettings settings;
    std::optional<PartialFile> partial;
    Output output;
    bool headerWritten = false;

    struct VideoTrack {
        CodecContext encoder;
        AVStream* stream = nullptr;
        Sws sws;
        Frame frame = makeFrame();
        int64_t lastPts = AV_NOPTS_VALUE;
        std::int64_t framesWritten = 0;
    } video;

    struct AudioTrack {
        AudioTrackSettings settings;
        CodecContext encoder;
        AVStream* stream = nullptr;
        std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;  // AAC: makes whole encoder frames
        bool placed = false;
        int64_t position = 0;      // next sample on the track's timeline
        int64_t fifoStart = 0;     // timeline position of the FIFO's first sample
        std::vector<std::vector<float>> planes;
    };
    std::vector<AudioTrack> audio;
    Packet packet = makePacket();
    Frame audioFrame = makeFrame();

    // Shared with the live encoder thread and the callers.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<QueueItem> queue;
    int queuedVideo = 0;
    int queuedAudio = 0;
    bool stopping = false;
    std::thread encoderThread;
    WriterDropCounts drops;
    bool failed = false;
    Error error;
    std::atomic<std::int64_t> videoFramesWritten{0};
    std::atomic<bool> closed{false};   // finished or cancelled

    void fail(const Error& reason)
    {
        std::lock_guard lock(mutex);
        if (!failed) {
            failed = true;
            error = reason;
        }
    }
    bool hasFailed() const
    {
        std::lock_guard lock(mutex);
        return failed;
    }
    Status failure() const
    {
        std::lock_guard lock(mutex);
        return error;
    }

    Status setUp();
    Status openVideo();
    Status openAudio(const AudioTrackSettings& track);
    Status writePackets(AVCodecContext* encoder, AVStream* stream);
    Status encodeVideo(const uchar* bgra, qsizetype bytesPerLine, double time);
    Status encodeAudio(int track, const float* samples, std::int64_t frames, double time);
    Status sendAudioFrames(AudioTrack& track, bool flush);
    Status sendAudioSamples(AudioTrack& track, const float* samples, std::int64_t frames);
    Status flushAndClose();
    void removePartial();
    void encoderLoop();
    void stopEncoderThread();
};

Status MovieWriter::Impl::setUp()
{
    initialiseMedia();
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2)
        return Error(QStringLiteral("The movie size %1 x %2 is not a positive even size.").arg(settings.width).arg(settings.height));
    if (settings.container == MovieContainer::mp4 && settings.codec == VideoCodec::hevc)
        return Error(QStringLiteral("HEVC movies are written as QuickTime movies."));
    for (const auto& track : settings.audioTracks) {
        if (track.encoding == AudioEncoding::pcmFloat && settings.container != MovieContainer::mov)
            return Error(QStringLiteral("Float PCM audio needs a QuickTime movie."));
        if (track.sampleRate <= 0 || track.channelCount <= 0 || track.channelCount > 8)
            return Error(QStringLiteral("The audio format %1 Hz, %2 channels is not supported.").arg(track.sampleRate).arg(track.channelCount));
    }
    const QFileInfo target(settings.path);
    if (!QFileInfo(target.absolutePath()).isDir())
        return Error(QStringLiteral("The folder “%1” does not exist.").arg(target.absolutePath()));
    if (target.isDir())
        return Error(QStringLiteral("“%1” is a folder.").arg(target.fileName()));

    // Claim a fresh name beside the target; the file is ours from here on.
    auto claimed = PartialFile::create(settings.path);
    if (!claimed)
        return Error(claimed.error().kind, QStringLiteral("The movie could not be created in “%1”: %2")
                                               .arg(target.absolutePath(), claimed.error().message));
    partial = std::move(claimed).value();

    const char* muxer = settings.container == MovieContainer::mov ? "mov" : "mp4";
    AVFormatContext* raw = nullptr;
    const QByteArray url = "file:" + QFile::encodeName(partial->path());
    int rc = avformat_alloc_output_context2(&raw, nullptr, muxer, url.constData());
    if (rc < 0 || !raw)
        return Error(QStringLiteral("The movie could not be created: %1").arg(errorText(rc)));
    output.reset(raw);

    if (auto opened = openVideo(); !opened)
        return opened;
    for (const auto& track : settings.audioTracks)
        if (auto opened = openAudio(track); !opened)
            return opened;

    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    rc = avio_open2(&output->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (rc < 0)
        return Error(QStringLiteral("The movie could not be created: %1").arg(errorText(rc)));
    AVDictionary* options = nullptr;
    // The header waits for the first fragment: written up front it would pull every track that
    // starts after zero (late audio, a first frame after zero) to the start of the movie.
    if (settings.fragmented)
        av_dict_set(&options, "movflags", "frag_keyframe+delay_moov+default_base_moof", 0);
    rc = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    if (rc < 0)
        return Error(QStringLiteral("The movie could not be started: %1").arg(errorText(rc)));
    headerWritten = true;
    return ok();
}

Status MovieWriter::Impl::openVideo()
{
    const bool hevc = settings.codec == VideoCodec::hevc;
    const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!codec)
        return Error(QStringLiteral("The %1 encoder is not available.").arg(hevc ? "HEVC" : "H.264"));
    video.encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = video.encoder.get();
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = kVideoTimeBase;
    // The encoders take their level and rate control from the frame rate; left unknown they would
    // read the fine time base as 60000 frames a second and mark the stream with the top level,
    // which many players refuse. Unknown is taken as the fastest capture rate.
    c->framerate = settings.expectedFrameRate > 0 ? av_d2q(settings.expectedFrameRate, 1000000) : AVRational{60, 1};
    if (settings.averageBitRate > 0)
        c->bit_rate = settings.averageBitRate;
    if (settings.keyFrameInterval > 0)
        c->gop_size = settings.keyFrameInterval;
    // The frames are converted with the BT.709 matrix into limited range, and tagged so, with the
    // primaries of the colour space they were made in.
    c->color_primaries = settings.colourPrimaries == ColourPrimaries::displayP3 ? AVCOL_PRI_SMPTE432 : AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->thread_count = 0;
    // Fragments start at key frames and carry no edit list: without reordered frames the video
    // starts at zero and the other tracks keep their place.
    if (settings.fragmented)
        c->max_b_frames = 0;
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const QByteArray preset = (settings.encoderPreset.isEmpty() ? QStringLiteral("veryfast") : settings.encoderPreset).toUtf8();
    av_opt_set(c->priv_data, "preset", preset.constData(), 0);
    if (hevc)
        av_opt_set(c->priv_data, "x265-params", settings.fragmented ? "log-level=error:bframes=0" : "log-level=error", 0);
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0)
        return Error(QStringLiteral("The video encoder could not be started: %1").arg(errorText(rc)));

    video.stream = avformat_new_stream(output.get(), nullptr);
    if (!video.stream)
        return Error(QStringLiteral("Out of memory."));
    rc = avcodec_parameters_from_context(video.stream->codecpar, c);
    if (rc < 0)
        return Error(QStringLiteral("The video track could not be made: %1").arg(errorText(rc)));
    if (hevc)
        video.stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');  // what other players expect
    video.stream->time_base = kVideoTimeBase;
    if (settings.expectedFrameRate > 0)
        video.stream->avg_frame_rate = c->framerate;
    if (settings.rotationDegrees % 360 != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(video.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (!matrix)
            return Error(QStringLiteral("Out of memory."));
        av_display_rotation_set(matrix, settings.rotationDegrees);
    }

    video.sws.reset(sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, settings.width, settings.height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!video.sws)
        return Error(QStringLiteral("The frame converter could not be made."));
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(video.sws.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    video.frame->format = AV_PIX_FMT_YUV420P;
    video.frame->width = settings.width;
    video.frame->height = settings.height;
    video.frame->color_primaries = c->color_primaries;
    video.frame->color_trc = AVCOL_TRC_BT709;
    video.frame->colorspace = AVCOL_SPC_BT709;
    video.frame->color_range = AVCOL_RANGE_MPEG;
    rc = av_frame_get_buffer(video.frame.get(), 0);
    if (rc < 0)
        return Error(QStringLiteral("Out of memory."));
    return ok();
}

Status MovieWriter::Impl::openAudio(const AudioTrackSettings& trackSettings)
{
    AudioTrack track;
    track.settings = trackSettings;
    const bool pcm = trackSettings.encoding == AudioEncoding::pcmFloat;
    const AVCodec* codec = avcodec_find_encoder(pcm ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_AAC);
    if (!codec)
        return Error(QStringLiteral("The audio encoder is not available."));
    track.encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = track.encoder.get();
    c->sample_rate = trackSettings.sampleRate;
    av_channel_layout_default(&c->ch_layout, trackSettings.channelCount);
    c->sample_fmt = pcm ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    if (!pcm)
        c->bit_rate = trackSettings.bitRate;
    c->time_base = AVRational{1, trackSettings.sampleRate};
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0)
        return Error(QStringLiteral("The audio encoder could not be started: %1").arg(errorText(rc)));
    track.stream = avformat_new_stream(output.get(), nullptr);
    if (!track.stream)
        return Error(QStringLiteral("Out of memory."));
    rc = avcodec_parameters_from_context(track.stream->codecpar, c);
    if (rc < 0)
        return Error(QStringLiteral("The audio track could not be made: %1").arg(errorText(rc)));
    track.stream->time_base = c->time_base;
    for (const auto& [key, value] : trackSettings.metadata) {
        // The 5.1 muxer writes no track-level "mdta" keys but keeps the handler name, which the
        // probe reads back as the microphone mark.
        if (key == QLatin1String(microphoneTrackKey) && value == QLatin1String("1"))
            av_dict_set(&track.stream->metadata, "handler_name", kMicrophoneHandlerName, 0);
        else
            av_dict_set(&track.stream->metadata, key.toUtf8().constData(), value.toUtf8().constData(), 0);
    }
    if (!pcm) {
        track.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, trackSettings.channelCount, c->frame_size * 4));
        if (!track.fifo)
            return Error(QStringLiteral("Out of memory."));
    }
    track.planes.resize(size_t(trackSettings.channelCount));
    audio.push_back(std::move(track));
    return ok();
}

Status MovieWriter::Impl::writePackets(AVCodecContext* encoder, AVStream* stream)
{
    for (;;) {
        int rc = avcodec_receive_packet(encoder, packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return ok();
        if (rc < 0)
            return Error(QStringLiteral("Encoding failed: %1").arg(errorText(rc)));
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        rc = av_interleaved_write_frame(output.get(), packet.get());
        if (rc < 0)
            return Error(QStringLiteral("The movie could not be written: %1").arg(errorText(rc)));
    }
}

Status MovieWriter::Impl::encodeVideo(const uchar* bgra, qsizetype bytesPerLine, double time)
{
    if (!std::isfinite(time) || time < 0)
        return Error(ErrorKind::badTime, QStringLiteral("The frame's time is not a valid time."));
    const int64_t pts = std::llround(time * kVideoTimeBase.den);
    if (video.lastPts != AV_NOPTS_VALUE && pts <= video.lastPts)
        return Error(ErrorKind::badTime, QStringLiteral("The frame's time is not after the previous frame's."));
    int rc = av_frame_make_writable(video.frame.get());
    if (rc < 0)
        return Error(QStringLiteral("Out of memory."));
    const uint8_t* source[4] = {bgra, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {int(bytesPerLine), 0, 0, 0};
    sws_scale(video.sws.get(), source, sourceStride, 0, settings.height, video.frame->data, video.frame->linesize);
    video.frame->pts = pts;
    video.lastPts = pts;
    rc = avcodec_send_frame(video.encoder.get(), video.frame.get());
    if (rc < 0)
        return Error(QStringLiteral("Encoding failed: %1").arg(errorText(rc)));
    if (auto written = writePackets(video.encoder.get(), video.stream); !written)
        return written;
    ++videoFramesWritten;
    return ok();
}

Status MovieWriter::Impl::sendAudioFrames(AudioTrack& track, bool flush)
{
    AVCodecContext* c = track.encoder.get();
    const int frameSize = c->frame_size;
    while (av_audio_fifo_size(track.fifo.get()) >= frameSize || (flush && av_audio_fifo_size(track.fifo.get()) > 0)) {
        const int count = std::min(frameSize, av_audio_fifo_size(track.fifo.get()));
        av_frame_unref(audioFrame.get());
        audioFrame->format = c->sample_fmt;
        audioFrame->sample_rate = c->sample_rate;
        audioFrame->nb_samples = count;
        av_channel_layout_copy(&audioFrame->ch_layout, &c->ch_layout);
        if (av_frame_get_buffer(audioFrame.get(), 0) < 0)
            return Error(QStringLiteral("Out of memory."));
        av_audio_fifo_read(track.fifo.get(), reinterpret_cast<void**>(audioFrame->data), count);
        audioFrame->pts = track.fifoStart;
        track.fifoStart += count;
        int rc = avcodec_send_frame(c, audioFrame.get());
        if (rc < 0)
            return Error(QStringLiteral("Audio encoding failed: %1").arg(errorText(rc)));
        if (auto written = writePackets(c, track.stream); !written)
            return written;
    }
    return ok();
}

// Appends samples at the track's current position; nullptr means silence.
Status MovieWriter::Impl::sendAudioSamples(AudioTrack& track, const float* samples, std::int64_t frames)
{
    const int channels = track.settings.channelCount;
    AVCodecContext* c = track.encoder.get();
    constexpr std::int64_t kChunk = 8192;
    while (frames > 0) {
        const int count = int(std::min(frames, kChunk));
        if (track.fifo) {
            void* planes[8] = {};
            for (int ch = 0; ch < channels; ++ch) {
                auto& plane = track.planes[size_t(ch)];
                plane.assign(size_t(count), 0.0f);
                if (samples)
                    for (int i = 0; i < count; ++i)
                        plane[size_t(i)] = samples[size_t(i) * size_t(channels) + size_t(ch)];
                planes[ch] = plane.data();
            }
            if (av_audio_fifo_size(track.fifo.get()) == 0)
                track.fifoStart = track.position;
            if (av_audio_fifo_write(track.fifo.get(), planes, count) < count)
                return Error(QStringLiteral("Out of memory."));
            if (auto sent = sendAudioFrames(track, false); !sent)
                return sent;
        } else {
            av_frame_unref(audioFrame.get());
            audioFrame->format = c->sample_fmt;
            audioFrame->sample_rate = c->sample_rate;
            audioFrame->nb_samples = count;
            av_channel_layout_copy(&audioFrame->ch_layout, &c->ch_layout);
            if (av_frame_get_buffer(audioFrame.get(), 0) < 0)
                return Error(QStringLiteral("Out of memory."));
            const size_t bytes = size_t(count) * size_t(channels) * sizeof(float);
            if (samples)
                std::memcpy(audioFrame->data[0], samples, bytes);
            else
                std::memset(audioFrame->data[0], 0, bytes);
            audioFrame->pts = track.position;
            int rc = avcodec_send_frame(c, audioFrame.get());
            if (rc < 0)
                return Error(QStringLiteral("Audio encoding failed: %1").arg(errorText(rc)));
            if (auto written = writePackets(c, track.stream); !written)
                return written;
        }
        track.position += count;
        frames -= count;
        if (samples)
            samples += size_t(count) * size_t(channels);
    }
    return ok();
}

Status MovieWriter::Impl::encodeAudio(int index, const float* samples, std::int64_t frames, double time)
{
    if (index < 0 || index >= int(audio.size()))
        return Error(QStringLiteral("There is no audio track %1.").arg(index));
    if (!std::isfinite(time))
        return Error(QStringLiteral("The audio's time is not a valid time."));
    if (frames <= 0)
        return ok();
    AudioTrack& track = audio[size_t(index)];
    const int channels = track.settings.channelCount;
    int64_t at = std::llround(time * track.settings.sampleRate);
    if (!track.placed) {
        if (at < 0) {
            // Samples before the movie's start are not kept.
            const int64_t skip = std::min<int64_t>(-at, frames);
            samples += size_t(skip) * size_t(channels);
            frames -= skip;
            at = 0;
            if (frames == 0)
                return ok();
        }
        track.placed = true;
        track.position = at;
    } else if (at > track.position + track.settings.sampleRate / 1000) {
        // A gap in the delivered audio becomes silence so that later sound stays in sync.
        if (auto filled = sendAudioSamples(track, nullptr, at - track.position); !filled)
            return filled;
    }
    return sendAudioSamples(track, samples, frames);
}

Status MovieWriter::Impl::flushAndClose()
{
    if (auto sent = avcodec_send_frame(video.encoder.get(), nullptr); sent < 0)
        return Error(QStringLiteral("Encoding failed: %1").arg(errorText(sent)));
    if (auto written = writePackets(video.encoder.get(), video.stream); !written)
        return written;
    for (auto& track : audio) {
        if (track.fifo)
            if (auto sent = sendAudioFrames(track, true); !sent)
                return sent;
        if (avcodec_send_frame(track.encoder.get(), nullptr) < 0)
            return Error(QStringLiteral("Audio encoding failed."));
        if (auto written = writePackets(track.encoder.get(), track.stream); !written)
            return written;
    }
    int rc = av_write_trailer(output.get());
    if (rc < 0)
        return Error(QStringLiteral("The movie could not be completed: %1").arg(errorText(rc)));
    avio_flush(output->pb);
    if (output->pb->error < 0)
        return Error(QStringLiteral("The movie could not be written: %1").arg(errorText(output->pb->error)));
    rc = avio_closep(&output->pb);
    if (rc < 0)
        return Error(QStringLiteral("The movie could not be written: %1").arg(errorText(rc)));
    Status committed = partial->commit();
    partial.reset();
    if (!committed)
        return Error(committed.error().kind, QStringLiteral("The movie could not be saved as “%1”: %2")
                                                 .arg(QFileInfo(settings.path).fileName(), committed.error().message));
    return ok();
}

void MovieWriter::Impl::removePartial()
{
    if (output && output->pb)
        avio_closep(&output->pb);
    partial.reset();
}

void MovieWriter::Impl::encoderLoop()
{
    for (;;) {
        QueueItem item;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            item = std::move(queue.front());
            queue.pop_front();
            if (std::holds_alternative<VideoItem>(item))
                --queuedVideo;
            else
                --queuedAudio;
            if (failed)
                continue;
        }
        wake.notify_all();
        Status status;
        if (auto* frame = std::get_if<VideoItem>(&item))
            status = encodeVideo(frame->frame.constBits(), frame->frame.bytesPerLine(), frame->time);
        else {
            auto& buffer = std::get<AudioItem>(item);
            status = encodeAudio(buffer.track, buffer.samples.data(), buffer.frames, buffer.time);
        }
        if (!status) {
            // A late or repeated capture time loses that frame, not the recording.
            if (status.error().is(ErrorKind::badTime)) {
                std::lock_guard lock(mutex);
                ++drops.videoFrames;
            } else {
                fail(status.error());
            }
        }
    }
}

void MovieWriter::Impl::stopEncoderThread()
{
    if (!encoderThread.joinable())
        return;
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    encoderThread.join();
}

MovieWriter::MovieWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

MovieWriter::~MovieWriter()
{
    if (!d->closed)
        cancel();
}

Result<std::unique_ptr<MovieWriter>> MovieWriter::create(const MovieWriterSettings& settings)
{
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    if (auto ready = impl->setUp(); !ready) {
        impl->removePartial();
        return ready.error();
    }
    if (settings.live)
        impl->encoderThread = std::thread([raw = impl.get()] { raw->encoderLoop(); });
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(impl)));
}

const MovieWriterSettings& MovieWriter::settings() const
{
    return d->settings;
}

bool MovieWriter::isReadyForMoreMediaData() const
{
    if (!d->settings.live)
        return true;
    std::lock_guard lock(d->mutex);
    return d->queuedVideo < std::max(1, d->settings.liveVideoQueueCapacity);
}

Status MovieWriter::appendVideoFrame(const QImage& frame, double time)
{
    if (frame.size() != QSize(d->settings.width, d->settings.height))
        return Error(QStringLiteral("The frame is %1 x %2, the movie %3 x %4.")
                         .arg(frame.width()).arg(frame.height()).arg(d->settings.width).arg(d->settings.height));
    if (frame.format() != QImage::Format_ARGB32_Premultiplied && frame.format() != QImage::Format_RGB32
        && frame.format() != QImage::Format_ARGB32) {
        const QImage converted = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return appendVideoFrame(converted.constBits(), converted.bytesPerLine(), time);
    }
    return appendVideoFrame(frame.constBits(), frame.bytesPerLine(), time);
}

Status MovieWriter::appendVideoFrame(const uchar* bgra, qsizetype bytesPerLine, double time)
{
    if (d->closed)
        return Error(QStringLiteral("The movie is already closed."));
    if (d->hasFailed())
        return d->failure();
    if (!bgra || bytesPerLine < qsizetype(d->settings.width) * 4)
        return Error(QStringLiteral("The frame has no pixels."));
    if (!d->settings.live) {
        Status status = d->encodeVideo(bgra, bytesPerLine, time);
        if (!status && !status.error().is(ErrorKind::badTime))
            d->fail(status.error());
        return status;
    }
    {
        std::lock_guard lock(d->mutex);
        if (d->queuedVideo >= std::max(1, d->settings.liveVideoQueueCapacity)) {
            ++d->drops.videoFrames;
            return ok();
        }
    }
    // Copy outside the lock: the caller's buffer is only lent for this call.
    QImage copy(d->settings.width, d->settings.height, QImage::Format_ARGB32_Premultiplied);
    if (copy.isNull())
        return Error(QStringLiteral("Out of memory."));
    const qsizetype rowBytes = qsizetype(d->settings.width) * 4;
    for (int y = 0; y < d->settings.height; ++y)
        std::memcpy(copy.scanLine(y), bgra + y * bytesPerLine, size_t(rowBytes));
    {
        std::lock_guard lock(d->mutex);
        if (d->queuedVideo >= std::max(1, d->settings.liveVideoQueueCapacity)) {
            ++d->drops.videoFrames;
            return ok();
        }
        d->queue.emplace_back(VideoItem{std::move(copy), time});
        ++d->queuedVideo;
    }
    d->wake.notify_all();
    return ok();
}

Status MovieWriter::appendAudio(int track, const float* interleaved, std::int64_t frameCount, double time)
{
    if (d->closed)
        return Error(QStringLiteral("The movie is already closed."));
    if (d->hasFailed())
        return d->failure();
    if (track < 0 || track >= int(d->settings.audioTracks.size()))
        return Error(QStringLiteral("There is no audio track %1.").arg(track));
    if (frameCount < 0 || (frameCount > 0 && !interleaved))
        return Error(QStringLiteral("The audio buffer is empty."));
    if (!d->settings.live) {
        Status status = d->encodeAudio(track, interleaved, frameCount, time);
        if (!status)
            d->fail(status.error());
        return status;
    }
    const size_t values = size_t(frameCount) * size_t(d->settings.audioTracks[size_t(track)].channelCount);
    AudioItem item{track, std::vector<float>(interleaved, interleaved + values), frameCount, time};
    {
        std::lock_guard lock(d->mutex);
        if (d->queuedAudio >= std::max(1, d->settings.liveAudioQueueCapacity)) {
            ++d->drops.audioBuffers;
            return ok();
        }
        d->queue.emplace_back(std::move(item));
        ++d->queuedAudio;
    }
    d->wake.notify_all();
    return ok();
}

Status MovieWriter::finish()
{
    if (d->closed)
        return Error(QStringLiteral("The movie is already closed."));
    d->stopEncoderThread();
    d->closed = true;
    Status status = d->hasFailed() ? d->failure() : d->flushAndClose();
    if (!status) {
        d->fail(status.error());
        d->removePartial();
    }
    return status;
}

void MovieWriter::cancel()
{
    if (d->closed)
        return;
    {
        std::lock_guard lock(d->mutex);
        d->queue.clear();
        d->queuedVideo = 0;
        d->queuedAudio = 0;
    }
    d->stopEncoderThread();
    d->closed = true;
    d->removePartial();
}

bool MovieWriter::hasFailed() const
{
    return d->hasFailed();
}

QString MovieWriter::errorMessage() const
{
    std::lock_guard lock(d->mutex);
    return d->error.message;
}

WriterDropCounts MovieWriter::dropCounts() const
{
    std::lock_guard lock(d->mutex);
    return d->drops;
}

std::int64_t MovieWriter::videoFramesWritten() const
{
    return d->videoFramesWritten.load();
}

QString MovieWriter::partialPath() const
{
    return d->partial ? d->partial->path() : QString();
}

std::int64_t MovieWriter::baseBitRate(int width, int height, VideoCodec codec)
{
    return std::int64_t(width) * std::int64_t(height) * (codec == VideoCodec::hevc ? 3 : 5);
}

} // namespace kelvara

#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"

#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <mutex>

namespace kelvara {

using namespace media;

struct VideoReading final : media::VideoFrameReaderBackend {
    std::optional<VideoFrame> nextFrame(const std::function<bool()>& interrupt) override;
    bool wasInterrupted() const override;
    ReaderStatus status() const override;
    QString errorMessage() const override;
    Error error() const override;
    void cancel() override;
    Status seek(double startTime, std::optional<double> endTime, SeekLanding landing) override;
    bool moveStartForward(double startTime) override;
    void setOutputSize(QSize size) override;
    QSize naturalSize() const override;
    QSize outputSize() const override;
    int rotationDegrees() const override;
    double nominalFrameRate() const override;
    VideoReaderCounts counts() const override;

    FormatInput input;
    CodecContext decoder;
    AVStream* stream = nullptr;
    FrameConverter converter;
    Packet packet = makePacket();
    Frame frame = makeFrame();
    Frame held;      // the latest frame before the start time: shown at the start unless one begins there
    Frame pending;   // decoded, due after `held`
    Frame lookahead; // decoded while finding the place to start, handed out before anything else
    bool endReached = false;
    bool interrupted = false;   // the last nextFrame gave up when asked to
    VideoReaderOptions options;
    QSize deliveredSize;
    int rotation = 0;
    double frameRate = 0;
    double nominalDuration = 0;
    bool inputEnded = false;
    bool decoderDrained = false;
    double lastTime = -INFINITY;
    double lastEnd = -INFINITY;    // when the last frame delivered stops being shown
    QString path;
    std::optional<double> cutOffAt;   // set when the file ends before the track's data does
    bool rangeEndSeen = false;         // a frame at or after the end time came
    // While finding the frame shown at an exact start: the latest time of a packet sent that is
    // at or before the start. A frame shown before it is never delivered, so one that no other
    // frame refers to need not be decoded at all.
    std::optional<double> sentUpToStart;
    VideoReaderCounts readerCounts;   // decoding thread only

    mutable std::mutex statusMutex;
    ReaderStatus readerStatus = ReaderStatus::reading;
    Error readerError;

    void fail(Error failure)
    {
        std::lock_guard lock(statusMutex);
        if (readerStatus == ReaderStatus::reading) {
            readerStatus = ReaderStatus::failed;
            readerError = std::move(failure);
        }
    }
    // A cut-off file that ran out before the requested range did is a failure, not an end.
    void complete()
    {
        if (inputEnded && cutOffAt && !rangeEndSeen) {
            fail(cutOffError(path, cutOffAt));
            return;
        }
        std::lock_guard lock(statusMutex);
        if (readerStatus == ReaderStatus::reading)
            readerStatus = ReaderStatus::completed;
    }
    bool isReading() const
    {
        std::lock_guard lock(statusMutex);
        return readerStatus == ReaderStatus::reading;
    }
    // Why a reader that is not reading stopped.
    Error stoppedError() const
    {
        std::lock_guard lock(statusMutex);
        if (readerStatus == ReaderStatus::cancelled)
            return Error(ErrorKind::cancelled, QStringLiteral("The reading was cancelled."));
        return Error(readerError);
    }

    double frameTime(const AVFrame* f) const
    {
        if (const auto pts = frameStamp(f))
            return toSeconds(*pts, stream->time_base);
        return std::isfinite(lastTime) ? lastTime + nominalDuration : 0.0;
    }

    // The decoder's failure `rc` as an error. A decoder that cannot get memory for a picture may
    // report the data as invalid ("no frame"): when a few pictures of the track's size cannot be
    // had now either, memory ran short and the movie is not to blame.
    Error decodingError(int rc) const
    {
        if (rc != AVERROR(ENOMEM) && memoryIsShort())
            rc = AVERROR(ENOMEM);
        return Error(errorKindOf(rc, ErrorKind::unreadable), QStringLiteral("The video could not be decoded: %1").arg(errorText(rc)));
    }

    bool memoryIsShort() const
    {
        constexpr int pictures = 4; // what frame threads hold at once, give or take
        const AVCodecParameters* parameters = stream->codecpar;
        const AVPixelFormat format = decoder->pix_fmt != AV_PIX_FMT_NONE ? decoder->pix_fmt : AVPixelFormat(parameters->format);
        if (format == AV_PIX_FMT_NONE || parameters->width <= 0 || parameters->height <= 0)
            return false;
        Frame probes[pictures];
        for (Frame& probe : probes) {
            probe = makeFrame();
            if (!probe)
                return true;
            probe->format = format;
            probe->width = parameters->width;
            probe->height = parameters->height;
            const int rc = av_frame_get_buffer(probe.get(), 0);
            if (rc == AVERROR(ENOMEM))
                return true;
            if (rc < 0)
                return false;
        }
        return false;
    }

    double frameDuration(const AVFrame* f) const
    {
        if (f->pkt_duration > 0)
            return toSeconds(f->pkt_duration, stream->time_base);
        return nominalDuration;
    }

    // The next decoded frame in presentation order; false at the end or on failure.
    bool decodeNext(AVFrame* into)
    {
        if (lookahead) {
            av_frame_move_ref(into, lookahead.get());
            lookahead.reset();
            return true;
        }
        for (;;) {
            if (!isReading())
                return false;
            int rc = avcodec_receive_frame(decoder.get(), into);
            if (rc >= 0) {
                ++readerCounts.decoded;
                return true;
            }
            if (rc == AVERROR_EOF) {
                decoderDrained = true;
                return false;
            }
            if (rc != AVERROR(EAGAIN)) {
                fail(decodingError(rc));
                return false;
            }
            if (inputEnded) {
                // Sent the flush already and the decoder still wants input: it is done.
                decoderDrained = true;
                return false;
            }
            rc = av_read_frame(input.get(), packet.get());
            if (rc == AVERROR_EOF) {
                inputEnded = true;
                avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            if (rc < 0) {
                fail(cutOffAt ? cutOffError(path, cutOffAt)
                              : Error(errorKindOf(rc, ErrorKind::unreadable), QStringLiteral("The video could not be read: %1").arg(errorText(rc))));
                return false;
            }
            if (packet->stream_index == stream->index && !isBeyondCut(packet.get(), stream, cutOffAt)) {
                keepFrameBeyondEdit(packet.get(), stream);
                skipFramesBeforeStart(packet.get());
                rc = avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
                // A damaged packet is passed over, unless it was memory the decoder lacked.
                if (rc < 0 && rc != AVERROR(EAGAIN) && (rc != AVERROR_INVALIDDATA || memoryIsShort())) {
                    fail(decodingError(rc));
                    return false;
                }
            } else {
                av_packet_unref(packet.get());
            }
        }
    }

    // Lets the decoder drop `next` unless another frame refers to it, when a frame shown after it
    // and still at or before the start was sent already (frames are sent in decoding order).
    void skipFramesBeforeStart(const AVPacket* next)
    {
        AVDiscard discard = AVDISCARD_DEFAULT;
        if (sentUpToStart && next->pts != AV_NOPTS_VALUE) {
            const double time = toSeconds(next->pts, stream->time_base);
            if (time < *sentUpToStart)
                discard = AVDISCARD_NONREF;
            else if (time <= options.startTime)
                sentUpToStart = time;
        }
        decoder->skip_frame = discard;
    }

    void resetPosition()
    {
        held.reset();
        pending.reset();
        lookahead.reset();
        endReached = false;
        inputEnded = false;
        decoderDrained = false;
        lastTime = -INFINITY;
        lastEnd = -INFINITY;
        sentUpToStart.reset();
        avcodec_flush_buffers(decoder.get());
    }

    // Places the demuxer so that the first frame decoded is at or before `time`. Seeking goes by the
    // index's decoding times, which can lie before the presentation times, so a key frame found that
    // way may still be shown after `time`: then an earlier place is tried.
    Status position(double time, SeekLanding landing)
    {
        const double first = stream->start_time != AV_NOPTS_VALUE ? toSeconds(stream->start_time, stream->time_base) : 0.0;
        double target = time;
        for (int attempt = 0;; ++attempt) {
            resetPosition();
            // A key frame landing learns its start only from the first frame: every frame after
            // that one is delivered.
            if (landing == SeekLanding::exact)
                sentUpToStart = -INFINITY;
            const bool fromStart = target <= first || attempt >= 8;
            int rc = 0;
            if (fromStart) {
                const int64_t startTs = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
                rc = avformat_seek_file(input.get(), stream->index, INT64_MIN, startTs, startTs, 0);
            } else {
                rc = av_seek_frame(input.get(), stream->index, std::llround(target / av_q2d(stream->time_base)), AVSEEK_FLAG_BACKWARD);
            }
            if (rc < 0) {
                if (fromStart)
                    return Error(ErrorKind::unsupported, QStringLiteral("The video cannot be repositioned: %1").arg(errorText(rc)));
                target = first;
                continue;
            }
            Frame probe = makeFrame();
            if (!decodeNext(probe.get())) {
                if (!isReading())
                    return stoppedError();
                if (fromStart) {
                    resetPosition();
                    return ok();
                }
                target = std::min(target, time) - std::max(1.0, time - target);
                continue;
            }
            const double shown = frameTime(probe.get());
            if (shown <= time || fromStart) {
                lookahead = std::move(probe);
                if (landing == SeekLanding::keyFrame)
                    options.startTime = std::min(time, shown);
                return ok();
            }
            target = std::min(target, time) - std::max(1.0, 2 * (shown - time));
        }
    }

    // Hands out `source`, which is left empty when its decoded picture goes with the frame.
    std::optional<VideoFrame> deliver(AVFrame* source)
    {
        ++readerCounts.converted;
        VideoFrame result;
        result.time = frameTime(source);
        result.duration = frameDuration(source);
        const bool sharp = options.scaling == ScalingFilter::lanczos;
        if (options.decodedPictures) {
            Frame taken = makeFrame();
            if (!taken) {
                fail(Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory.")));
                return std::nullopt;
            }
            av_frame_move_ref(taken.get(), source);
            result.decoded = DecodedPictureAccess::make(std::move(taken), deliveredSize, sharp);
        } else {
            auto image = converter.convert(source, deliveredSize, sharp);
            if (!image) {
                fail(image.error());
                return std::nullopt;
            }
            result.image = std::move(*image);
        }
        lastTime = result.time;
        lastEnd = result.time + result.duration;
        return result;
    }
};

namespace {

struct PictureConverting final : media::PictureConverterBackend {
    Result<QImage> convert(const DecodedPicture& picture) override
    {
        return converter.convert(DecodedPictureAccess::frame(picture), picture.size(), DecodedPictureAccess::sharp(picture));
    }

    FrameConverter converter;
};

} // namespace

std::unique_ptr<media::PictureConverterBackend> media::createPictureConverter()
{
    return std::make_unique<PictureConverting>();
}

Result<std::unique_ptr<media::VideoFrameReaderBackend>> media::openVideoReader(const QString& path, const VideoReaderOptions& options)
{
    auto impl = std::make_unique<VideoReading>();
    auto input = openMediaFile(path);
    if (!input)
        return input.error();
    impl->input = std::move(*input);
    const int index = streamOfKind(impl->input.get(), AVMEDIA_TYPE_VIDEO, options.videoTrack);
    if (index < 0)
        return Error(ErrorKind::notFound, QStringLiteral("No video track"));
    impl->stream = impl->input->streams[index];
    impl->path = path;
    impl->cutOffAt = dataCutOffAt(impl->input.get(), impl->stream);
    for (unsigned i = 0; i < impl->input->nb_streams; ++i)
        if (int(i) != index)
            impl->input->streams[i]->discard = AVDISCARD_ALL;

    auto decoder = openDecoder(impl->stream, options.threadCount);
    if (!decoder)
        return decoder.error();
    impl->decoder = std::move(*decoder);
    impl->options = options;
    impl->converter = FrameConverter(options.conversionThreads);
    impl->rotation = streamRotation(impl->stream);
    AVRational rate = impl->stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = impl->stream->r_frame_rate;
    impl->frameRate = (rate.num > 0 && rate.den > 0) ? av_q2d(rate) : 0;
    impl->nominalDuration = impl->frameRate > 0 ? 1.0 / impl->frameRate : 0;
    impl->deliveredSize = options.outputSize.isEmpty() ? QSize(impl->stream->codecpar->width, impl->stream->codecpar->height)
                                                    : options.outputSize;
    if (impl->deliveredSize.isEmpty())
        return Error(ErrorKind::unreadable, QStringLiteral("The video track has no size."));

    if (options.startTime > 0) {
        // Land on the key frame at or before the start; frames before it are decoded and skipped.
        if (auto placed = impl->position(options.startTime, SeekLanding::exact); !placed)
            return placed.error();
    }
    return std::unique_ptr<media::VideoFrameReaderBackend>(std::move(impl));
}

bool VideoReading::wasInterrupted() const
{
    return interrupted;
}

bool VideoReading::moveStartForward(double startTime)
{
    auto& s = *this;
    if (!s.isReading() || !std::isfinite(startTime) || startTime < s.options.startTime || startTime < s.lastEnd - 1e-9 || s.endReached)
        return false;
    // A frame decoded after the last one delivered and shown after the new start would have been
    // due before it: the frame shown at the new start went out already.
    if (s.pending && s.frameTime(s.pending.get()) > startTime)
        return false;
    // Going back to a key frame past where decoding stands is quicker than decoding on to it.
    double decoded = s.lastTime;
    for (const Frame* f : {&s.held, &s.pending, &s.lookahead})
        if (*f)
            decoded = std::max(decoded, s.frameTime(f->get()));
    const int at = av_index_search_timestamp(s.stream, std::llround(startTime / av_q2d(s.stream->time_base)), AVSEEK_FLAG_BACKWARD);
    if (const AVIndexEntry* entry = at >= 0 ? avformat_index_get_entry(s.stream, at) : nullptr;
        entry && (entry->flags & AVINDEX_KEYFRAME) && toSeconds(entry->timestamp, s.stream->time_base) > decoded + 1e-6)
        return false;
    if (s.pending) {
        s.held = std::move(s.pending);
        s.pending.reset();
    }
    s.options.startTime = startTime;
    return true;
}

std::optional<VideoFrame> VideoReading::nextFrame(const std::function<bool()>& interrupt)
{
    auto& s = *this;
    s.interrupted = false;
    if (!s.isReading())
        return std::nullopt;
    if (s.pending) {
        Frame next = std::move(s.pending);
        return s.deliver(next.get());
    }
    if (s.endReached) {
        s.complete();
        return std::nullopt;
    }
    for (;;) {
        if (interrupt && interrupt()) {
            s.interrupted = true;
            return std::nullopt;
        }
        av_frame_unref(s.frame.get());
        if (!s.decodeNext(s.frame.get())) {
            if (!s.isReading())
                return std::nullopt;
            s.endReached = true;
            if (s.held) {
                // The start lies at or after the last frame, which is what is shown there.
                Frame last = std::move(s.held);
                return s.deliver(last.get());
            }
            s.complete();
            return std::nullopt;
        }
        const double time = s.frameTime(s.frame.get());
        // Frames must move forward; a frame that repeats a time is skipped.
        if (time <= s.lastTime || (s.held && time <= s.frameTime(s.held.get())))
            continue;
        if (time < s.options.startTime) {
            // The frame shown at the start, unless a later one still begins before it.
            if (!s.held)
                s.held = makeFrame();
            av_frame_unref(s.held.get());
            av_frame_move_ref(s.held.get(), s.frame.get());
            continue;
        }
        const bool pastEnd = s.options.endTime && time >= *s.options.endTime;
        s.rangeEndSeen = s.rangeEndSeen || pastEnd;
        if (s.held && time > s.options.startTime) {
            Frame first = std::move(s.held);
            if (pastEnd)
                s.endReached = true;
            else {
                s.pending = makeFrame();
                av_frame_move_ref(s.pending.get(), s.frame.get());
            }
            return s.deliver(first.get());
        }
        s.held.reset();
        if (pastEnd) {
            s.endReached = true;
            s.complete();
            return std::nullopt;
        }
        return s.deliver(s.frame.get());
    }
}

ReaderStatus VideoReading::status() const
{
    std::lock_guard lock(statusMutex);
    return readerStatus;
}

QString VideoReading::errorMessage() const
{
    std::lock_guard lock(statusMutex);
    return readerError.message;
}

Error VideoReading::error() const
{
    std::lock_guard lock(statusMutex);
    return readerError;
}

void VideoReading::cancel()
{
    std::lock_guard lock(statusMutex);
    if (readerStatus == ReaderStatus::reading)
        readerStatus = ReaderStatus::cancelled;
}

Status VideoReading::seek(double startTime, std::optional<double> endTime, SeekLanding landing)
{
    auto& s = *this;
    {
        std::lock_guard lock(s.statusMutex);
        if (s.readerStatus == ReaderStatus::completed)
            s.readerStatus = ReaderStatus::reading;
    }
    if (!s.isReading())
        return s.stoppedError();
    if (!std::isfinite(startTime))
        return Error(ErrorKind::badTime, QStringLiteral("The time to read from is not a number."));
    s.interrupted = false;
    s.options.startTime = startTime;
    s.options.endTime = endTime;
    return s.position(startTime, landing);
}

void VideoReading::setOutputSize(QSize size)
{
    deliveredSize = size.isEmpty() ? naturalSize() : size;
}

QSize VideoReading::naturalSize() const
{
    return QSize(stream->codecpar->width, stream->codecpar->height);
}

QSize VideoReading::outputSize() const
{
    return deliveredSize;
}

int VideoReading::rotationDegrees() const
{
    return rotation;
}

double VideoReading::nominalFrameRate() const
{
    return frameRate;
}

VideoReaderCounts VideoReading::counts() const
{
    return readerCounts;
}

} // namespace kelvara

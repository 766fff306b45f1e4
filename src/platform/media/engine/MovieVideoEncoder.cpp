#include "platform/media/engine/MovieVideoEncoder.h"

#include "platform/media/ColourConversion.h"
#include "platform/system/Memory.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara::media {

namespace {

constexpr AVRational kVideoTimeBase{1, MovieWriter::videoTimeScale};
// Frames in the writer at once when the caller does not choose: enough to keep the converters
// and the encoder busy, and no more than this much memory.
constexpr std::int64_t kSlotMemory = 128LL * 1024 * 1024;
// Live mode: converted frames waiting for the encoder. The encoder is slow for its first frames
// (it builds its look-ahead), so the writer holds about this much of a recording, in memory no
// larger than the bound.
constexpr double kLiveBacklogSeconds = 0.75;
constexpr std::int64_t kLiveBacklogMemory = 256LL * 1024 * 1024;
constexpr int kLiveMinimumCapacity = 8;

struct AvFree {
    void operator()(uint8_t* data) const { av_free(data); }
};

int converterCount()
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(cores / 3, 1, 4);
}

AVColorPrimaries primariesOf(const MovieWriterSettings& settings)
{
    return settings.colourPrimaries == ColourPrimaries::displayP3 ? AVCOL_PRI_SMPTE432 : AVCOL_PRI_BT709;
}

} // namespace

Status convertIntoPicture(AVFrame* picture, const uchar* bgra, qsizetype bytesPerLine, const MovieWriterSettings& settings)
{
    // Pixels someone else still reads stay theirs: fresh ones, not a copy of what is overwritten.
    if (picture->data[0] && !av_frame_is_writable(picture))
        av_frame_unref(picture);
    if (!picture->data[0]) {
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = settings.width;
        picture->height = settings.height;
        if (av_frame_get_buffer(picture, 0) < 0)
            return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    }
    picture->color_primaries = primariesOf(settings);
    picture->color_trc = AVCOL_TRC_BT709;
    picture->colorspace = AVCOL_SPC_BT709;
    picture->color_range = AVCOL_RANGE_MPEG;
    convertBgraToYuv420(bgra, bytesPerLine, settings.width, settings.height, picture->data, picture->linesize);
    return ok();
}

struct MovieVideoEncoder::Impl {
    Impl(MovieMuxer& m, WriterFailure& f) : muxer(m), failure(f) {}

    using Pixels = std::unique_ptr<uint8_t, AvFree>;
    struct Slot {
        Pixels pixels;                             // BGRA, `rowBytes` x height; back to `freePixels` once converted
        QImage held;                               // or the caller's picture, until converted
        const uint8_t* rows = nullptr;             // the frame's first row, in one of the two
        qsizetype rowStride = 0;
        Frame picture = makeFrame();
        int64_t pts = 0;
        bool converted = false;
        bool handedIn = false;                     // `picture` refers to the caller's converted frame
        bool repeated = false;                     // the frame before's picture again; `picture` unused
        bool named = false;                        // rows naming their picture: the next frame may repeat it
    };

    MovieWriterSettings settings;
    MovieMuxer& muxer;
    WriterFailure& failure;
    CodecContext encoder;
    AVStream* stream = nullptr;
    Packet packet = makePacket();
    qsizetype rowBytes = 0;
    std::vector<Slot> ring;
    int converters = 1;   // threads
    // Copies are only needed until they are converted, so far fewer of them exist than frames in
    // the ring.
    std::vector<Pixels> freePixels;
    int pixelBuffers = 0;      // made so far
    int maxPixelBuffers = 1;
    std::atomic<std::int64_t> framesEncoded{0};

    std::mutex submitMutex;   // one frame handed in at a time, in order
    int64_t lastPts = AV_NOPTS_VALUE;
    std::uint64_t lastPicture = 0;  // the number of the last frame taken's picture; 0: none
    // The encoding thread's: the last picture encoded, for the frames that repeat it; empty after
    // a frame of the caller's own conversion, which goes back to the caller once encoded.
    Frame encodedPicture = makeFrame();
    Frame repeatedPicture = makeFrame();
    // The encoding thread's: the time of the last key frame asked for, and how far apart they go.
    int64_t lastKeyPts = AV_NOPTS_VALUE;
    int64_t keyFrameTicks = 0;

    // Frame n lives in slot n % ring.size(); the counters only grow.
    mutable std::mutex mutex;
    std::condition_variable work;        // converters: a frame to convert, or stop
    std::condition_variable converted;   // the encoder: the next frame is ready, or stop
    std::condition_variable room;        // callers: a slot came free
    std::int64_t submitted = 0;
    std::int64_t claimed = 0;   // taken by a converter
    std::int64_t sent = 0;      // handed to the encoder; its slot is free
    bool closing = false;
    bool aborting = false;
    std::vector<std::thread> threads;

    Status setUp(int capacity);
    bool hasRoomLocked(bool needsCopy) const
    {
        return submitted - sent < std::int64_t(ring.size())
            && (!needsCopy || !freePixels.empty() || pixelBuffers < maxPixelBuffers);
    }
    Status convert(Slot& slot);
    void convertLoop();
    void encodeLoop();
    void stop(bool abandon);
    Slot& slotOf(std::int64_t frame) { return ring[size_t(frame % std::int64_t(ring.size()))]; }
};

Status MovieVideoEncoder::Impl::setUp(int capacity)
{
    const bool hevc = settings.codec == VideoCodec::hevc;
    const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!codec)
        return Error(ErrorKind::unsupported, QStringLiteral("The %1 encoder is not available.").arg(hevc ? "HEVC" : "H.264"));
    encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = encoder.get();
    if (!c)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = kVideoTimeBase;
    // The encoders take their level and rate control from the frame rate; left unknown they would
    // read the fine time base as 60000 frames a second and mark the stream with the top level,
    // which many players refuse. Unknown is taken as the fastest capture rate.
    c->framerate = settings.expectedFrameRate > 0 ? av_d2q(settings.expectedFrameRate, 1000000) : AVRational{60, 1};
    if (settings.averageBitRate > 0 && settings.constantRateFactor <= 0)
        c->bit_rate = settings.averageBitRate;
    if (settings.keyFrameInterval > 0)
        c->gop_size = settings.keyFrameInterval;
    else if (settings.keyFrameSeconds > 0)
        c->gop_size = 1 << 30;   // the key frames go by time alone (below)
    if (settings.keyFrameSeconds > 0 && std::isfinite(settings.keyFrameSeconds))
        keyFrameTicks = std::max<int64_t>(1, std::llround(settings.keyFrameSeconds * kVideoTimeBase.den));
    // The frames are converted with the BT.709 matrix into limited range, and tagged so, with the
    // primaries of the colour space they were made in.
    c->color_primaries = primariesOf(settings);
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->thread_count = hevc ? 0 : std::max(0, settings.encoderThreads);
    // Fragments start at key frames and carry no edit list: without reordered frames the video
    // starts at zero and the other tracks keep their place.
    if (settings.fragmented)
        c->max_b_frames = 0;
    if (muxer.wantsGlobalHeaders())
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const QByteArray preset = (settings.encoderPreset.isEmpty() ? QStringLiteral("veryfast") : settings.encoderPreset).toUtf8();
    av_opt_set(c->priv_data, "preset", preset.constData(), 0);
    // A frame asked to be a key frame is one a reader can start from.
    if (keyFrameTicks > 0)
        av_opt_set(c->priv_data, "forced-idr", "1", 0);
    if (settings.constantRateFactor > 0)
        av_opt_set_int(c->priv_data, "crf", std::clamp(settings.constantRateFactor, 1, 51), 0);
    if (hevc)
        av_opt_set(c->priv_data, "x265-params", settings.fragmented ? "log-level=error:bframes=0" : "log-level=error", 0);
    // Live: each frame leaves the encoder as it goes in (no lookahead, no frame threads holding
    // frames back), so a cut-off recording loses little more than its last fragment.
    else if (settings.live)
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    auto added = muxer.addEncodedStream(c, codec, "video");
    if (!added)
        return added.error();
    stream = *added;
    if (hevc)
        stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');  // what other players expect
    if (settings.expectedFrameRate > 0)
        stream->avg_frame_rate = c->framerate;
    if (settings.rotationDegrees % 360 != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (!matrix)
            return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
        av_display_rotation_set(matrix, settings.rotationDegrees);
    }

    rowBytes = qsizetype(settings.width) * 4;
    const std::int64_t slotBytes = std::int64_t(rowBytes) * settings.height * 3 / 2;
    const int workers = converterCount();
    if (capacity <= 0 && settings.live) {
        const std::int64_t pictureBytes = std::int64_t(settings.width) * settings.height * 3 / 2;
        const double rate = settings.expectedFrameRate > 0 ? settings.expectedFrameRate : 60.0;
        const auto wanted = std::int64_t(std::ceil(rate * kLiveBacklogSeconds));
        capacity = int(std::max<std::int64_t>(std::min(wanted, kLiveBacklogMemory / std::max<std::int64_t>(1, pictureBytes)),
                                              kLiveMinimumCapacity));
    } else if (capacity <= 0) {
        capacity = int(std::clamp<std::int64_t>(kSlotMemory / slotBytes, 2, workers + 2));
    }
    ring.resize(size_t(capacity));
    converters = std::min(workers, capacity);
    // Offline, every frame in the writer may keep its copy; live, the copies waiting to be
    // converted get half the backlog's memory.
    const std::int64_t pixelBytes = std::int64_t(rowBytes) * settings.height;
    maxPixelBuffers = settings.live ? int(std::clamp<std::int64_t>(kLiveBacklogMemory / 2 / std::max<std::int64_t>(1, pixelBytes),
                                                                   std::min(capacity, converters + 2), capacity))
                                    : capacity;
    if (settings.live) {
        // The copies are made and touched here, before any frame comes: the first touch of a fresh
        // buffer costs thousands of page faults, which a capture thread on a deadline cannot afford.
        const size_t bytes = size_t(pixelBytes);
        for (; pixelBuffers < maxPixelBuffers; ++pixelBuffers) {
            Pixels pixels(static_cast<uint8_t*>(av_malloc(bytes)));
            if (!pixels)
                return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
            prefaultPages(pixels.get(), bytes);
            freePixels.push_back(std::move(pixels));
        }
    }
    return ok();
}

Status MovieVideoEncoder::Impl::convert(Slot& slot)
{
    if (auto status = convertIntoPicture(slot.picture.get(), slot.rows, slot.rowStride, settings); !status)
        return status;
    slot.picture->pts = slot.pts;
    return ok();
}

void MovieVideoEncoder::Impl::convertLoop()
{
    for (;;) {
        std::int64_t frame = 0;
        {
            std::unique_lock lock(mutex);
            work.wait(lock, [&] { return aborting || closing || claimed < submitted; });
            if (aborting || claimed == submitted)
                return;
            frame = claimed++;
        }
        Slot& slot = slotOf(frame);
        Status status = ok();
        // A repeated frame is encoded from the picture before.
        if (slot.handedIn)
            slot.picture->pts = slot.pts;
        else if (!slot.repeated && !failure.hasFailed())
            status = convert(slot);
        if (!status)
            failure.fail(status.error());
        // The picture is converted (or never will be): the caller's image or our copy goes back.
        slot.held = QImage();
        slot.rows = nullptr;
        {
            std::lock_guard lock(mutex);
            slot.converted = true;
            if (slot.pixels)
                freePixels.push_back(std::move(slot.pixels));
        }
        converted.notify_one();
        room.notify_all();
    }
}

void MovieVideoEncoder::Impl::encodeLoop()
{
    for (;;) {
        {
            std::unique_lock lock(mutex);
            converted.wait(lock, [&] { return aborting || slotOf(sent).converted || (closing && sent == submitted); });
            if (aborting || !slotOf(sent).converted)
                return;
        }
        Slot& slot = slotOf(sent);
        // After a failure frames are only let through, so that callers waiting for a slot go on.
        if (!failure.hasFailed()) {
            AVFrame* picture = slot.picture.get();
            Status status;
            if (slot.repeated) {
                // The picture encoded last, at this frame's time (`submit` repeats only pictures
                // converted here, never the caller's own conversions).
                picture = repeatedPicture.get();
                av_frame_unref(picture);
                if (!encodedPicture->data[0] || av_frame_ref(picture, encodedPicture.get()) < 0)
                    status = Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
                picture->pts = slot.pts;
            } else {
                // Kept only for frames that may repeat it: while kept, the slot's next conversion
                // takes fresh pixels (`convertIntoPicture`), which frames never repeated need not.
                av_frame_unref(encodedPicture.get());
                if (slot.named && av_frame_ref(encodedPicture.get(), picture) < 0)
                    status = Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
            }
            picture->pict_type = AV_PICTURE_TYPE_NONE;
            if (keyFrameTicks > 0 && (lastKeyPts == AV_NOPTS_VALUE || picture->pts - lastKeyPts >= keyFrameTicks)) {
                picture->pict_type = AV_PICTURE_TYPE_I;
                lastKeyPts = picture->pts;
            }
            if (status) {
                if (const int rc = avcodec_send_frame(encoder.get(), picture); rc < 0)
                    status = Error(QStringLiteral("Encoding failed: %1").arg(errorText(rc)));
                else
                    status = muxer.writeReady(encoder.get(), packet.get(), stream);
            }
            if (status)
                ++framesEncoded;
            else
                failure.fail(status.error());
        }
        // The encoder has its own copy now: the caller's frame is let go.
        if (slot.handedIn) {
            av_frame_unref(slot.picture.get());
            slot.handedIn = false;
        }
        {
            std::lock_guard lock(mutex);
            slot.converted = false;
            ++sent;
        }
        room.notify_all();
    }
}

void MovieVideoEncoder::Impl::stop(bool abandon)
{
    {
        std::lock_guard lock(mutex);
        closing = true;
        aborting = aborting || abandon;
    }
    work.notify_all();
    converted.notify_all();
    room.notify_all();
    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();
    threads.clear();
}

MovieVideoEncoder::MovieVideoEncoder(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

MovieVideoEncoder::~MovieVideoEncoder()
{
    d->stop(true);
}

Result<std::unique_ptr<MovieVideoEncoder>> MovieVideoEncoder::create(const MovieWriterSettings& settings, MovieMuxer& muxer,
                                                                     WriterFailure& failure, int capacity)
{
    auto impl = std::make_unique<Impl>(muxer, failure);
    impl->settings = settings;
    if (auto ready = impl->setUp(capacity); !ready)
        return ready.error();
    return std::unique_ptr<MovieVideoEncoder>(new MovieVideoEncoder(std::move(impl)));
}

void MovieVideoEncoder::start()
{
    for (int i = 0; i < d->converters; ++i)
        d->threads.emplace_back([impl = d.get()] { impl->convertLoop(); });
    d->threads.emplace_back([impl = d.get()] { impl->encodeLoop(); });
}

Result<bool> MovieVideoEncoder::submit(const uchar* bgra, qsizetype bytesPerLine, double time, bool wait,
                                       const QImage& held, const AVFrame* converted, std::uint64_t picture)
{
    std::lock_guard order(d->submitMutex);
    if (!std::isfinite(time) || time < 0)
        return Error(ErrorKind::badTime, QStringLiteral("The frame's time is not a valid time."));
    const double previous = d->lastPts == AV_NOPTS_VALUE ? 0.0 : double(d->lastPts) / kVideoTimeBase.den;
    if (time - previous > longestSampleStep(kVideoTimeBase.den))
        return Error(ErrorKind::badTime, QStringLiteral("The frame's time is too far after the previous frame's."));
    const int64_t pts = std::llround(time * kVideoTimeBase.den);
    if (d->lastPts != AV_NOPTS_VALUE && pts <= d->lastPts)
        return Error(ErrorKind::badTime, QStringLiteral("The frame's time is not after the previous frame's."));
    // Only rows are named; the picture taken last, converted here, is encoded again.
    const bool repeated = picture != 0 && picture == d->lastPicture && held.isNull() && !converted;
    const bool copied = held.isNull() && !converted && !repeated;
    std::int64_t frame = 0;
    {
        std::unique_lock lock(d->mutex);
        for (;;) {
            if (d->closing)
                return Error(QStringLiteral("The movie is already closed."));
            if (auto failed = d->failure.error())
                return *failed;
            if (d->hasRoomLocked(copied))
                break;
            if (!wait)
                return false;
            d->room.wait(lock);
        }
        frame = d->submitted;
        if (copied) {
            if (!d->freePixels.empty()) {
                d->slotOf(frame).pixels = std::move(d->freePixels.back());
                d->freePixels.pop_back();
            } else {
                ++d->pixelBuffers;
            }
        }
    }
    // The slot is free: the encoder is done with it, and no converter takes it before it is counted.
    Impl::Slot& slot = d->slotOf(frame);
    slot.repeated = repeated;
    slot.named = !repeated && picture != 0 && held.isNull() && !converted;
    if (repeated) {
        slot.rows = nullptr;
    } else if (converted) {
        // The slot's own pixels give way to the caller's frame, shared.
        av_frame_unref(slot.picture.get());
        if (av_frame_ref(slot.picture.get(), converted) < 0)
            return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
        slot.handedIn = true;
        slot.rows = nullptr;
    } else if (!held.isNull()) {
        slot.held = held;
        slot.rows = bgra;
        slot.rowStride = bytesPerLine;
    } else {
        if (!slot.pixels) {
            slot.pixels.reset(static_cast<uint8_t*>(av_malloc(size_t(d->rowBytes) * size_t(d->settings.height))));
            if (!slot.pixels) {
                std::lock_guard lock(d->mutex);
                --d->pixelBuffers;
                return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
            }
        }
        if (bytesPerLine == d->rowBytes) {
            std::memcpy(slot.pixels.get(), bgra, size_t(d->rowBytes) * size_t(d->settings.height));
        } else {
            for (int y = 0; y < d->settings.height; ++y)
                std::memcpy(slot.pixels.get() + y * d->rowBytes, bgra + y * bytesPerLine, size_t(d->rowBytes));
        }
        slot.rows = slot.pixels.get();
        slot.rowStride = d->rowBytes;
    }
    slot.pts = pts;
    {
        // Counted only while the threads still run: they stop once every counted frame is through.
        std::lock_guard lock(d->mutex);
        if (d->closing)
            return Error(QStringLiteral("The movie is already closed."));
        ++d->submitted;
    }
    d->lastPts = pts;
    d->lastPicture = held.isNull() && !converted ? picture : 0;
    d->work.notify_one();
    return true;
}

bool MovieVideoEncoder::hasRoom() const
{
    std::lock_guard lock(d->mutex);
    return d->hasRoomLocked(true);
}

double MovieVideoEncoder::fill() const
{
    std::lock_guard lock(d->mutex);
    const double frames = double(d->submitted - d->sent) / double(std::max<std::size_t>(1, d->ring.size()));
    const double copies = double(d->pixelBuffers - int(d->freePixels.size())) / double(std::max(1, d->maxPixelBuffers));
    return std::clamp(std::max(frames, copies), 0.0, 1.0);
}

Status MovieVideoEncoder::finish()
{
    d->stop(false);
    if (auto failed = d->failure.error())
        return *failed;
    if (const int rc = avcodec_send_frame(d->encoder.get(), nullptr); rc < 0)
        return Error(QStringLiteral("Encoding failed: %1").arg(errorText(rc)));
    return d->muxer.writeReady(d->encoder.get(), d->packet.get(), d->stream);
}

void MovieVideoEncoder::abort()
{
    d->stop(true);
}

std::int64_t MovieVideoEncoder::framesEncoded() const
{
    return d->framesEncoded.load();
}

} // namespace kelvara::media

#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"

#include <QTransform>

#include <cmath>

namespace kelvara {

using namespace media;

namespace {

struct ThumbnailMaking final : media::ThumbnailGeneratorBackend {
    Result<Thumbnail> frameAt(double time, const ThumbnailOptions& requested) override
    {
        options = requested;
        return frameAtTime(time);
    }

    QString path;
    ThumbnailOptions options;
    FormatInput input;
    CodecContext decoder;
    AVStream* stream = nullptr;
    FrameConverter converter;
    int rotation = 0;
    std::optional<double> cutOffAt;   // set when the file ends before the track's data does
    std::optional<Error> openError;

    Status ensureOpen()
    {
        if (openError)
            return *openError;
        if (input)
            return ok();
        auto opened = openMediaFile(path);
        if (!opened) {
            openError = opened.error();
            return *openError;
        }
        input = std::move(*opened);
        const int index = streamOfKind(input.get(), AVMEDIA_TYPE_VIDEO, 0);
        if (index < 0) {
            openError = Error(ErrorKind::notFound, QStringLiteral("No video track"));
            return *openError;
        }
        stream = input->streams[index];
        for (unsigned i = 0; i < input->nb_streams; ++i)
            if (int(i) != index)
                input->streams[i]->discard = AVDISCARD_ALL;
        auto opened2 = openDecoder(stream, 0);
        if (!opened2) {
            openError = opened2.error();
            return *openError;
        }
        decoder = std::move(*opened2);
        rotation = streamRotation(stream);
        cutOffAt = dataCutOffAt(input.get(), stream);
        return ok();
    }

    double timeOf(const AVFrame* frame) const
    {
        const auto pts = frameStamp(frame);
        return pts ? toSeconds(*pts, stream->time_base) : 0.0;
    }

    // The size to decode to, in the stored orientation, so that the rotated frame fits the maximum.
    QSize decodeSize(QSize stored) const
    {
        if (options.maximumSize.isEmpty())
            return stored;
        const bool quarter = options.applyRotation && (rotation == 90 || rotation == 270);
        const QSize shown = quarter ? stored.transposed() : stored;
        const double scale = std::min({1.0, double(options.maximumSize.width()) / shown.width(),
                                       double(options.maximumSize.height()) / shown.height()});
        if (scale >= 1.0)
            return stored;
        const QSize fitted(std::max(1, int(std::lround(shown.width() * scale))),
                           std::max(1, int(std::lround(shown.height() * scale))));
        return quarter ? fitted.transposed() : fitted;
    }

    Result<Thumbnail> finish(const AVFrame* frame)
    {
        auto image = converter.convert(frame, decodeSize(QSize(frame->width, frame->height)));
        if (!image)
            return image.error();
        Thumbnail thumbnail;
        thumbnail.time = timeOf(frame);
        thumbnail.image = (options.applyRotation && rotation != 0)
                              ? image->transformed(QTransform().rotate(rotation))
                              : std::move(*image);
        return thumbnail;
    }

    Result<Thumbnail> frameAtTime(double time)
    {
        if (auto opened = ensureOpen(); !opened)
            return opened.error();
        if (!std::isfinite(time))
            return Error(ErrorKind::invalidArgument, QStringLiteral("The requested time is not a number."));
        time = std::max(0.0, time);
        const int64_t target = std::llround(time / av_q2d(stream->time_base));
        int rc = av_seek_frame(input.get(), stream->index, target, AVSEEK_FLAG_BACKWARD);
        if (rc < 0)
            rc = av_seek_frame(input.get(), stream->index, 0, AVSEEK_FLAG_BACKWARD);
        if (rc < 0)
            return Error(ErrorKind::unreadable, QStringLiteral("The movie could not be read: %1").arg(errorText(rc)));
        avcodec_flush_buffers(decoder.get());

        Packet packet = makePacket();
        Frame frame = makeFrame();
        Frame shown;   // the latest frame starting at or before `time`
        bool inputEnded = false;
        for (;;) {
            rc = avcodec_receive_frame(decoder.get(), frame.get());
            if (rc >= 0) {
                const double at = timeOf(frame.get());
                if (at <= time) {
                    if (!shown)
                        shown = makeFrame();
                    av_frame_unref(shown.get());
                    av_frame_move_ref(shown.get(), frame.get());
                    continue;
                }
                if (shown)
                    return finish(shown.get());
                // Nothing starts at or before `time`: it lies before the first frame, which is
                // what is shown there.
                return finish(frame.get());
            }
            if (rc == AVERROR_EOF)
                break;
            if (rc != AVERROR(EAGAIN))
                return Error(ErrorKind::unreadable, QStringLiteral("The video could not be decoded: %1").arg(errorText(rc)));
            if (inputEnded)
                break;
            rc = av_read_frame(input.get(), packet.get());
            if (rc == AVERROR_EOF) {
                inputEnded = true;
                avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            if (rc < 0)
                return cutOffAt ? cutOffError(path, cutOffAt)
                                : Error(ErrorKind::unreadable, QStringLiteral("The movie could not be read: %1").arg(errorText(rc)));
            if (packet->stream_index == stream->index && !isBeyondCut(packet.get(), stream, cutOffAt)) {
                rc = avcodec_send_packet(decoder.get(), packet.get());
                if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                    av_packet_unref(packet.get());
                    return Error(ErrorKind::unreadable, QStringLiteral("The video could not be decoded: %1").arg(errorText(rc)));
                }
            }
            av_packet_unref(packet.get());
        }
        // The decoder is drained; reopen it lazily for the next request.
        avcodec_flush_buffers(decoder.get());
        // Every frame shown before the first missing sample is there; what comes later is not.
        if (cutOffAt && time >= *cutOffAt)
            return cutOffError(path, cutOffAt);
        if (shown) {
            const double end = timeOf(shown.get()) + (shown->pkt_duration > 0 ? toSeconds(shown->pkt_duration, stream->time_base) : 0);
            if (time <= end + options.toleranceBefore || std::isinf(options.toleranceBefore))
                return finish(shown.get());
        }
        return Error(ErrorKind::notFound, QStringLiteral("The movie has no frame at that time."));
    }
};

} // namespace

std::unique_ptr<media::ThumbnailGeneratorBackend> media::createThumbnailGenerator(const QString& path)
{
    auto generator = std::make_unique<ThumbnailMaking>();
    generator->path = path;
    return generator;
}

} // namespace kelvara

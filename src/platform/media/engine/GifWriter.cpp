#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"
#include "platform/system/PartialFile.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace kelvara {

using namespace media;

namespace {

struct OutputDeleter {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

constexpr int kMaxSide = 65535; // the format stores sides in 16 bits

Error writeError(int rc)
{
    return Error(ErrorKind::ioFailed, QStringLiteral("The GIF could not be written: %1").arg(errorText(rc)));
}

} // namespace

struct GifWriting final : media::GifWriterBackend {
    ~GifWriting() override;
    Status appendPicture(const QImage& picture, std::int64_t centiseconds) override;
    Status finish(std::int64_t endCentiseconds) override;
    void cancel() override;
    std::int64_t picturesWritten() const override;
    std::vector<std::int64_t> pictureBytes() const override { return encodedBytes; }

    QString target;
    QSize size;
    std::optional<PartialFile> partial;
    std::unique_ptr<AVFormatContext, OutputDeleter> output;
    CodecContext encoder;
    AVStream* stream = nullptr;
    Packet packet = makePacket();
    std::int64_t lastTime = -1;
    std::int64_t written = 0;
    std::vector<std::int64_t> encodedBytes; // of each picture, in order
    Durability durability = Durability::onDisk;
    bool closed = false;
    bool trailerWritten = false;

    Status drain(bool flushing)
    {
        for (;;) {
            const int rc = avcodec_receive_packet(encoder.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || (flushing && rc == AVERROR_EOF))
                return ok();
            if (rc < 0)
                return Error(QStringLiteral("The GIF could not be encoded: %1").arg(errorText(rc)));
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            encodedBytes.push_back(packet->size);
            const int wrc = av_write_frame(output.get(), packet.get());
            av_packet_unref(packet.get());
            if (wrc < 0)
                return writeError(wrc);
        }
    }
};


GifWriting::~GifWriting()
{
    if (!closed)
        cancel();
}

Result<std::unique_ptr<media::GifWriterBackend>> media::createGifWriter(const QString& path, QSize size, Durability durability)
{
    initialiseMedia();
    if (size.width() <= 0 || size.height() <= 0 || size.width() > kMaxSide || size.height() > kMaxSide)
        return Error(ErrorKind::invalidArgument, QStringLiteral("A GIF of %1 × %2 pixels cannot be written.")
                                                     .arg(size.width())
                                                     .arg(size.height()));
    const QFileInfo target(path);
    if (!QFileInfo(target.absolutePath()).isDir())
        return Error(ErrorKind::notFound, QStringLiteral("The folder “%1” does not exist.").arg(target.absolutePath()));
    auto impl = std::make_unique<GifWriting>();
    impl->target = path;
    impl->size = size;
    impl->durability = durability;
    auto claimed = PartialFile::create(path);
    if (!claimed)
        return Error(claimed.error().kind, QStringLiteral("The GIF could not be created: %1").arg(claimed.error().message));
    impl->partial = std::move(claimed).value();

    const QByteArray url = "file:" + QFile::encodeName(impl->partial->path());
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, "gif", url.constData());
    if (rc < 0 || !raw)
        return Error(QStringLiteral("The GIF could not be created: %1").arg(errorText(rc)));
    impl->output.reset(raw);

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
    if (!codec)
        return Error(ErrorKind::unsupported, QStringLiteral("This system has no GIF encoder."));
    impl->encoder.reset(avcodec_alloc_context3(codec));
    if (!impl->encoder)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    impl->encoder->width = size.width();
    impl->encoder->height = size.height();
    impl->encoder->pix_fmt = AV_PIX_FMT_PAL8;
    impl->encoder->time_base = AVRational{1, 100};
    if (impl->output->oformat->flags & AVFMT_GLOBALHEADER)
        impl->encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(impl->encoder.get(), codec, nullptr);
    if (rc < 0)
        return Error(QStringLiteral("The GIF encoder could not be opened: %1").arg(errorText(rc)));
    impl->stream = avformat_new_stream(impl->output.get(), nullptr);
    if (!impl->stream)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    impl->stream->time_base = impl->encoder->time_base;
    rc = avcodec_parameters_from_context(impl->stream->codecpar, impl->encoder.get());
    if (rc < 0)
        return Error(QStringLiteral("The GIF could not be created: %1").arg(errorText(rc)));

    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    rc = avio_open2(&impl->output->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (rc < 0)
        return writeError(rc);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "loop", "0", 0); // endlessly
    rc = avformat_write_header(impl->output.get(), &options);
    av_dict_free(&options);
    if (rc < 0)
        return writeError(rc);
    return std::unique_ptr<media::GifWriterBackend>(std::move(impl));
}

Status GifWriting::appendPicture(const QImage& picture, std::int64_t centiseconds)
{
    if (closed)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The GIF is already closed."));
    if (picture.format() != QImage::Format_Indexed8 || picture.size() != size)
        return Error(ErrorKind::invalidArgument, QStringLiteral("A GIF picture must be indexed and of the GIF's size."));
    if (centiseconds <= lastTime)
        return Error(ErrorKind::badTime, QStringLiteral("The picture's time is not after the previous picture's."));
    Frame frame = makeFrame();
    frame->format = AV_PIX_FMT_PAL8;
    frame->width = size.width();
    frame->height = size.height();
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0], picture.constScanLine(y),
                    std::size_t(size.width()));
    std::memset(frame->data[1], 0, AVPALETTE_SIZE);
    const QList<QRgb> table = picture.colorTable();
    std::memcpy(frame->data[1], table.constData(), std::size_t(std::min<qsizetype>(table.size(), 256)) * sizeof(QRgb));
    frame->pts = centiseconds;
    const int rc = avcodec_send_frame(encoder.get(), frame.get());
    if (rc < 0)
        return Error(QStringLiteral("The GIF could not be encoded: %1").arg(errorText(rc)));
    if (auto drained = drain(false); !drained)
        return drained;
    lastTime = centiseconds;
    ++written;
    return ok();
}

Status GifWriting::finish(std::int64_t endCentiseconds)
{
    if (closed)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The GIF is already closed."));
    const auto fail = [this](Error error) {
        cancel();
        return error;
    };
    if (written == 0)
        return fail(Error(ErrorKind::invalidArgument, QStringLiteral("No frames were written to GIF")));
    int rc = avcodec_send_frame(encoder.get(), nullptr);
    if (rc < 0)
        return fail(Error(QStringLiteral("The GIF could not be encoded: %1").arg(errorText(rc))));
    if (auto drained = drain(true); !drained)
        return fail(drained.error());
    const std::int64_t lastDelay = std::clamp<std::int64_t>(endCentiseconds - lastTime, 1, 65535);
    av_opt_set_int(output->priv_data, "final_delay", lastDelay, 0);
    trailerWritten = true;
    rc = av_write_trailer(output.get());
    if (rc < 0)
        return fail(writeError(rc));
    avio_flush(output->pb);
    if (output->pb->error < 0)
        return fail(writeError(output->pb->error));
    rc = avio_closep(&output->pb);
    if (rc < 0)
        return fail(writeError(rc));
    Status committed = partial->commit(durability);
    partial.reset();
    closed = true;
    if (!committed)
        return Error(committed.error().kind, QStringLiteral("The GIF could not be saved as “%1”: %2")
                                                 .arg(QFileInfo(target).fileName(), committed.error().message));
    return ok();
}

void GifWriting::cancel()
{
    // The muxer holds the last picture until the next or the trailer, and frees it only there:
    // the trailer goes into the temporary file, which is removed.
    if (output && output->pb) {
        if (!std::exchange(trailerWritten, true))
            (void)av_write_trailer(output.get());
        avio_closep(&output->pb);
    }
    partial.reset();
    closed = true;
}

std::int64_t GifWriting::picturesWritten() const
{
    return written;
}

} // namespace kelvara

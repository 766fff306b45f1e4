#include "platform/media/engine/MediaSupport.h"

#include "platform/media/StillImage.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

namespace kelvara::media {

namespace {

// Containers a user may hand us. Playlists, concat scripts, image sequences and network formats
// are not among them, so such a file renamed to ".mp4" is refused instead of followed.
constexpr const char* kAllowedDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,wav,mp3,aac,flac,ogg,caf,gif,"
    "png_pipe,jpeg_pipe,bmp_pipe,tiff_pipe,webp_pipe";

// Reads a file only up to a limit: a fragmented movie cut off inside a fragment is shown up to
// its last whole fragment instead of failing as a whole.
struct LimitedFile {
    QFile file;
    qint64 limit = 0;
};

int readLimited(void* opaque, uint8_t* buffer, int size)
{
    auto* source = static_cast<LimitedFile*>(opaque);
    const qint64 left = source->limit - source->file.pos();
    if (left <= 0)
        return AVERROR_EOF;
    const qint64 got = source->file.read(reinterpret_cast<char*>(buffer), std::min<qint64>(size, left));
    if (got < 0)
        return AVERROR(EIO);
    return got == 0 ? AVERROR_EOF : int(got);
}

int64_t seekLimited(void* opaque, int64_t offset, int whence)
{
    auto* source = static_cast<LimitedFile*>(opaque);
    if (whence & AVSEEK_SIZE)
        return source->limit;
    whence &= ~AVSEEK_FORCE;
    qint64 target = offset;
    if (whence == SEEK_CUR)
        target = source->file.pos() + offset;
    else if (whence == SEEK_END)
        target = source->limit + offset;
    if (target < 0 || target > source->limit || !source->file.seek(target))
        return AVERROR(EINVAL);
    return target;
}

quint64 readBoxSize(QFile& file, qint64 at, QByteArray* type)
{
    file.seek(at);
    const QByteArray header = file.read(16);
    type->clear();
    if (header.size() < 8)
        return 0;
    *type = header.mid(4, 4);
    quint64 size = 0;
    for (int i = 0; i < 4; ++i)
        size = (size << 8) | quint8(header[i]);
    if (size == 1 && header.size() == 16) {
        size = 0;
        for (int i = 8; i < 16; ++i)
            size = (size << 8) | quint8(header[i]);
    }
    return size;
}

// How an ISO media file (MP4, QuickTime) lies in its top-level boxes.
struct IsoLayout {
    bool cut = false;          // the file ends inside a top-level box
    QByteArray cutBox;         // the type of that box
    bool fragmented = false;   // whole fragments lie before the cut
    qint64 wholeLength = 0;    // when cut: the whole boxes before the cut, without a fragment header whose data is missing
};

// Nothing is known of a file that does not start with an "ftyp" box.
IsoLayout inspectIsoLayout(const QString& path)
{
    IsoLayout layout;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return layout;
    const qint64 total = file.size();
    qint64 at = 0;
    qint64 lastMoof = -1;
    bool sawMoof = false;
    QByteArray type;
    while (at < total) {
        const quint64 size = readBoxSize(file, at, &type);
        if (at == 0 && type != "ftyp")
            return {};
        // A last box of size 0 runs to the end of the file.
        if (size == 0 && type.size() == 4)
            return {};
        if (size < 8 || quint64(total - at) < size) {
            layout.cut = true;
            layout.cutBox = type;
            layout.fragmented = sawMoof;
            layout.wholeLength = lastMoof >= 0 ? lastMoof : at;
            return layout;
        }
        lastMoof = type == "moof" ? at : -1;
        sawMoof = sawMoof || type == "moof";
        at += qint64(size);
    }
    return {};
}

Result<FormatInput> openLimited(const QString& path, qint64 limit, const AVInputFormat* format)
{
    auto source = std::make_unique<LimitedFile>();
    source->file.setFileName(path);
    source->limit = limit;
    if (!source->file.open(QIODevice::ReadOnly))
        return Error(ErrorKind::ioFailed, QStringLiteral("The file could not be opened."));
    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, source.get(), readLimited, nullptr, seekLimited);
    if (!io) {
        av_free(buffer);
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    }
    source.release();
    AVFormatContext* raw = avformat_alloc_context();
    raw->pb = io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->format_whitelist = av_strdup(kAllowedDemuxers);
    raw->protocol_whitelist = av_strdup("file");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "enable_drefs", "0", 0);
    const int rc = avformat_open_input(&raw, nullptr, format, &options);
    av_dict_free(&options);
    if (rc < 0) {
        // avformat_open_input freed the context but not our reader.
        delete static_cast<LimitedFile*>(io->opaque);
        av_freep(&io->buffer);
        avio_context_free(&io);
        return Error(ErrorKind::unreadable, errorText(rc));
    }
    return FormatInput(raw);
}

// The demuxer for a file, told by its content with its name as a hint.
Result<const AVInputFormat*> probeFormat(const QByteArray& url, const QString& fileName)
{
    int openResult = 0;
    const auto probe = [&](const char* nameHint) -> const AVInputFormat* {
        AVIOContext* io = nullptr;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        openResult = avio_open2(&io, url.constData(), AVIO_FLAG_READ, nullptr, &options);
        av_dict_free(&options);
        if (openResult < 0)
            return nullptr;
        const AVInputFormat* format = nullptr;
        const int rc = av_probe_input_buffer2(io, &format, nameHint, nullptr, 0, 0);
        avio_closep(&io);
        return rc < 0 ? nullptr : format;
    };
    const AVInputFormat* format = probe(url.constData());
    // By its name a picture can pass for an image sequence, which would follow a pattern in the
    // name to other files: pictures are told by their content alone.
    if (format && std::strcmp(format->name, "image2") == 0)
        format = probe("");
    if (openResult < 0)
        return Error(openResult == AVERROR(EACCES) ? ErrorKind::permissionDenied : ErrorKind::ioFailed,
                     QStringLiteral("The file “%1” could not be opened: %2").arg(fileName, errorText(openResult)));
    if (!format)
        return Error(ErrorKind::unsupported, QStringLiteral("The file “%1” is not a movie or audio file that can be read.").arg(fileName));
    return format;
}

// Still pictures and GIF animations: sized from their header before anything decodes them.
bool isPictureFormat(const AVInputFormat* format)
{
    const std::string_view name(format->name);
    return name == "gif" || name.ends_with("_pipe");
}

} // namespace

void FormatInputDeleter::operator()(AVFormatContext* context) const
{
    AVIOContext* custom = (context->flags & AVFMT_FLAG_CUSTOM_IO) ? context->pb : nullptr;
    avformat_close_input(&context);
    if (custom) {
        delete static_cast<LimitedFile*>(custom->opaque);
        av_freep(&custom->buffer);
        avio_context_free(&custom);
    }
}

double toSeconds(int64_t value, AVRational timeBase)
{
    return double(value) * av_q2d(timeBase);
}

std::optional<int64_t> frameStamp(const AVFrame* frame)
{
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        return frame->best_effort_timestamp;
    if (frame->pts != AV_NOPTS_VALUE)
        return frame->pts;
    return std::nullopt;
}

Result<FormatInput> openMediaFile(const QString& path)
{
    initialiseMedia();
    const QFileInfo info(path);
    if (!info.exists())
        return Error(ErrorKind::notFound, QStringLiteral("The file “%1” does not exist.").arg(info.fileName()));
    if (!info.isFile())
        return Error(ErrorKind::unsupported, QStringLiteral("“%1” is not a file.").arg(info.fileName()));

    // Find the format ourselves first so that a refused format gets a clear message.
    const QByteArray url = "file:" + QFile::encodeName(info.absoluteFilePath());
    auto probed = probeFormat(url, info.fileName());
    if (!probed)
        return probed.error();
    const AVInputFormat* format = *probed;
    if (av_match_list(format->name, kAllowedDemuxers, ',') <= 0)
        return Error(ErrorKind::unsupported, QStringLiteral("The file “%1” has a format that is not supported (%2).")
                                                 .arg(info.fileName(), QString::fromUtf8(format->name)));
    const bool picture = isPictureFormat(format);
    if (picture)
        if (auto size = stillImageSize(info.absoluteFilePath()); !size)
            return size.error();

    const IsoLayout layout = inspectIsoLayout(info.absoluteFilePath());
    // Without its whole index nothing of the movie can be found.
    if (layout.cut && layout.cutBox == "moov")
        return cutOffError(path, std::nullopt);
    FormatInput input;
    if (layout.cut && layout.fragmented) {
        // A fragmented movie cut off by a crash opens fine but fails at its last, partial fragment:
        // read it only up to its whole fragments so that it ends there cleanly.
        auto limited = openLimited(info.absoluteFilePath(), layout.wholeLength, format);
        if (!limited)
            return Error(limited.error().kind, QStringLiteral("The file “%1” could not be opened: %2").arg(info.fileName(), limited.error().message));
        input = std::move(*limited);
    } else {
        AVFormatContext* raw = avformat_alloc_context();
        if (!raw)
            return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
        raw->format_whitelist = av_strdup(kAllowedDemuxers);
        raw->protocol_whitelist = av_strdup("file");
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set(&options, "enable_drefs", "0", 0);
        av_dict_set(&options, "use_absolute_path", "0", 0);
        const int rc = avformat_open_input(&raw, url.constData(), format, &options);
        av_dict_free(&options);
        if (rc < 0)
            return layout.cut ? cutOffError(path, std::nullopt)
                              : Error(ErrorKind::unreadable, QStringLiteral("The file “%1” could not be opened: %2").arg(info.fileName(), errorText(rc)));
        input.reset(raw);
    }
    const int rc = avformat_find_stream_info(input.get(), nullptr);
    if (rc < 0)
        return Error(ErrorKind::unreadable, QStringLiteral("The file “%1” could not be read: %2").arg(info.fileName(), errorText(rc)));
    // A picture that could not be decoded has no size: it is unreadable, not an empty video.
    if (picture) {
        const int video = streamOfKind(input.get(), AVMEDIA_TYPE_VIDEO, 0);
        if (video < 0 || input->streams[video]->codecpar->width <= 0 || input->streams[video]->codecpar->height <= 0)
            return Error(ErrorKind::unreadable, QStringLiteral("The picture “%1” cannot be read.").arg(info.fileName()));
    }
    return input;
}

std::optional<double> dataCutOffAt(const AVFormatContext* format, const AVStream* stream)
{
    // An ISO movie's index gives where each sample lies; elsewhere an index may be an estimate (an
    // MP3's table of contents) that a whole file can overshoot.
    if (!format->iformat || std::strcmp(format->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0)
        return std::nullopt;
    const int64_t fileSize = format->pb ? avio_size(format->pb) : -1;
    if (fileSize < 0)
        return std::nullopt;
    auto* indexed = const_cast<AVStream*>(stream);
    const int count = avformat_index_get_entries_count(indexed);
    // The index is in time order; the first entry whose data lies past the end marks the cut.
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(indexed, i);
        if (entry && entry->pos >= 0 && entry->pos + entry->size > fileSize)
            return entry->timestamp == AV_NOPTS_VALUE ? 0.0 : toSeconds(entry->timestamp, stream->time_base);
    }
    return std::nullopt;
}

bool isBeyondCut(const AVPacket* packet, const AVStream* stream, std::optional<double> cutOffAt)
{
    return cutOffAt && packet->dts != AV_NOPTS_VALUE && toSeconds(packet->dts, stream->time_base) >= *cutOffAt;
}

void keepFrameBeyondEdit(AVPacket* packet, const AVStream* stream)
{
    if (!(packet->flags & AV_PKT_FLAG_DISCARD) || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO
        || stream->duration == AV_NOPTS_VALUE || packet->pts == AV_NOPTS_VALUE || packet->dts == AV_NOPTS_VALUE)
        return;
    // Only a frame reaching past the stated end: frames an edit leaves out before it stay out.
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const int64_t end = start + stream->duration;
    if (packet->pts >= start && packet->pts + std::max<int64_t>(packet->duration, 1) > end && packet->dts <= end)
        packet->flags &= ~AV_PKT_FLAG_DISCARD;
}

int streamOfKind(const AVFormatContext* format, AVMediaType kind, int kindIndex)
{
    int seen = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != kind)
            continue;
        // Cover art is stored as a video stream but is not a track.
        if (kind == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (seen++ == kindIndex)
            return int(i);
    }
    return -1;
}

Result<CodecContext> openDecoder(const AVStream* stream, int threadCount)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return Error(QStringLiteral("No decoder for the codec %1.").arg(QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id))));
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    int rc = avcodec_parameters_to_context(context.get(), stream->codecpar);
    if (rc < 0)
        return Error(errorKindOf(rc, ErrorKind::failed), QStringLiteral("The track cannot be decoded: %1").arg(errorText(rc)));
    context->pkt_timebase = stream->time_base;
    context->thread_count = threadCount;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    rc = avcodec_open2(context.get(), codec, nullptr);
    // The decoder's threads not starting (EAGAIN) is a shortage of memory for their stacks.
    if (rc == AVERROR(EAGAIN))
        return Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory to decode the track."));
    if (rc < 0)
        return Error(errorKindOf(rc, ErrorKind::failed), QStringLiteral("The track cannot be decoded: %1").arg(errorText(rc)));
    return context;
}

int streamRotation(const AVStream* stream)
{
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix)
        return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(counterClockwise))
        return 0;
    int clockwise = int(std::lround(-counterClockwise / 90.0)) * 90;
    clockwise %= 360;
    if (clockwise < 0)
        clockwise += 360;
    return clockwise;
}

namespace {
// Pictures a converter keeps for reuse at most: more than a pipeline has in flight.
constexpr std::size_t kKeptPictures = 24;
} // namespace

Result<QImage> FrameConverter::convert(const AVFrame* frame, QSize outputSize, bool sharp)
{
    if (frame->width <= 0 || frame->height <= 0)
        return Error(QStringLiteral("The video frame has no size."));
    if (outputSize.isEmpty())
        outputSize = QSize(frame->width, frame->height);

    AVPixelFormat source = AVPixelFormat(frame->format);
    int range = frame->color_range;
    // The deprecated full-range formats carry their range in the format itself.
    switch (source) {
    case AV_PIX_FMT_YUVJ420P: source = AV_PIX_FMT_YUV420P; range = AVCOL_RANGE_JPEG; break;
    case AV_PIX_FMT_YUVJ422P: source = AV_PIX_FMT_YUV422P; range = AVCOL_RANGE_JPEG; break;
    case AV_PIX_FMT_YUVJ444P: source = AV_PIX_FMT_YUV444P; range = AVCOL_RANGE_JPEG; break;
    default: break;
    }
    int colorspace = frame->colorspace;

    if (!m_sws || m_srcWidth != frame->width || m_srcHeight != frame->height || m_srcFormat != source
        || m_colorspace != colorspace || m_range != range || m_outputSize != outputSize || m_sharp != sharp) {
        const bool scaled = outputSize != QSize(frame->width, frame->height);
        const int flags = !scaled ? SWS_POINT : sharp ? SWS_LANCZOS : SWS_BICUBIC;
        if (m_threads > 1) {
            m_sws.reset(sws_alloc_context());
            SwsContext* c = m_sws.get();
            if (c && (av_opt_set_int(c, "srcw", frame->width, 0) < 0 || av_opt_set_int(c, "srch", frame->height, 0) < 0
                      || av_opt_set_int(c, "src_format", source, 0) < 0 || av_opt_set_int(c, "dstw", outputSize.width(), 0) < 0
                      || av_opt_set_int(c, "dsth", outputSize.height(), 0) < 0
                      || av_opt_set_int(c, "dst_format", AV_PIX_FMT_BGRA, 0) < 0 || av_opt_set_int(c, "sws_flags", flags, 0) < 0
                      || av_opt_set_int(c, "threads", m_threads, 0) < 0 || sws_init_context(c, nullptr, nullptr) < 0))
                m_sws.reset();
        } else {
            m_sws.reset(sws_getContext(frame->width, frame->height, source, outputSize.width(), outputSize.height(),
                                       AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr));
        }
        if (!m_sws)
            return Error(QStringLiteral("The video frame format %1 cannot be converted.")
                             .arg(QString::fromUtf8(av_get_pix_fmt_name(source))));
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
        const bool isYuv = descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB) && descriptor->nb_components >= 3;
        if (isYuv) {
            int swsSpace = SWS_CS_DEFAULT;
            switch (colorspace) {
            case AVCOL_SPC_BT709: swsSpace = SWS_CS_ITU709; break;
            case AVCOL_SPC_BT470BG:
            case AVCOL_SPC_SMPTE170M: swsSpace = SWS_CS_ITU601; break;
            case AVCOL_SPC_SMPTE240M: swsSpace = SWS_CS_SMPTE240M; break;
            case AVCOL_SPC_FCC: swsSpace = SWS_CS_FCC; break;
            case AVCOL_SPC_BT2020_NCL:
            case AVCOL_SPC_BT2020_CL: swsSpace = SWS_CS_BT2020; break;
            default:
                // Untagged: HD and larger is BT.709, smaller is BT.601.
                swsSpace = (frame->height >= 720 || frame->width >= 1280) ? SWS_CS_ITU709 : SWS_CS_ITU601;
                break;
            }
            const int fullRange = range == AVCOL_RANGE_JPEG ? 1 : 0;
            const int* table = sws_getCoefficients(swsSpace);
            sws_setColorspaceDetails(m_sws.get(), table, fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                     1 << 16, 1 << 16);
        }
        m_srcWidth = frame->width;
        m_srcHeight = frame->height;
        m_srcFormat = source;
        m_colorspace = colorspace;
        m_range = range;
        m_outputSize = outputSize;
        m_sharp = sharp;
    }

    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
    const bool hasAlpha = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
    QImage image = picture(outputSize, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    const bool converted = scaleIntoPicture(m_sws.get(), frame, image, m_threads > 1);
    if (!converted)
        return Error(QStringLiteral("The video frame could not be converted."));
    if (hasAlpha)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    else if (m_pictures.size() < kKeptPictures)
        m_pictures.push_back(image);   // shared until its holders let it go
    return image;
}

QImage FrameConverter::picture(QSize size, QImage::Format format)
{
    // Pictures of another size or format are of no more use.
    std::erase_if(m_pictures, [&](const QImage& p) { return p.size() != size || p.format() != format; });
    for (auto it = m_pictures.begin(); it != m_pictures.end(); ++it) {
        if (it->isDetached()) {
            // The last holder's reads of it come before our writing.
            std::atomic_thread_fence(std::memory_order_acquire);
            QImage reused = std::move(*it);
            m_pictures.erase(it);
            return reused;
        }
    }
    return scalerPicture(size, format);
}

namespace {

// The widest store of swscale's vector code, and its alignment.
constexpr qsizetype kScalerBlock = 64;

std::mutex g_memoryMutex;
PictureMemory g_memory;

struct PictureMemoryOwner {
    void* memory;
    void (*release)(void*);
};

void releasePicture(void* info)
{
    auto* owner = static_cast<PictureMemoryOwner*>(info);
    owner->release(owner->memory);
    delete owner;
}

void* allocateAligned(std::size_t bytes) { return av_malloc(bytes); }
void releaseAligned(void* memory) { av_free(memory); }

} // namespace

PictureLayout scalerPictureLayout(QSize size, QImage::Format format)
{
    if (size.isEmpty() || size.width() > 32768 || size.height() > 32768)
        return {};
    const qsizetype depth = QImage::toPixelFormat(format).bitsPerPixel() / 8;
    const qsizetype row = (qsizetype(size.width()) * std::max<qsizetype>(depth, 1) + kScalerBlock - 1) / kScalerBlock * kScalerBlock;
    return {row, row * size.height() + kScalerBlock};
}

QImage scalerPicture(QSize size, QImage::Format format)
{
    const PictureLayout layout = scalerPictureLayout(size, format);
    if (layout.bytes <= 0)
        return {};
    PictureMemory source;
    {
        std::lock_guard lock(g_memoryMutex);
        source = g_memory;
    }
    if (!source.allocate || !source.release)
        source = PictureMemory{allocateAligned, releaseAligned};
    void* memory = source.allocate(std::size_t(layout.bytes));
    if (!memory)
        return {};
    auto* owner = new PictureMemoryOwner{memory, source.release};
    QImage image(static_cast<uchar*>(memory), size.width(), size.height(), layout.bytesPerLine, format, releasePicture, owner);
    if (image.isNull())
        releasePicture(owner);
    return image;
}

bool scaleIntoPicture(SwsContext* context, const AVFrame* source, QImage& image, bool threaded)
{
    if (!threaded)
        return scaleIntoPicture(context, source->data, source->linesize, source->height, image);
    // A shared picture would be copied on writing, into memory without the padding.
    if (image.isNull() || !image.isDetached())
        return false;
    uchar* bits = image.bits();
    {
        // The threaded path writes into a frame: one that borrows the picture's memory.
        Frame target = makeFrame();
        AVBufferRef* borrowed =
            target ? av_buffer_create(bits, size_t(image.sizeInBytes()), [](void*, uint8_t*) {}, nullptr, 0) : nullptr;
        if (!borrowed)
            return false;
        target->buf[0] = borrowed;
        target->data[0] = bits;
        target->linesize[0] = int(image.bytesPerLine());
        target->width = image.width();
        target->height = image.height();
        target->format = AV_PIX_FMT_BGRA;
        return sws_scale_frame(context, target.get(), source) >= 0;
    }
}

bool scaleIntoPicture(SwsContext* context, const uint8_t* const planes[], const int strides[], int sourceHeight,
                      QImage& image)
{
    if (image.isNull() || !image.isDetached())
        return false;
    uint8_t* destination[4] = {image.bits(), nullptr, nullptr, nullptr};
    int destinationStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    return sws_scale(context, planes, strides, 0, sourceHeight, destination, destinationStride) > 0;
}

void setPictureMemoryForTests(PictureMemory memory)
{
    std::lock_guard lock(g_memoryMutex);
    g_memory = memory;
}

} // namespace kelvara::media

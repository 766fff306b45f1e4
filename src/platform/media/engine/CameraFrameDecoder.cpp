#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"

#include <linux/videodev2.h>

#include <vector>

namespace kelvara {

namespace {

// More than the scaler's vector loads reach past the end of a row.
constexpr std::size_t kScalerOverread = 1024;

} // namespace

struct CameraDecoding final : media::CameraFrameDecoderBackend {
    std::size_t frameBytes() const override;
    Result<QImage> decode(const std::uint8_t* data, std::size_t bytes) override;

    std::uint32_t pixelFormat = 0;
    QSize size;
    std::size_t stride = 0;      // YUYV: from one row to the next
    std::size_t bytesPerFrame = 0;  // YUYV: up to the end of the last row's pixel pairs
    media::CodecContext codec;
    media::Frame frame;
    media::Packet packet;
    media::Sws scale;
    std::vector<std::uint8_t> padded;  // the decoders read a little past the end of their input

    Result<QImage> convert(const std::uint8_t* const planes[], const int strides[], AVPixelFormat from, QSize fromSize)
    {
        // JPEG pictures use the full range; the scaler wants that said rather than the old formats.
        bool fullRange = true;
        switch (from) {
        case AV_PIX_FMT_YUVJ420P: from = AV_PIX_FMT_YUV420P; break;
        case AV_PIX_FMT_YUVJ422P: from = AV_PIX_FMT_YUV422P; break;
        case AV_PIX_FMT_YUVJ444P: from = AV_PIX_FMT_YUV444P; break;
        case AV_PIX_FMT_YUVJ440P: from = AV_PIX_FMT_YUV440P; break;
        case AV_PIX_FMT_YUVJ411P: from = AV_PIX_FMT_YUV411P; break;
        default: fullRange = false; break;
        }
        scale.reset(sws_getCachedContext(scale.release(), fromSize.width(), fromSize.height(), from, size.width(),
                                         size.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scale)
            return Error(ErrorKind::unsupported, QStringLiteral("The camera's pictures cannot be converted."));
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(scale.get(), coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
        QImage image = media::scalerPicture(size, QImage::Format_RGB32);
        if (image.isNull())
            return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
        if (!media::scaleIntoPicture(scale.get(), planes, strides, fromSize.height(), image))
            return Error(ErrorKind::unreadable, QStringLiteral("The camera frame cannot be converted."));
        return image;
    }
};


std::size_t CameraDecoding::frameBytes() const
{
    return bytesPerFrame;
}

Result<std::unique_ptr<media::CameraFrameDecoderBackend>> media::createCameraFrameDecoder(std::uint32_t pixelFormat, QSize size, std::size_t bytesPerLine)
{
    // The format and size were checked by `CameraFrameDecoder::create`.
    media::initialiseMedia();
    auto impl = std::make_unique<CameraDecoding>();
    impl->pixelFormat = pixelFormat;
    impl->size = size;
    if (pixelFormat == V4L2_PIX_FMT_YUYV) {
        // Two pixels share four bytes, and the scaler reads whole pairs, also for an odd width.
        const std::size_t pairBytes = (std::size_t(size.width()) + 1) / 2 * 4;
        impl->stride = bytesPerLine == 0 ? pairBytes : bytesPerLine;
        if (impl->stride < pairBytes)
            return Error(ErrorKind::unsupported, QStringLiteral("The camera's picture rows (%1 bytes) are too short for %2 pixels.")
                                                     .arg(bytesPerLine).arg(size.width()));
        // Padding of a few pixels or a page is usual; a row far beyond that is no row.
        if (impl->stride > pairBytes + 65536)
            return Error(ErrorKind::tooLarge, QStringLiteral("The camera's picture rows (%1 bytes) are not usable.").arg(bytesPerLine));
        impl->bytesPerFrame = impl->stride * std::size_t(size.height() - 1) + pairBytes;
    } else {
        const AVCodec* mjpeg = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!mjpeg)
            return Error(ErrorKind::unsupported, QStringLiteral("No MJPEG decoder is available."));
        impl->codec.reset(avcodec_alloc_context3(mjpeg));
        impl->frame = media::makeFrame();
        impl->packet = media::makePacket();
        if (!impl->codec || !impl->frame || !impl->packet)
            return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
        impl->codec->thread_count = 1;
        if (avcodec_open2(impl->codec.get(), mjpeg, nullptr) < 0)
            return Error(ErrorKind::unsupported, QStringLiteral("The MJPEG decoder cannot be opened."));
    }
    return std::unique_ptr<media::CameraFrameDecoderBackend>(std::move(impl));
}

Result<QImage> CameraDecoding::decode(const std::uint8_t* data, std::size_t bytes)
{
    if (pixelFormat == V4L2_PIX_FMT_YUYV) {
        if (!data || bytes < bytesPerFrame)
            return Error(ErrorKind::cutOff, QStringLiteral("The camera frame is cut off."));
        // The scaler reads rows in whole vectors, past the last pixel pair; a frame may end at the
        // end of its buffer, so it is read from a copy with room after it.
        padded.assign(data, data + bytesPerFrame);
        padded.resize(bytesPerFrame + kScalerOverread, 0);
        const std::uint8_t* planes[4] = {padded.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(stride), 0, 0, 0};
        return convert(planes, strides, AV_PIX_FMT_YUYV422, size);
    }
    if (!data || bytes == 0 || bytes > std::size_t(64) * 1024 * 1024)
        return Error(ErrorKind::unreadable, QStringLiteral("The camera frame is empty."));
    padded.assign(data, data + bytes);
    padded.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = padded.data();
    packet->size = int(bytes);
    int rc = avcodec_send_packet(codec.get(), packet.get());
    packet->data = nullptr;
    packet->size = 0;
    if (rc < 0)
        return Error(ErrorKind::unreadable, QStringLiteral("The camera frame cannot be decoded."));
    rc = avcodec_receive_frame(codec.get(), frame.get());
    if (rc < 0)
        return Error(ErrorKind::unreadable, QStringLiteral("The camera frame cannot be decoded."));
    const AVFrame* f = frame.get();
    if (f->width <= 0 || f->height <= 0 || f->width > int(CameraFrameDecoder::maximumSide) || f->height > int(CameraFrameDecoder::maximumSide))
        return Error(ErrorKind::unreadable, QStringLiteral("The camera frame cannot be decoded."));
    auto image = convert(f->data, f->linesize, AVPixelFormat(f->format), QSize(f->width, f->height));
    av_frame_unref(frame.get());
    return image;
}

} // namespace kelvara

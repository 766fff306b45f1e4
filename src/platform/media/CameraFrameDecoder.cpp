#include "platform/media/CameraFrameDecoder.h"

#include "platform/media/MediaBackend.h"

#include <linux/videodev2.h>

namespace kelvara {

CameraFrameDecoder::CameraFrameDecoder(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
CameraFrameDecoder::~CameraFrameDecoder() = default;

bool CameraFrameDecoder::supports(std::uint32_t pixelFormat)
{
    return pixelFormat == V4L2_PIX_FMT_MJPEG || pixelFormat == V4L2_PIX_FMT_JPEG || pixelFormat == V4L2_PIX_FMT_YUYV;
}

Result<std::unique_ptr<CameraFrameDecoder>> CameraFrameDecoder::create(std::uint32_t pixelFormat, QSize size, std::size_t bytesPerLine)
{
    if (!supports(pixelFormat))
        return Error(ErrorKind::unsupported, QStringLiteral("The camera delivers pictures in a form Kelvara cannot read."));
    if (size.width() <= 0 || size.height() <= 0 || size.width() > int(maximumSide) || size.height() > int(maximumSide))
        return Error(ErrorKind::tooLarge, QStringLiteral("The camera's picture size %1 x %2 is not usable.").arg(size.width()).arg(size.height()));
    auto backend = media::mediaBackend(media::cameraFeature());
    if (!backend)
        return backend.error();
    auto impl = (*backend)->createCameraFrameDecoder(pixelFormat, size, bytesPerLine);
    if (!impl)
        return impl.error();
    return std::unique_ptr<CameraFrameDecoder>(new CameraFrameDecoder(std::move(*impl)));
}

std::size_t CameraFrameDecoder::frameBytes() const { return d->frameBytes(); }
Result<QImage> CameraFrameDecoder::decode(const std::uint8_t* data, std::size_t bytes) { return d->decode(data, bytes); }

} // namespace kelvara

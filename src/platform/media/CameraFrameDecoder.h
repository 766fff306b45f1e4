#pragma once

// Turns what a camera delivers (MJPEG pictures or packed YUYV) into BGRA pictures.

#include "core/Result.h"

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelvara {

namespace media {
class CameraFrameDecoderBackend;
}

class CameraFrameDecoder {
public:
    // `pixelFormat` is a V4L2 code: MJPEG, JPEG or YUYV; others are unsupported. `bytesPerLine` is
    // the distance from one row of a YUYV frame to the next as the camera reports it (0: rows of
    // whole pixel pairs back to back); it must hold a row's pixel pairs.
    static Result<std::unique_ptr<CameraFrameDecoder>> create(std::uint32_t pixelFormat, QSize size,
                                                              std::size_t bytesPerLine = 0);
    ~CameraFrameDecoder();
    CameraFrameDecoder(const CameraFrameDecoder&) = delete;
    CameraFrameDecoder& operator=(const CameraFrameDecoder&) = delete;

    static bool supports(std::uint32_t pixelFormat);
    // The longest side of a picture the decoder takes.
    static constexpr std::uint32_t maximumSide = 8192;

    // The bytes a whole YUYV frame spans, from its first row to the last pixel pair of its last;
    // 0 for compressed frames, whose size varies.
    std::size_t frameBytes() const;

    // One frame as delivered; a Format_RGB32 picture of the decoder's size. Nothing past `bytes`
    // is read. A damaged frame fails with unreadable, a YUYV frame shorter than frameBytes() with
    // cutOff.
    Result<QImage> decode(const std::uint8_t* data, std::size_t bytes);

private:
    // Implemented by the media module.
    using Impl = media::CameraFrameDecoderBackend;
    explicit CameraFrameDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara

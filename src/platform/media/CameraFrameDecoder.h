#pragma once

// Turns what a camera delivers (MJPEG pictures or packed YUYV) into BGRA pictures.

#include "core/Result.h"

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelvara {

class CameraFrameDecoder {
public:
    // `pixelFormat` is a V4L2 code: MJPEG, JPEG or YUYV; others are unsupported.
    static Result<std::unique_ptr<CameraFrameDecoder>> create(std::uint32_t pixelFormat, QSize size);
    ~CameraFrameDecoder();
    CameraFrameDecoder(const CameraFrameDecoder&) = delete;
    CameraFrameDecoder& operator=(const CameraFrameDecoder&) = delete;

    static bool supports(std::uint32_t pixelFormat);

    // One frame as delivered; a Format_RGB32 picture of the decoder's size. A damaged or cut-off
    // frame fails with unreadable.
    Result<QImage> decode(const std::uint8_t* data, std::size_t bytes);

private:
    struct Impl;
    explicit CameraFrameDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara

#pragma once

// Internal to the media library: the movie writer's conversion of BGRA frames to the encoders'
// 8-bit 4:2:0 Y'CbCr, with the BT.709 matrix in limited range. Alpha is ignored (premultiplied
// frames are taken as composed over black); each chroma sample is the mean of its 2 x 2 pixels.

#include <QtGlobal>

#include <cstdint>

namespace kelvara::media {

// `width` and `height` even, rows 4-byte aligned; `planes` Y, Cb, Cr with their row strides.
void convertBgraToYuv420(const uchar* bgra, qsizetype bytesPerLine, int width, int height, std::uint8_t* const planes[3],
                         const int strides[3]);

} // namespace kelvara::media

#pragma once

// Arithmetic on premultiplied pixels, two channels a multiply: the warp's and the blur's blends
// in 256ths, and laying pixels over others on the calling thread with the painter's own rounding,
// so a layer drawn once and laid down here gives the pixels the painter gives drawing it in
// place. The painter hands large fills to its own threads, whose waking costs more than the
// small layers of a frame.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>

namespace kelvara {

// Every channel of `x` × a / 255, rounded as the painter rounds, a in 0...255.
constexpr std::uint32_t byteMultiply(std::uint32_t x, std::uint32_t a)
{
    std::uint32_t t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

// x × a + y × b per channel, with a + b = 256 (two channels per multiply).
constexpr std::uint32_t interpolate256(std::uint32_t x, std::uint32_t a, std::uint32_t y, std::uint32_t b)
{
    std::uint32_t t = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
    t = (t >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
    return (x & 0xff00ff00) | t;
}

// Every channel × a / 256, a in 0...256.
constexpr std::uint32_t multiply256(std::uint32_t x, std::uint32_t a)
{
    const std::uint32_t t = (((x & 0xff00ff) * a) >> 8) & 0xff00ff;
    return ((((x >> 8) & 0xff00ff) * a) & 0xff00ff00) | t;
}

// `s` over `d`, both premultiplied.
constexpr std::uint32_t sourceOver(std::uint32_t s, std::uint32_t d)
{
    return s + byteMultiply(d, 255 - (s >> 24));
}

// `layer` over `target` with its top-left at `at`, within `clip` (the whole target when empty).
// Both Format_ARGB32_Premultiplied.
void layOver(QImage& target, const QImage& layer, QPoint at, QRect clip = {});

// `target`'s pixels × the alpha of `mask`'s, as the painter's destination-in; the same size.
void keepWhereMasked(QImage& target, const QImage& mask);

// `colour` as the painter fills with it: premultiplied, eight bits a channel.
std::uint32_t premultipliedPixel(const QColor& colour);

} // namespace kelvara

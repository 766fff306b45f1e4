// Writes small sound files into the folder given as the first argument: WAV files at the mix rate,
// mono floats and stereo 16-bit integers, and one at another rate.

#include "SeedFiles.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

using kelvara::fuzz::writeSeed;

namespace {

void put(QByteArray& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// A RIFF WAVE file of `frames` frames of a quiet tone.
QByteArray wave(int rate, int channels, bool floats, int frames)
{
    const int sampleBytes = floats ? 4 : 2;
    const std::uint32_t dataBytes = std::uint32_t(frames * channels * sampleBytes);
    QByteArray out("RIFF");
    put(out, 36 + dataBytes, 4);
    out.append("WAVEfmt ");
    put(out, 16, 4);
    put(out, floats ? 3 : 1, 2);
    put(out, std::uint32_t(channels), 2);
    put(out, std::uint32_t(rate), 4);
    put(out, std::uint32_t(rate * channels * sampleBytes), 4);
    put(out, std::uint32_t(channels * sampleBytes), 2);
    put(out, std::uint32_t(sampleBytes * 8), 2);
    out.append("data");
    put(out, dataBytes, 4);
    for (int i = 0; i < frames * channels; ++i) {
        const float value = 0.25f * float(std::sin(i * 0.05));
        if (floats) {
            std::uint32_t bits = 0;
            static_assert(sizeof bits == sizeof value);
            std::memcpy(&bits, &value, sizeof bits);
            put(out, bits, 4);
        } else {
            put(out, std::uint32_t(std::int32_t(value * 32767) & 0xffff), 2);
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    writeSeed(folder, "mono-float.wav", wave(48000, 1, true, 64));
    writeSeed(folder, "stereo-int.wav", wave(48000, 2, false, 64));
    writeSeed(folder, "other-rate.wav", wave(44100, 2, false, 16));
    return 0;
}

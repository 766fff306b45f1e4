// Any bytes as a sound-effect resource, read through libsndfile the way the catalogue's sounds are.
// A sound that decodes is stereo at the mix rate, and no longer than a sound effect may be.

#include "playback/sfx/SoundEffectSound.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace kelvara;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto sound = SfxSound::decodeResourceData(bytes, QStringLiteral("fuzz.caf"));
    if (!sound)
        return 0;
    const auto& samples = (*sound)->samples;
    if (samples.size() % SfxSound::channelCount != 0
        || (*sound)->frameCount() > std::int64_t(SfxSound::maximumSeconds * SfxSound::sampleRate)) {
        std::fprintf(stderr, "a decoded sound is not whole stereo frames of a sound effect's length\n");
        std::abort();
    }
    return 0;
}

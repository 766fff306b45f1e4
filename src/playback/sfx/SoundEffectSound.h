#pragma once

// A sound effect decoded once into memory in the mix format: 48 kHz stereo float, interleaved.
// Both the live voices and the export's sound-effect track play from it.

#include "core/Result.h"

#include <QUrl>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvara {

struct SfxSound {
    static constexpr int sampleRate = 48000;
    static constexpr int channelCount = 2;
    // Longer files are refused: sound effects are short, and each is held whole.
    static constexpr double maximumSeconds = 60.0;

    std::vector<float> samples;   // interleaved left, right

    std::int64_t frameCount() const { return std::int64_t(samples.size()) / channelCount; }

    // Decodes a resource ("qrc:") or a local file. A mono file plays on both sides at full level.
    static Result<std::shared_ptr<const SfxSound>> decode(const QUrl& url);
};

} // namespace kelvara

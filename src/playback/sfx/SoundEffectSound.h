#pragma once

// A sound effect decoded once into memory in the mix format: 48 kHz stereo float, interleaved.
// Both the live voices and the export's sound-effect track play from it.

#include "core/Result.h"

#include <QByteArray>
#include <QString>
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
    // The bytes of a resource: a file libsndfile reads, at the mix rate; `name` is for messages.
    static Result<std::shared_ptr<const SfxSound>> decodeResourceData(QByteArray bytes, const QString& name);
};

} // namespace kelvara

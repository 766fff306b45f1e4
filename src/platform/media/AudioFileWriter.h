#pragma once

// Writes PCM audio files, 32-bit float or 16-bit integer: Core Audio Format for ".caf", WAVE for
// ".wav" (float: RF64 when it grows past 4 GB; 16-bit: the plain PCM form, at most 4 GB). Written under a temporary name and renamed into place by
// `finish`. Floats beyond full scale are clipped when stored as integers, never wrapped.

#include "core/Result.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kelvara {

enum class AudioSampleFormat {
    float32,
    int16,
};

struct AudioFileOptions {
    AudioSampleFormat sampleFormat = AudioSampleFormat::float32;
    // Readable and writable by the owner only, for files in the private temporary folder.
    bool ownerOnly = false;
};

namespace media {
class AudioFileWriterBackend;
}

class AudioFileWriter {
public:
    static Result<std::unique_ptr<AudioFileWriter>> create(const QString& path, int sampleRate, int channelCount,
                                                           const AudioFileOptions& options = {});
    ~AudioFileWriter();  // cancels when not finished
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    Status write(const float* interleaved, std::int64_t frameCount);
    Status finish();
    void cancel();

    std::int64_t framesWritten() const;
    int sampleRate() const;
    int channelCount() const;

private:
    // Implemented by the media module.
    using Impl = media::AudioFileWriterBackend;
    explicit AudioFileWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara

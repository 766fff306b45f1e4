#pragma once

// Reads PCM audio files (".caf", ".wav" and what else libsndfile reads) as interleaved floats.

#include "core/Result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvara {

namespace media {
class AudioFileReaderBackend;
}

class AudioFileReader {
public:
    static Result<std::unique_ptr<AudioFileReader>> open(const QString& path);
    // Reads a whole file held in memory (a Qt resource, say); `name` is for messages.
    static Result<std::unique_ptr<AudioFileReader>> openData(QByteArray bytes, const QString& name);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    int sampleRate() const;
    int channelCount() const;
    std::int64_t frameCount() const;

    // Reads up to `frameCount` frames into `interleaved`; returns the number read (0 at the end).
    Result<std::int64_t> read(float* interleaved, std::int64_t frameCount);
    // Reads everything from the current position.
    Result<std::vector<float>> readAll();
    Status seek(std::int64_t frame);

private:
    // Implemented by the media module.
    using Impl = media::AudioFileReaderBackend;
    explicit AudioFileReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara

#pragma once

// Decodes one or more audio tracks of a file over a time range to interleaved float PCM at a
// requested rate and channel count, strictly forward. Several tracks are mixed by summing them on
// one timeline; a track that ends early contributes silence.

#include "core/Result.h"
#include "platform/media/ReaderStatus.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

struct AudioBuffer {
    std::vector<float> samples;   // interleaved, frameCount x channels
    std::int64_t frameCount = 0;
    double time = 0;              // seconds of the file at the first frame
};

struct AudioReaderOptions {
    std::vector<int> audioTracks{0};      // indices among the file's audio tracks
    double startTime = 0;
    std::optional<double> duration;       // none: to the end of the longest track
    int sampleRate = 48000;
    int channelCount = 2;
    int framesPerBuffer = 4096;
};

namespace media {
class AudioReaderBackend;
}

class AudioReader {
public:
    static Result<std::unique_ptr<AudioReader>> open(const QString& path, const AudioReaderOptions& options = {});
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // The next buffer of at most `framesPerBuffer` frames, or none at the end or on failure.
    std::optional<AudioBuffer> nextBuffer();
    // The same into `buffer`, reusing its storage: a loop over a long file then allocates nothing
    // per buffer. False at the end or on failure.
    bool nextBuffer(AudioBuffer& buffer);

    ReaderStatus status() const;
    QString errorMessage() const;
    // Why the reader failed; `ErrorKind::cutOff` when the file ends before its data does.
    Error error() const;
    void cancel();

    // Reads the range from `startTime` for `duration` (none: to the end) next, without reopening
    // the file. A completed reader reads again.
    Status seek(double startTime, std::optional<double> duration = std::nullopt);

    int sampleRate() const;
    int channelCount() const;
    // Frames handed out so far.
    std::int64_t framesRead() const;
    // Frames decoded and held for later buffers, over all tracks. A gap in a track's timestamps
    // holds nothing: its silence is made as it is handed out.
    std::int64_t bufferedFrames() const;

private:
    // Implemented by the media module.
    using Impl = media::AudioReaderBackend;
    explicit AudioReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara

#pragma once

// Pushes interleaved float PCM through a libavfilter audio graph given as text ("atempo=1.5",
// "volume=0.5,highpass=f=80", …). Input and output share the sample rate and channel count. Every
// frame pushed is accounted for: what the graph emits is returned by `pull`, and `finish` drains
// what the filters still hold.

#include "core/Result.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvara {

namespace media {
class AudioFilterGraphBackend;
}

class AudioFilterGraph {
public:
    static Result<std::unique_ptr<AudioFilterGraph>> create(const QString& description, int sampleRate, int channelCount);
    ~AudioFilterGraph();
    AudioFilterGraph(const AudioFilterGraph&) = delete;
    AudioFilterGraph& operator=(const AudioFilterGraph&) = delete;

    Status push(const float* interleaved, std::int64_t frameCount);
    // Marks the end of the input; later pulls drain the graph.
    Status finish();
    // Appends every frame the graph has ready to `out` (interleaved) and returns how many.
    Result<std::int64_t> pull(std::vector<float>& out);

    std::int64_t framesIn() const;
    std::int64_t framesOut() const;
    int sampleRate() const;
    int channelCount() const;

    // Runs a whole buffer through a graph.
    static Result<std::vector<float>> run(const QString& description, int sampleRate, int channelCount,
                                          const std::vector<float>& interleaved);

private:
    // Implemented by the media module.
    using Impl = media::AudioFilterGraphBackend;
    explicit AudioFilterGraph(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// The filter chain that plays sound `tempo` times faster with its pitch kept. One atempo blends
// samples only within 0.5–2 (beyond 2 it skips them), so other tempos chain several.
QString tempoFilterDescription(double tempo);

} // namespace kelvara

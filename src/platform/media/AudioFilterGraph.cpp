#include "platform/media/AudioFilterGraph.h"

#include "platform/media/MediaBackend.h"

#include <QStringList>

#include <algorithm>

namespace kelvara {

AudioFilterGraph::AudioFilterGraph(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
AudioFilterGraph::~AudioFilterGraph() = default;

Result<std::unique_ptr<AudioFilterGraph>> AudioFilterGraph::create(const QString& description, int sampleRate, int channelCount)
{
    auto backend = media::filterBackend(media::soundFiltersFeature());
    if (!backend)
        return backend.error();
    auto impl = (*backend)->createAudioFilterGraph(description, sampleRate, channelCount);
    if (!impl)
        return impl.error();
    return std::unique_ptr<AudioFilterGraph>(new AudioFilterGraph(std::move(*impl)));
}

Status AudioFilterGraph::push(const float* interleaved, std::int64_t frameCount) { return d->push(interleaved, frameCount); }
Status AudioFilterGraph::finish() { return d->finish(); }
Result<std::int64_t> AudioFilterGraph::pull(std::vector<float>& out) { return d->pull(out); }
std::int64_t AudioFilterGraph::framesIn() const { return d->framesIn(); }
std::int64_t AudioFilterGraph::framesOut() const { return d->framesOut(); }
int AudioFilterGraph::sampleRate() const { return d->sampleRate(); }
int AudioFilterGraph::channelCount() const { return d->channelCount(); }

Result<std::vector<float>> AudioFilterGraph::run(const QString& description, int sampleRate, int channelCount,
                                                 const std::vector<float>& interleaved)
{
    auto graph = create(description, sampleRate, channelCount);
    if (!graph)
        return graph.error();
    std::vector<float> out;
    const std::int64_t frames = std::int64_t(interleaved.size()) / channelCount;
    constexpr std::int64_t kChunk = 16384;
    for (std::int64_t at = 0; at < frames; at += kChunk) {
        if (auto pushed = (*graph)->push(interleaved.data() + at * channelCount, std::min(kChunk, frames - at)); !pushed)
            return pushed.error();
        if (auto pulled = (*graph)->pull(out); !pulled)
            return pulled.error();
    }
    if (auto finished = (*graph)->finish(); !finished)
        return finished.error();
    if (auto pulled = (*graph)->pull(out); !pulled)
        return pulled.error();
    return out;
}

QString tempoFilterDescription(double tempo)
{
    QStringList parts;
    double rest = tempo;
    while (rest > 2.0) {
        parts << QStringLiteral("atempo=2");
        rest /= 2.0;
    }
    while (rest < 0.5) {
        parts << QStringLiteral("atempo=0.5");
        rest /= 0.5;
    }
    parts << QStringLiteral("atempo=") + QString::number(rest, 'g', 17);
    return parts.join(QLatin1Char(','));
}

} // namespace kelvara

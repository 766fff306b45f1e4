#include "platform/media/AudioFilterGraph.h"

#include "platform/media/FilterGraphSupport.h"
#include "platform/media/MediaSupport.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <QStringList>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace kelvara {

using namespace media;

namespace {

// The filters our audio work uses. Any other is refused: some open files or libraries (amovie,
// asendcmd, arnndn's model, ladspa).
constexpr std::array<const char*, 16> kAllowedFilterNames = {
    "abuffer", "abuffersink", "anull",   "atempo",   "aformat",     "aresample",  "volume",   "highpass",
    "lowpass", "equalizer",   "afftdn",  "ebur128",  "loudnorm",    "acompressor", "dynaudnorm", "asetrate",
};
constexpr FilterAllowList kAllowedFilters{kAllowedFilterNames, "audio"};

} // namespace

struct AudioFilterGraph::Impl {
    FilterGraphPointer graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    int sampleRate = 0;
    int channels = 0;
    std::int64_t in = 0;
    std::int64_t out = 0;
    bool ended = false;
    Frame frame = makeFrame();
};

AudioFilterGraph::AudioFilterGraph(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
AudioFilterGraph::~AudioFilterGraph() = default;

Result<std::unique_ptr<AudioFilterGraph>> AudioFilterGraph::create(const QString& description, int sampleRate, int channelCount)
{
    initialiseMedia();
    if (sampleRate <= 0 || channelCount <= 0 || channelCount > 8)
        return Error(QStringLiteral("The audio format %1 Hz, %2 channels is not supported.").arg(sampleRate).arg(channelCount));
    auto impl = std::make_unique<Impl>();
    impl->sampleRate = sampleRate;
    impl->channels = channelCount;
    impl->graph.reset(avfilter_graph_alloc());
    if (!impl->graph)
        return Error(QStringLiteral("Out of memory."));
    impl->graph->nb_threads = 1;

    AVChannelLayout layout;
    av_channel_layout_default(&layout, channelCount);
    char layoutName[64] = {};
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    av_channel_layout_uninit(&layout);

    const QByteArray sourceArguments = QStringLiteral("time_base=1/%1:sample_rate=%1:sample_fmt=flt:channel_layout=%2")
                                           .arg(sampleRate)
                                           .arg(QString::fromLatin1(layoutName))
                                           .toUtf8();
    int rc = avfilter_graph_create_filter(&impl->source, avfilter_get_by_name("abuffer"), "in", sourceArguments.constData(),
                                          nullptr, impl->graph.get());
    if (rc < 0)
        return Error(QStringLiteral("The audio filter could not be made: %1").arg(errorText(rc)));
    rc = avfilter_graph_create_filter(&impl->sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, impl->graph.get());
    if (rc < 0)
        return Error(QStringLiteral("The audio filter could not be made: %1").arg(errorText(rc)));

    // The graph's output comes back in the input's own format.
    const QByteArray text = (description.trimmed().isEmpty() ? QStringLiteral("anull") : description).toUtf8()
                            + QStringLiteral(",aformat=sample_fmts=flt:sample_rates=%1:channel_layouts=%2")
                                  .arg(sampleRate)
                                  .arg(QString::fromLatin1(layoutName))
                                  .toUtf8();
    FilterInOut outputs(avfilter_inout_alloc());
    FilterInOut inputs(avfilter_inout_alloc());
    if (!outputs || !inputs)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    outputs->name = av_strdup("in");
    outputs->filter_ctx = impl->source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = impl->sink;
    if (auto parsed = parseAllowedGraph(kAllowedFilters, impl->graph.get(), description, text, std::move(inputs),
                                        std::move(outputs));
        !parsed)
        return parsed.error();
    rc = avfilter_graph_config(impl->graph.get(), nullptr);
    if (rc < 0)
        return Error(QStringLiteral("The audio filter “%1” could not be set up: %2").arg(description, errorText(rc)));
    return std::unique_ptr<AudioFilterGraph>(new AudioFilterGraph(std::move(impl)));
}

Status AudioFilterGraph::push(const float* interleaved, std::int64_t frameCount)
{
    if (d->ended)
        return Error(QStringLiteral("The audio filter's input has ended."));
    constexpr std::int64_t kChunk = 4096;
    while (frameCount > 0) {
        const int count = int(std::min(frameCount, kChunk));
        Frame frame = makeFrame();
        frame->format = AV_SAMPLE_FMT_FLT;
        frame->sample_rate = d->sampleRate;
        frame->nb_samples = count;
        av_channel_layout_default(&frame->ch_layout, d->channels);
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return Error(QStringLiteral("Out of memory."));
        std::memcpy(frame->data[0], interleaved, size_t(count) * size_t(d->channels) * sizeof(float));
        frame->pts = d->in;
        const int rc = av_buffersrc_add_frame_flags(d->source, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
        if (rc < 0)
            return Error(QStringLiteral("The audio filter failed: %1").arg(errorText(rc)));
        d->in += count;
        frameCount -= count;
        interleaved += size_t(count) * size_t(d->channels);
    }
    return ok();
}

Status AudioFilterGraph::finish()
{
    if (d->ended)
        return ok();
    d->ended = true;
    const int rc = av_buffersrc_add_frame_flags(d->source, nullptr, 0);
    if (rc < 0)
        return Error(QStringLiteral("The audio filter failed: %1").arg(errorText(rc)));
    return ok();
}

Result<std::int64_t> AudioFilterGraph::pull(std::vector<float>& out)
{
    std::int64_t pulled = 0;
    for (;;) {
        const int rc = av_buffersink_get_frame(d->sink, d->frame.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            d->out += pulled;
            return pulled;
        }
        if (rc < 0)
            return Error(QStringLiteral("The audio filter failed: %1").arg(errorText(rc)));
        const auto* samples = reinterpret_cast<const float*>(d->frame->data[0]);
        out.insert(out.end(), samples, samples + size_t(d->frame->nb_samples) * size_t(d->channels));
        pulled += d->frame->nb_samples;
        av_frame_unref(d->frame.get());
    }
}

std::int64_t AudioFilterGraph::framesIn() const
{
    return d->in;
}

std::int64_t AudioFilterGraph::framesOut() const
{
    return d->out;
}

int AudioFilterGraph::sampleRate() const
{
    return d->sampleRate;
}

int AudioFilterGraph::channelCount() const
{
    return d->channels;
}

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

#include "platform/media/filters/Filters.h"

#include "platform/media/filters/FilterGraphSupport.h"
#include "platform/media/engine/MediaSupport.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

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

struct AudioFiltering final : media::AudioFilterGraphBackend {
    Status push(const float* interleaved, std::int64_t frameCount) override;
    Status finish() override;
    Result<std::int64_t> pull(std::vector<float>& out) override;
    std::int64_t framesIn() const override;
    std::int64_t framesOut() const override;
    int sampleRate() const override;
    int channelCount() const override;

    FilterGraphPointer graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    int rate = 0;
    int channels = 0;
    std::int64_t framesPushed = 0;
    std::int64_t framesPulled = 0;
    bool ended = false;
    Frame frame = makeFrame();
};


Result<std::unique_ptr<media::AudioFilterGraphBackend>> media::createAudioFilterGraph(const QString& description, int rate, int channelCount)
{
    initialiseMedia();
    if (rate <= 0 || channelCount <= 0 || channelCount > 8)
        return Error(QStringLiteral("The audio format %1 Hz, %2 channels is not supported.").arg(rate).arg(channelCount));
    auto impl = std::make_unique<AudioFiltering>();
    impl->rate = rate;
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
                                           .arg(rate)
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
                                  .arg(rate)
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
    return std::unique_ptr<media::AudioFilterGraphBackend>(std::move(impl));
}

Status AudioFiltering::push(const float* interleaved, std::int64_t frameCount)
{
    if (ended)
        return Error(QStringLiteral("The audio filter's input has ended."));
    constexpr std::int64_t kChunk = 4096;
    while (frameCount > 0) {
        const int count = int(std::min(frameCount, kChunk));
        Frame frame = makeFrame();
        frame->format = AV_SAMPLE_FMT_FLT;
        frame->sample_rate = rate;
        frame->nb_samples = count;
        av_channel_layout_default(&frame->ch_layout, channels);
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return Error(QStringLiteral("Out of memory."));
        std::memcpy(frame->data[0], interleaved, size_t(count) * size_t(channels) * sizeof(float));
        frame->pts = framesPushed;
        const int rc = av_buffersrc_add_frame_flags(source, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
        if (rc < 0)
            return Error(QStringLiteral("The audio filter failed: %1").arg(errorText(rc)));
        framesPushed += count;
        frameCount -= count;
        interleaved += size_t(count) * size_t(channels);
    }
    return ok();
}

Status AudioFiltering::finish()
{
    if (ended)
        return ok();
    ended = true;
    const int rc = av_buffersrc_add_frame_flags(source, nullptr, 0);
    if (rc < 0)
        return Error(QStringLiteral("The audio filter failed: %1").arg(errorText(rc)));
    return ok();
}

Result<std::int64_t> AudioFiltering::pull(std::vector<float>& out)
{
    std::int64_t pulled = 0;
    for (;;) {
        const int rc = av_buffersink_get_frame(sink, frame.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            framesPulled += pulled;
            return pulled;
        }
        if (rc < 0)
            return Error(QStringLiteral("The audio filter failed: %1").arg(errorText(rc)));
        const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
        out.insert(out.end(), samples, samples + size_t(frame->nb_samples) * size_t(channels));
        pulled += frame->nb_samples;
        av_frame_unref(frame.get());
    }
}

std::int64_t AudioFiltering::framesIn() const
{
    return framesPushed;
}

std::int64_t AudioFiltering::framesOut() const
{
    return framesPulled;
}

int AudioFiltering::sampleRate() const
{
    return rate;
}

int AudioFiltering::channelCount() const
{
    return channels;
}

} // namespace kelvara

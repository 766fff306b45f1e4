#include "platform/media/filters/Filters.h"

#include "platform/media/filters/FilterGraphSupport.h"
#include "platform/media/engine/MediaSupport.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
}

#include <array>
#include <cstring>

namespace kelvara {

using namespace media;

namespace {

// What GIF making needs; anything else (movie sources, text drawing with fonts, commands) is refused.
constexpr std::array<const char*, 11> kAllowedFilterNames = {
    "buffer", "buffersink", "null", "scale", "fps", "format", "split", "palettegen", "paletteuse", "setpts", "copy",
};
constexpr FilterAllowList kAllowedFilters{kAllowedFilterNames, "video"};

constexpr int kMaxSide = 16384;

} // namespace

struct VideoFiltering final : media::VideoFilterGraphBackend {
    Status push(int input, const QImage& picture, std::int64_t time) override;
    Status finish(int input) override;
    Result<std::vector<FilteredPicture>> pull() override;

    FilterGraphPointer graph;
    std::vector<AVFilterContext*> sources;
    std::vector<VideoFilterInput> inputs;
    std::vector<bool> ended;
    AVFilterContext* sink = nullptr;
    Frame frame = makeFrame();
};


Result<std::unique_ptr<media::VideoFilterGraphBackend>> media::createVideoFilterGraph(const QString& description,
                                                                   const std::vector<VideoFilterInput>& inputs)
{
    initialiseMedia();
    if (inputs.empty())
        return Error(ErrorKind::invalidArgument, QStringLiteral("A video filter needs an input."));
    auto impl = std::make_unique<VideoFiltering>();
    impl->graph.reset(avfilter_graph_alloc());
    if (!impl->graph)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    impl->graph->nb_threads = 1;
    impl->inputs = inputs;
    impl->ended.assign(inputs.size(), false);

    const QByteArray text = description.toUtf8();

    FilterInOut outputs;
    for (std::size_t i = inputs.size(); i-- > 0;) {
        const VideoFilterInput& in = inputs[i];
        if (in.size.width() <= 0 || in.size.height() <= 0 || in.size.width() > kMaxSide || in.size.height() > kMaxSide ||
            in.timeBase <= 0)
            return Error(ErrorKind::invalidArgument, QStringLiteral("The video filter's input size is not valid."));
        const QByteArray arguments = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/%4:pixel_aspect=1/1")
                                         .arg(in.size.width())
                                         .arg(in.size.height())
                                         .arg(int(AV_PIX_FMT_BGRA))
                                         .arg(in.timeBase)
                                         .toUtf8();
        const QByteArray name = QStringLiteral("in%1").arg(i).toUtf8();
        AVFilterContext* source = nullptr;
        int rc = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), name.constData(),
                                              arguments.constData(), nullptr, impl->graph.get());
        if (rc < 0)
            return Error(QStringLiteral("The video filter could not be made: %1").arg(errorText(rc)));
        impl->sources.insert(impl->sources.begin(), source);
        AVFilterInOut* link = avfilter_inout_alloc();
        if (!link)
            return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
        link->name = av_strdup(name.constData());
        link->filter_ctx = source;
        link->next = outputs.release();
        outputs.reset(link);
    }
    int rc = avfilter_graph_create_filter(&impl->sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                          impl->graph.get());
    if (rc < 0)
        return Error(QStringLiteral("The video filter could not be made: %1").arg(errorText(rc)));
    FilterInOut sinkLink(avfilter_inout_alloc());
    if (!sinkLink)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    sinkLink->name = av_strdup("out");
    sinkLink->filter_ctx = impl->sink;

    if (auto parsed = parseAllowedGraph(kAllowedFilters, impl->graph.get(), description, text, std::move(sinkLink),
                                        std::move(outputs));
        !parsed)
        return parsed.error();
    rc = avfilter_graph_config(impl->graph.get(), nullptr);
    if (rc < 0)
        return Error(QStringLiteral("The video filter “%1” could not be set up: %2").arg(description, errorText(rc)));
    return std::unique_ptr<media::VideoFilterGraphBackend>(std::move(impl));
}

Status VideoFiltering::push(int input, const QImage& picture, std::int64_t time)
{
    if (input < 0 || input >= static_cast<int>(sources.size()) || ended[std::size_t(input)])
        return Error(ErrorKind::invalidArgument, QStringLiteral("The video filter has no such open input."));
    const QSize size = inputs[std::size_t(input)].size;
    if (picture.size() != size)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The picture's size does not match the video filter's input."));
    const QImage bgra = picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32
                            ? picture
                            : picture.convertToFormat(QImage::Format_ARGB32);
    Frame frame = makeFrame();
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = size.width();
    frame->height = size.height();
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0], bgra.constScanLine(y), std::size_t(size.width()) * 4);
    if (bgra.format() == QImage::Format_RGB32)
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                frame->data[0][std::ptrdiff_t(y) * frame->linesize[0] + x * 4 + 3] = 0xff;
    frame->pts = time;
    const int rc = av_buffersrc_add_frame_flags(sources[std::size_t(input)], frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
    if (rc < 0)
        return Error(QStringLiteral("The video filter refused a picture: %1").arg(errorText(rc)));
    return ok();
}

Status VideoFiltering::finish(int input)
{
    if (input < 0 || input >= static_cast<int>(sources.size()))
        return Error(ErrorKind::invalidArgument, QStringLiteral("The video filter has no such input."));
    if (ended[std::size_t(input)])
        return ok();
    ended[std::size_t(input)] = true;
    const int rc = av_buffersrc_add_frame_flags(sources[std::size_t(input)], nullptr, 0);
    if (rc < 0)
        return Error(QStringLiteral("The video filter could not be finished: %1").arg(errorText(rc)));
    return ok();
}

Result<std::vector<FilteredPicture>> VideoFiltering::pull()
{
    std::vector<FilteredPicture> pictures;
    for (;;) {
        av_frame_unref(frame.get());
        const int rc = av_buffersink_get_frame(sink, frame.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return pictures;
        if (rc < 0)
            return Error(QStringLiteral("The video filter failed: %1").arg(errorText(rc)));
        const AVFrame* f = frame.get();
        QImage image;
        if (f->format == AV_PIX_FMT_PAL8) {
            image = QImage(f->width, f->height, QImage::Format_Indexed8);
            if (image.isNull())
                return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
            QList<QRgb> table(256);
            std::memcpy(table.data(), f->data[1], 256 * sizeof(QRgb));
            image.setColorTable(table);
            for (int y = 0; y < f->height; ++y)
                std::memcpy(image.scanLine(y), f->data[0] + std::ptrdiff_t(y) * f->linesize[0], std::size_t(f->width));
        } else if (f->format == AV_PIX_FMT_BGRA) {
            image = QImage(f->width, f->height, QImage::Format_ARGB32);
            if (image.isNull())
                return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
            for (int y = 0; y < f->height; ++y)
                std::memcpy(image.scanLine(y), f->data[0] + std::ptrdiff_t(y) * f->linesize[0], std::size_t(f->width) * 4);
        } else {
            return Error(ErrorKind::unsupported,
                         QStringLiteral("The video filter's output format is not one a picture can hold."));
        }
        const std::int64_t time = f->pts == AV_NOPTS_VALUE
                                      ? 0
                                      : av_rescale_q(f->pts, av_buffersink_get_time_base(sink),
                                                     AVRational{1, inputs.front().timeBase});
        pictures.push_back({std::move(image), time});
    }
}

} // namespace kelvara

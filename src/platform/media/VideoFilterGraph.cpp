#include "platform/media/VideoFilterGraph.h"

#include "platform/media/MediaBackend.h"

namespace kelvara {

VideoFilterGraph::VideoFilterGraph(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
VideoFilterGraph::~VideoFilterGraph() = default;

Result<std::unique_ptr<VideoFilterGraph>> VideoFilterGraph::create(const QString& description,
                                                                   const std::vector<VideoFilterInput>& inputs)
{
    auto backend = media::filterBackend(media::pictureFeature());
    if (!backend)
        return backend.error();
    auto impl = (*backend)->createVideoFilterGraph(description, inputs);
    if (!impl)
        return impl.error();
    return std::unique_ptr<VideoFilterGraph>(new VideoFilterGraph(std::move(*impl)));
}

Status VideoFilterGraph::push(int input, const QImage& picture, std::int64_t time) { return d->push(input, picture, time); }
Status VideoFilterGraph::finish(int input) { return d->finish(input); }
Result<std::vector<FilteredPicture>> VideoFilterGraph::pull() { return d->pull(); }

} // namespace kelvara

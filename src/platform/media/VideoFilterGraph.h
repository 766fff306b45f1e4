#pragma once

// Pushes pictures through a libavfilter video graph given as text ("[in0]scale=320:-1,
// palettegen[out]"). Inputs are named [in0], [in1], …, the output [out]. Pictures go in as BGRA
// images; they come out as BGRA images (Format_ARGB32), or as 8-bit indexed images with their
// colour table when the graph ends in the palette format. Only the filters a GIF needs are allowed.

#include "core/Result.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvara {

struct VideoFilterInput {
    QSize size;
    int timeBase = 100; // picture times count in 1/timeBase seconds
};

struct FilteredPicture {
    QImage image;       // Format_ARGB32 or Format_Indexed8
    std::int64_t time = 0; // in the first input's time base
};

namespace media {
class VideoFilterGraphBackend;
}

class VideoFilterGraph {
public:
    static Result<std::unique_ptr<VideoFilterGraph>> create(const QString& description,
                                                            const std::vector<VideoFilterInput>& inputs);
    ~VideoFilterGraph();
    VideoFilterGraph(const VideoFilterGraph&) = delete;
    VideoFilterGraph& operator=(const VideoFilterGraph&) = delete;

    // A picture of the input's size at `time`; times of one input must increase.
    Status push(int input, const QImage& picture, std::int64_t time);
    // Marks the end of an input.
    Status finish(int input);
    // Every picture the graph has ready, in order.
    Result<std::vector<FilteredPicture>> pull();

private:
    // Implemented by the media module.
    using Impl = media::VideoFilterGraphBackend;
    explicit VideoFilterGraph(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara

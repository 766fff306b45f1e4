#pragma once

// The ffmpeg options that give libx264 the settings our recorder gives it, so that a benchmark's
// reference encodes the same way; each benchmark still compares the option strings both encoders
// stored (bench::printEncoderOptions) and gives no verdict when they differ.

#include "BenchSupport.h"
#include "platform/media/MovieWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kelvara::bench {

// Key frames by the movie's time when ours places them so (x264 is told of no group at all), else
// every so many frames; ours's preset, default quality, no B-frames, zero latency, 4:2:0, BT.709.
inline std::vector<std::string> ffmpegX264Options(const MovieWriterSettings& settings)
{
    std::vector<std::string> options = {"-c:v", "libx264", "-preset",
                                        settings.encoderPreset.isEmpty() ? std::string("veryfast") : settings.encoderPreset.toStdString(),
                                        "-crf", "23"};
    for (const QString& option : keyFrameArguments(settings.keyFrameInterval, settings.keyFrameSeconds))
        options.push_back(option.toStdString());
    options.insert(options.end(), {"-bf", "0", "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace",
                                   "bt709", "-tune", "zerolatency"});
    return options;
}

// How many frames apart ours puts its key frames at `rate`.
inline int keyFrameSpacing(const MovieWriterSettings& settings, int rate)
{
    if (settings.keyFrameInterval > 0)
        return settings.keyFrameInterval;
    return std::max(1, int(std::lround(settings.keyFrameSeconds * rate)));
}

} // namespace kelvara::bench

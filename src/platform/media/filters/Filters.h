#pragma once

// Internal to the filters module: the makers of each backend, as `FilterBackend` hands them out.

#include "platform/media/MediaBackend.h"

namespace kelvara::media {

Result<std::unique_ptr<AudioFilterGraphBackend>> createAudioFilterGraph(const QString& description, int sampleRate, int channelCount);
Result<std::unique_ptr<VideoFilterGraphBackend>> createVideoFilterGraph(const QString& description,
                                                                        const std::vector<VideoFilterInput>& inputs);

} // namespace kelvara::media

// The module "kelvara-filters": FFmpeg's filter graphs, for sound and pictures.

#include "platform/media/filters/Filters.h"

#include "platform/media/engine/MediaSupport.h"

namespace kelvara::media {

namespace {

class Backend final : public FilterBackend {
public:
    Result<std::unique_ptr<AudioFilterGraphBackend>> createAudioFilterGraph(const QString& description, int sampleRate,
                                                                            int channelCount) const override
    {
        return media::createAudioFilterGraph(description, sampleRate, channelCount);
    }
    Result<std::unique_ptr<VideoFilterGraphBackend>> createVideoFilterGraph(const QString& description,
                                                                            const std::vector<VideoFilterInput>& inputs) const override
    {
        return media::createVideoFilterGraph(description, inputs);
    }
};

} // namespace

} // namespace kelvara::media

extern "C" __attribute__((visibility("default"))) const kelvara::media::FilterBackend* kelvara_filters_backend()
{
    static const kelvara::media::Backend backend = [] {
        kelvara::media::initialiseMedia();
        return kelvara::media::Backend();
    }();
    return &backend;
}

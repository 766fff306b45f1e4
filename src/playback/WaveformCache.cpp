#include "playback/WaveformCache.h"

#include "core/MainThread.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MovieAsset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvara {

namespace {

// A reader is asked for the track's own channels; more than this is not a sound track we draw.
constexpr int maximumChannels = 64;

} // namespace

const std::shared_ptr<WaveformCache>& WaveformCache::shared()
{
    static const std::shared_ptr<WaveformCache> cache = create();
    return cache;
}

std::shared_ptr<WaveformCache> WaveformCache::create()
{
    // Its last reference may go on a worker; the observers it holds belong to the main thread.
    return std::shared_ptr<WaveformCache>(new WaveformCache(Passkey{}), [](WaveformCache* cache) {
        if (QCoreApplication::instance() && !isMainThread())
            postToMainThread([cache]() { delete cache; });
        else
            delete cache;
    });
}

WaveformCache::Peaks WaveformCache::requestPeaks(const QUrl& url)
{
    if (const auto found = peaks().find(url); found != peaks().end())
        return found->second;
    if (inFlight().contains(url))
        return nullptr;
    inFlight.modify([&](QSet<QUrl>& files) { files.insert(url); });
    std::weak_ptr<WaveformCache> weak = weak_from_this();
    runInBackground([path = url.toLocalFile()]() { return extractPeaks(path, bucketCount); },
                    [weak, url](Result<std::optional<std::vector<float>>> levels) {
                        auto self = weak.lock();
                        if (!self)
                            return;
                        if (levels && *levels)
                            self->peaks.modify([&](auto& all) {
                                all[url] = std::make_shared<const std::vector<float>>(std::move(**levels));
                            });
                        self->inFlight.modify([&](QSet<QUrl>& files) { files.remove(url); });
                    });
    return nullptr;
}

std::optional<WaveformCache::ReadPlan> WaveformCache::planRead(int channelCount, int sampleRate,
                                                              std::optional<double> duration, int buckets)
{
    if (buckets < 1 || !duration || !std::isfinite(*duration) || !(*duration > 0))
        return std::nullopt;
    ReadPlan plan;
    plan.channels = channelCount > 0 ? channelCount : 1;
    plan.sampleRate = sampleRate > 0 ? sampleRate : 44100;
    if (plan.channels > maximumChannels)
        return std::nullopt;
    const double expected = std::floor(double(plan.sampleRate) * *duration);
    if (!(expected >= 1) || expected >= double(std::numeric_limits<std::int64_t>::max() / 2))
        return std::nullopt;
    plan.framesPerBucket = std::max<std::int64_t>(1, std::int64_t(expected) / buckets);
    return plan;
}

std::optional<std::vector<float>> WaveformCache::extractPeaks(const QString& path, int buckets)
{
    if (buckets < 1)
        return std::nullopt;
    const auto info = MovieAsset::probe(path);
    if (!info)
        return std::nullopt;
    const auto tracks = info->audioTracks();
    if (tracks.empty())
        return std::nullopt;
    const auto plan = planRead(tracks.front().channelCount, tracks.front().sampleRate, info->duration, buckets);
    if (!plan)
        return std::nullopt;
    const int channels = plan->channels;
    const std::int64_t framesPerBucket = plan->framesPerBucket;

    AudioReaderOptions options;
    options.audioTracks = {0};
    options.sampleRate = plan->sampleRate;
    options.channelCount = channels;
    auto reader = AudioReader::open(path, options);
    if (!reader)
        return std::nullopt;

    std::vector<float> levels(std::size_t(buckets), 0.0f);
    float running = 0;
    std::int64_t inBucket = 0;
    std::size_t next = 0;
    AudioBuffer buffer;   // one for the whole file, so the allocator keeps its memory
    while ((*reader)->nextBuffer(buffer)) {
        const auto& samples = buffer.samples;
        for (std::size_t frame = 0; frame + std::size_t(channels) <= samples.size(); frame += std::size_t(channels)) {
            float level = 0;
            for (int c = 0; c < channels; ++c)
                level = std::max(level, std::abs(samples[frame + std::size_t(c)]));
            running = std::max(running, level);
            if (++inBucket < framesPerBucket)
                continue;
            if (next < levels.size())
                levels[next++] = running;
            running = 0;
            inBucket = 0;
        }
    }
    const float loudest = *std::max_element(levels.begin(), levels.end());
    if (!(loudest > 0))
        return levels;
    const float scale = 1.0f / loudest;
    for (auto& level : levels)
        level *= scale;
    return levels;
}

} // namespace kelvara

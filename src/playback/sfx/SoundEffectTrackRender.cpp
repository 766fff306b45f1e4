#include "playback/sfx/SoundEffectTrackRender.h"

#include "platform/media/AudioFileWriter.h"
#include "playback/audio/AudioEnhancer.h"
#include "playback/sfx/SoundEffectSound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

namespace kelvara {

namespace {

constexpr std::int64_t kBlockFrames = 65536;

struct Placed {
    std::int64_t start = 0;   // frame of the track
    float gain = 0;
    const SfxSound* sound = nullptr;

    std::int64_t end() const { return start + sound->frameCount(); }
};

} // namespace

std::optional<QString> renderSoundEffectTrack(const std::vector<ExportAudioTrack>& events, const QString& outputPath,
                                              double minimumDuration, const TaskHandle* cancel)
{
    if (events.empty())
        return std::nullopt;
    constexpr double rate = SfxSound::sampleRate;

    std::map<QUrl, std::shared_ptr<const SfxSound>> sounds;
    for (const auto& event : events) {
        if (sounds.contains(event.url))
            continue;
        auto sound = SfxSound::decode(event.url);
        sounds.emplace(event.url, sound && (*sound)->frameCount() > 0 ? *sound : nullptr);
    }
    if (std::none_of(sounds.begin(), sounds.end(), [](const auto& entry) { return bool(entry.second); }))
        return std::nullopt;

    // startTime: edited seconds on the export's timeline, as makeSoundEffectEvents gives them.
    double seconds = std::isfinite(minimumDuration) ? std::max(minimumDuration, 0.0) : 0.0;
    std::vector<Placed> placed;
    for (const auto& event : events) {
        const auto& sound = sounds[event.url];
        if (!sound || !std::isfinite(event.startTime))
            continue;
        seconds = std::max(seconds, event.startTime + double(sound->frameCount()) / rate);
        const double volume = std::isnan(event.volume) ? 0.0 : std::clamp(event.volume, 0.0, 1.0);
        placed.push_back({std::llround(std::max(event.startTime, 0.0) * rate), float(volume), sound.get()});
    }
    if (seconds > maximumSoundEffectTrackSeconds)
        return std::nullopt;
    const auto total = std::int64_t(std::ceil(seconds * rate));
    if (total <= 0)
        return std::nullopt;
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.start < b.start; });

    auto writer = AudioFileWriter::create(outputPath, SfxSound::sampleRate, SfxSound::channelCount, AudioFileOptions{.ownerOnly = true});
    if (!writer)
        return std::nullopt;
    std::vector<float> block(size_t(kBlockFrames) * 2);
    size_t next = 0;                  // the first event not yet started
    std::vector<const Placed*> active;
    for (std::int64_t from = 0; from < total; from += kBlockFrames) {
        if (cancel && cancel->isCancelled())
            return std::nullopt;
        const std::int64_t count = std::min(kBlockFrames, total - from);
        const std::int64_t to = from + count;
        std::fill(block.begin(), block.begin() + count * 2, 0.0f);
        while (next < placed.size() && placed[next].start < to)
            active.push_back(&placed[next++]);
        for (const Placed* event : active) {
            const std::int64_t first = std::max(from, event->start);
            const std::int64_t last = std::min(to, event->end());
            const float* source = event->sound->samples.data();
            for (std::int64_t frame = first; frame < last; ++frame) {
                const std::int64_t at = frame - event->start;
                block[size_t(frame - from) * 2] += source[at * 2] * event->gain;
                block[size_t(frame - from) * 2 + 1] += source[at * 2 + 1] * event->gain;
            }
        }
        std::erase_if(active, [to](const Placed* event) { return event->end() <= to; });
        if (!(*writer)->write(block.data(), count))
            return std::nullopt;
    }
    if (!(*writer)->finish() || !AudioEnhancer::hasMinimumFileSize(outputPath))
        return std::nullopt;
    return outputPath;
}

} // namespace kelvara

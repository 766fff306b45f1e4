#include "playback/sfx/SoundEventPlayback.h"

#include "platform/player/AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace kelvara::SoundEventPlayback {

namespace {

void load(SoundEventPlayer& player, SoundClipFactory& clips, const KeyboardSoundURLs& urls, const QString& fullKey,
          double volume)
{
    player.volume = float(std::clamp(std::isnan(volume) ? 0.0 : volume, 0.0, 1.0));
    if (player.loadedKey != fullKey) {
        player.loadedKey = fullKey;
        loadPools(player, clips, urls);
    }
    player.defaultClass = KeyPressClass::normal;
}

// Plays the times after the playhead and at or before t, on a forward step shorter than a second:
// at once, or where `schedule` hears them.
template <typename Event, typename TimeOf, typename ClassOf>
void advance(SoundEventPlayer& player, const std::vector<Event>& events, double t, TimeOf timeOf, ClassOf classOf,
             const SoundSchedule* schedule = nullptr)
{
    const double last = player.lastSourceTime;
    if (!std::isfinite(last) || !(last < t) || !(t - last < 1.0) || player.poolsByClass.empty() || events.empty()) {
        player.lastSourceTime = t;
        return;
    }
    for (const Event& event : events) {
        const double time = timeOf(event);
        if (time <= last)
            continue;
        if (time > t)
            break;
        play(player, classOf(event), schedule ? std::optional(schedule->frameOf(time)) : std::nullopt);
    }
    player.lastSourceTime = t;
}

} // namespace


void loadPools(SoundEventPlayer& player, SoundClipFactory& clips, const KeyboardSoundURLs& urls)
{
    player.stopAll();
    player.poolsByClass.clear();
    player.nextIndexByClass.clear();
    // A file shared by several classes is decoded once.
    std::map<QUrl, std::shared_ptr<const SfxSound>> decoded;
    for (const auto& [keyClass, url] : urls) {
        auto found = decoded.find(url);
        if (found == decoded.end()) {
            auto sound = SfxSound::decode(url);
            found = decoded.emplace(url, sound ? *sound : nullptr).first;
        }
        if (!found->second)
            continue;
        std::vector<std::shared_ptr<SoundClip>> pool;
        for (int attempt = 0; attempt < SoundEventPlayer::poolSize; ++attempt)
            if (auto clip = clips.makeClip(found->second))
                pool.push_back(std::move(clip));
        if (!pool.empty()) {
            player.poolsByClass[keyClass] = std::move(pool);
            player.nextIndexByClass[keyClass] = 0;
        }
    }
}

void loadSingle(SoundEventPlayer& player, SoundClipFactory& clips, const std::optional<QUrl>& url, const QString& key,
                double volume)
{
    KeyboardSoundURLs urls;
    if (url)
        urls[KeyPressClass::normal] = *url;
    load(player, clips, urls, QStringLiteral("single:") + key, volume);
}

void loadKit(SoundEventPlayer& player, SoundClipFactory& clips, const KeyboardSoundURLs& urls, const QString& key,
             double volume)
{
    load(player, clips, urls, QStringLiteral("kit:") + key, volume);
}

void stop(SoundEventPlayer& player)
{
    player.stopAll();
    player.poolsByClass.clear();
    player.nextIndexByClass.clear();
    player.loadedKey.reset();
    player.lastSourceTime = -std::numeric_limits<double>::infinity();
}

void play(SoundEventPlayer& player, KeyPressClass keyClass, std::optional<std::int64_t> streamFrame)
{
    KeyPressClass::Value chosen = keyClass;
    if (!player.poolsByClass.contains(chosen))
        chosen = KeyPressClass::normal;
    const auto pool = player.poolsByClass.find(chosen);
    if (pool == player.poolsByClass.end() || pool->second.empty())
        return;
    const int size = int(pool->second.size());
    const int index = std::clamp(player.nextIndexByClass[chosen], 0, size - 1);
    if (const auto& clip = pool->second[size_t(index)]) {
        if (streamFrame)
            clip->playAt(player.volume, *streamFrame);
        else
            clip->play(player.volume);
    }
    player.nextIndexByClass[chosen] = (index + 1) % size;
}

void advanceTimes(SoundEventPlayer& player, const std::vector<double>& times, double t)
{
    const KeyPressClass defaultClass = player.defaultClass;
    advance(player, times, t, [](double time) { return time; }, [defaultClass](double) { return defaultClass; });
}

void advanceKeyPresses(SoundEventPlayer& player, const std::vector<KeyPressEvent>& presses, double t)
{
    advance(player, presses, t, [](const KeyPressEvent& press) { return press.timestamp; },
            [](const KeyPressEvent& press) { return press.keyClass; });
}

void scheduleTimes(SoundEventPlayer& player, const std::vector<double>& times, const SoundSchedule& schedule)
{
    if (std::isfinite(player.lastSourceTime) && schedule.until <= player.lastSourceTime)
        return;
    const KeyPressClass defaultClass = player.defaultClass;
    advance(player, times, schedule.until, [](double time) { return time; }, [defaultClass](double) { return defaultClass; },
            &schedule);
}

void scheduleKeyPresses(SoundEventPlayer& player, const std::vector<KeyPressEvent>& presses, const SoundSchedule& schedule)
{
    if (std::isfinite(player.lastSourceTime) && schedule.until <= player.lastSourceTime)
        return;
    advance(player, presses, schedule.until, [](const KeyPressEvent& press) { return press.timestamp; },
            [](const KeyPressEvent& press) { return press.keyClass; }, &schedule);
}

} // namespace kelvara::SoundEventPlayback

namespace kelvara {

std::int64_t SoundSchedule::frameOf(double time) const
{
    return std::llround(heardFrame + (time - sourceTime) / rate * mixerSampleRate);
}

} // namespace kelvara

#include "playback/sfx/EditorSoundEffects.h"

#include "editor/RecordingTime.h"
#include "platform/player/AudioMixer.h"
#include "platform/player/Player.h"
#include "playback/PreviewPlayback.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>

namespace kelvara {

namespace {

std::vector<double> clickTimes(const EditorState& state)
{
    std::vector<double> times;
    for (const auto& event : state.cursorEvents())
        if (event.isClick)
            times.push_back(event.timestamp);
    return times;
}

std::vector<KeyPressEvent> keyPressesOnTheClipTrack(const EditorState& state)
{
    std::vector<KeyPressEvent> presses;
    for (const auto& press : state.keyPressEvents())
        for (double position : soundEffectSourceTimes(state, {press.timestamp})) {
            KeyPressEvent moved = press;
            moved.timestamp = position;
            presses.push_back(moved);
        }
    std::stable_sort(presses.begin(), presses.end(),
                     [](const KeyPressEvent& a, const KeyPressEvent& b) { return a.timestamp < b.timestamp; });
    return presses;
}

double clampedVolume(double volume)
{
    return std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
}

// The keyboard sample: offset from the request in seconds, and the key.
struct SamplePress {
    double offset;
    KeyPressClass keyClass;
};
constexpr SamplePress kKeyboardSample[] = {
    {0.0, KeyPressClass::normal}, {0.12, KeyPressClass::normal},   {0.3, KeyPressClass::space},
    {0.48, KeyPressClass::normal}, {0.68, KeyPressClass::enter}, {0.9, KeyPressClass::backspace},
};

} // namespace

EditorSoundEffects::EditorSoundEffects(std::shared_ptr<SoundClipFactory> clips, QString resourceRoot)
    : m_clips(std::move(clips)), m_resourceRoot(std::move(resourceRoot)), m_timerOwner(std::make_unique<QObject>())
{
}

EditorSoundEffects::~EditorSoundEffects()
{
    // Deleting the owner cancels its timers.
    m_timerOwner.reset();
    *m_pendingPresses = 0;
}

std::optional<QUrl> EditorSoundEffects::presetURL(const QString& id, SfxCategory category) const
{
    return soundResourceURL(SoundPreset::lookup(id, category).filename, m_resourceRoot);
}

void EditorSoundEffects::reloadSoundEffectPlayers(EditorState& state)
{
    if (state.clickSoundEnabled())
        SoundEventPlayback::loadSingle(*state.clickSoundPlayer(), *m_clips, presetURL(state.clickSoundID(), SfxCategory::click),
                                       QStringLiteral("click:") + state.clickSoundID(), state.clickSoundVolume());
    else
        SoundEventPlayback::stop(*state.clickSoundPlayer());

    const auto kit = state.keyboardSoundEnabled() ? KeyboardSoundKit::soundURLs(state.keyboardSoundKitID(), m_resourceRoot)
                                                  : std::nullopt;
    if (kit)
        SoundEventPlayback::loadKit(*state.keyboardSoundPlayer(), *m_clips, *kit, QStringLiteral("kbd:") + state.keyboardSoundKitID(),
                                    state.keyboardSoundVolume());
    else
        SoundEventPlayback::stop(*state.keyboardSoundPlayer());

    if (state.zoomSoundEnabled())
        SoundEventPlayback::loadSingle(*state.zoomSoundPlayer(), *m_clips, presetURL(state.zoomSoundID(), SfxCategory::zoom),
                                       QStringLiteral("zoom:") + state.zoomSoundID(), state.zoomSoundVolume());
    else
        SoundEventPlayback::stop(*state.zoomSoundPlayer());
}

std::optional<SoundSchedule> EditorSoundEffects::liveSchedule(const EditorState& state, const SoundOutputPosition& output) const
{
    const auto player = state.player();
    if (!player || player->isSeeking())
        return std::nullopt;
    // Read together, so that the player's time is the time heard at that frame.
    const double time = player->currentTime();
    const double rate = player->rate();
    if (!std::isfinite(time) || !(rate > 0) || !std::isfinite(rate))
        return std::nullopt;
    SoundSchedule schedule{output.heardFrame, time, rate, time};
    // Everything the output renders before the next two ticks can start on its frame; nothing
    // beyond the next cut, where the playhead jumps.
    const double rendered = std::max(double(output.renderedFrames) - output.heardFrame, 0.0) / mixerSampleRate;
    schedule.until = time + (rendered + 2 * PreviewPlayback::tickInterval) * rate;
    for (const CutPair& cut : state.cutRegions()) {
        if (cut.first <= time && time < cut.second)
            schedule.until = time;
        else if (cut.first > time)
            schedule.until = std::min(schedule.until, cut.first);
    }
    return schedule;
}

void EditorSoundEffects::playLiveSoundEffects(EditorState& state, double sourceTime)
{
    const auto players = {state.clickSoundPlayer(), state.keyboardSoundPlayer(), state.zoomSoundPlayer()};
    if (!state.isPlaying()) {
        for (const auto& player : players) {
            player->cancelScheduled();
            player->lastSourceTime = sourceTime;
        }
        return;
    }
    // On the output's own clock where it can be told, else at once as the playhead passes. While
    // the player cannot say where it is heard (a seek landing), nothing starts.
    std::optional<SoundSchedule> schedule;
    if (const auto output = m_clips->outputPosition()) {
        schedule = liveSchedule(state, *output);
        if (!schedule)
            return;
    }
    const auto times = [&](SoundEventPlayer& player, const std::vector<double>& events) {
        if (schedule)
            SoundEventPlayback::scheduleTimes(player, events, *schedule);
        else
            SoundEventPlayback::advanceTimes(player, events, sourceTime);
    };
    if (state.clickSoundEnabled())
        times(*state.clickSoundPlayer(), soundEffectSourceTimes(state, clickTimes(state)));
    else
        state.clickSoundPlayer()->lastSourceTime = sourceTime;
    if (state.keyboardSoundEnabled()) {
        if (schedule)
            SoundEventPlayback::scheduleKeyPresses(*state.keyboardSoundPlayer(), keyPressesOnTheClipTrack(state), *schedule);
        else
            SoundEventPlayback::advanceKeyPresses(*state.keyboardSoundPlayer(), keyPressesOnTheClipTrack(state), sourceTime);
    } else {
        state.keyboardSoundPlayer()->lastSourceTime = sourceTime;
    }
    if (state.zoomSoundEnabled())
        times(*state.zoomSoundPlayer(), zoomSoundTimes(state));
    else
        state.zoomSoundPlayer()->lastSourceTime = sourceTime;
}

void EditorSoundEffects::previewSoundEffect(EditorState& state, SfxCategory category)
{
    switch (category) {
    case SfxCategory::click:
    case SfxCategory::zoom: {
        const bool click = category == SfxCategory::click;
        SoundEventPlayer& player = click ? *state.clickSoundPlayer() : *state.zoomSoundPlayer();
        const QString id = click ? state.clickSoundID() : state.zoomSoundID();
        SoundEventPlayback::loadSingle(player, *m_clips, presetURL(id, category),
                                       (click ? QStringLiteral("click:") : QStringLiteral("zoom:")) + id,
                                       click ? state.clickSoundVolume() : state.zoomSoundVolume());
        SoundEventPlayback::play(player, player.defaultClass);
        return;
    }
    case SfxCategory::keyboard: {
        const auto kit = KeyboardSoundKit::soundURLs(state.keyboardSoundKitID(), m_resourceRoot);
        if (!kit)
            return;
        SoundEventPlayback::loadKit(*state.keyboardSoundPlayer(), *m_clips, *kit,
                                    QStringLiteral("kbd:") + state.keyboardSoundKitID(), state.keyboardSoundVolume());
        const std::weak_ptr<EditorState> weak = state.weak_from_this();
        for (const SamplePress& press : kKeyboardSample) {
            ++*m_pendingPresses;
            QTimer::singleShot(int(std::lround(press.offset * 1000)), m_timerOwner.get(),
                               [weak, keyClass = press.keyClass, pending = m_pendingPresses] {
                                   --*pending;
                                   if (auto model = weak.lock())
                                       SoundEventPlayback::play(*model->keyboardSoundPlayer(), keyClass);
                               });
        }
        return;
    }
    }
}

SoundEffectHooks EditorSoundEffects::hooks(const std::shared_ptr<EditorSoundEffects>& effects)
{
    SoundEffectHooks hooks;
    hooks.reload = [effects](EditorState& state) { effects->reloadSoundEffectPlayers(state); };
    hooks.playLive = [effects](EditorState& state, double sourceTime) { effects->playLiveSoundEffects(state, sourceTime); };
    const QString root = effects->m_resourceRoot;
    hooks.makeEvents = [root](const EditorState& state) { return makeSoundEffectEvents(state, root); };
    return hooks;
}

std::vector<double> zoomSoundTimes(const EditorState& state)
{
    // None from inside a cut: the player steps over a cut without a seek that would skip them.
    const auto& cuts = state.cutRegions();
    std::vector<double> times;
    for (const auto& region : state.zoomRegions())
        for (const double time : {region.startTime, region.endTime})
            if (std::none_of(cuts.begin(), cuts.end(), [&](const CutPair& c) { return c.first <= time && time < c.second; }))
                times.push_back(time);
    std::stable_sort(times.begin(), times.end());
    return times;
}

std::vector<double> soundEffectSourceTimes(const EditorState& state, const std::vector<double>& recordingTimes)
{
    const auto& clips = state.videoClips();
    const auto& recording = state.recordingURL();
    const auto& cuts = state.cutRegions();
    std::vector<double> positions;
    for (double time : recordingTimes)
        for (double position : clipPositionsOfRecordingTime(clips, recording, time))
            if (std::none_of(cuts.begin(), cuts.end(), [&](const CutPair& c) { return c.first <= position && position < c.second; }))
                positions.push_back(position);
    std::stable_sort(positions.begin(), positions.end());
    return positions;
}

std::vector<ExportAudioTrack> placeSoundEffectEvents(const EditorState& state, const std::vector<double>& sourceTimes,
                                                     const QUrl& url, double volume, double gap)
{
    const double level = clampedVolume(volume);
    const double editedEnd = state.editedDuration();
    const auto& cuts = state.cutRegions();
    std::vector<ExportAudioTrack> events;
    double last = -1.0;
    for (double source : sourceTimes) {
        const bool cut = std::any_of(cuts.begin(), cuts.end(), [&](const CutPair& c) { return c.first <= source && source < c.second; });
        if (cut)
            continue;
        const double edited = state.editedTimeFromSource(source);
        if (!(edited >= 0) || edited >= editedEnd || edited - last < gap)
            continue;
        ExportAudioTrack event;
        event.url = url;
        event.startTime = edited;   // edited seconds: the export's timeline
        event.volume = level;
        events.push_back(event);
        last = edited;
    }
    return events;
}

std::vector<ExportAudioTrack> makeSoundEffectEvents(const EditorState& state, const QString& resourceRoot)
{
    std::vector<ExportAudioTrack> events;
    auto append = [&](std::vector<ExportAudioTrack> more) { events.insert(events.end(), more.begin(), more.end()); };

    if (state.clickSoundEnabled())
        if (auto url = soundResourceURL(SoundPreset::lookup(state.clickSoundID(), SfxCategory::click).filename, resourceRoot))
            append(placeSoundEffectEvents(state, soundEffectSourceTimes(state, clickTimes(state)), *url,
                                          state.clickSoundVolume(), clickSoundGap));

    if (state.keyboardSoundEnabled()) {
        if (auto kit = KeyboardSoundKit::soundURLs(state.keyboardSoundKitID(), resourceRoot)) {
            // The gap holds within one class only: keys of different classes never hide each other.
            std::map<KeyPressClass::Value, std::vector<double>> byClass;
            for (const auto& press : state.keyPressEvents())
                byClass[press.keyClass].push_back(press.timestamp);
            for (const auto& [keyClass, times] : byClass) {
                auto url = kit->find(keyClass);
                if (url == kit->end())
                    url = kit->find(KeyPressClass::normal);
                if (url == kit->end())
                    continue;
                append(placeSoundEffectEvents(state, soundEffectSourceTimes(state, times), url->second,
                                              state.keyboardSoundVolume(), keyPressSoundGap));
            }
        }
    }

    if (state.zoomSoundEnabled())
        if (auto url = soundResourceURL(SoundPreset::lookup(state.zoomSoundID(), SfxCategory::zoom).filename, resourceRoot))
            append(placeSoundEffectEvents(state, zoomSoundTimes(state), *url, state.zoomSoundVolume(), zoomSoundGap));
    return events;
}

std::vector<ExportAudioTrack> makeSoundEffectEvents(const EditorState& state)
{
    return makeSoundEffectEvents(state, defaultSoundResourceRoot());
}

} // namespace kelvara

// The camera and audio-clip players that play beside the preview player and follow its playhead.

#include "playback/PreviewPlayback.h"

#include "playback/AudioClipGain.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kelvara {

namespace {

constexpr double cameraDriftTolerance = 0.08;
constexpr double audioClipDriftTolerance = 0.12;

bool isAudioItem(const TimelineItem& item)
{
    return item.type() == TimelineItemType::audioClip && item.audioClip().has_value();
}

} // namespace

void PreviewPlayback::syncCameraPlayers(EditorState& state, double time, bool forceSeek, bool updatePlayback)
{
    double t = time;
    if (state.duration() > 0)
        t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, state.duration());
    else if (!(t >= 0))
        t = 0;
    const double recordingTime = state.clipSourceTime(t);
    for (const auto& track : state.cameras()) {
        if (!track.player)
            continue;
        const double offset = std::max(track.startOffset, 0.0);
        const double local = std::max(recordingTime - offset, 0.0);
        // The cuts on the camera's own clock, as the clip playing now places it.
        track.player->setCutRanges(FrameCuts(state.cutRegions()).shifted(recordingTime - offset - t));
        const double current = track.player->currentTime();
        if (!std::isfinite(current) || forceSeek || std::abs(current - local) > cameraDriftTolerance)
            track.player->seek(local);
        if (updatePlayback) {
            // Cameras keep pace with the recording, speed segments included.
            if (state.isPlaying() && recordingTime >= offset)
                track.player->setRate(playableRate(state.speed() * segmentFactor(state, t)));
            else
                track.player->pause();
        }
    }
}

void PreviewPlayback::syncAudioClipPlayers(EditorState& state, double time, bool forceSeek, bool updatePlayback)
{
    std::vector<std::shared_ptr<TimelineItem>> items;
    for (const auto& item : state.timelineItems())
        if (item && isAudioItem(*item))
            items.push_back(item);

    auto& players = state.audioClipPlayers();
    if (items.size() < players.size()) {
        std::set<QUuid> kept;
        for (const auto& item : items)
            kept.insert(item->id());
        for (auto it = players.begin(); it != players.end();) {
            if (kept.contains(it->first)) {
                ++it;
                continue;
            }
            if (it->second && it->second->player)
                it->second->player->pause();
            it = players.erase(it);
        }
    }
    if (items.empty())
        return;

    // An added clip is heard where the edited timeline puts it, and plays on the recording's
    // clock from there, as the export mixes it: through a speed segment it runs at the segment's
    // pace, and what lies under a cut is skipped with the recording.
    const double edited = state.editedTimeFromSource(time);
    for (const auto& item : items) {
        const AudioClipData& clip = *item->audioClip();
        auto& entry = players[item->id()];
        if (!entry || entry->url != clip.url) {
            if (entry && entry->player)
                entry->player->pause();
            entry = std::make_shared<AudioClipPreviewPlayer>(
                AudioClipPreviewPlayer{clip.url, std::make_shared<Player>(clip.url.toLocalFile(), playerOptions())});
        }
        Player& player = *entry->player;
        if (player.status() == PlayerStatus::failed)
            continue;

        const double start = item->startTime();
        const double length = item->duration();
        const bool audible = item->isVisible() && start <= edited && edited < start + length;
        if (!audible) {
            player.setVolume(0);
            if (player.rate() != 0)
                player.pause();
            continue;
        }
        const double gain = audioClipGain(clip.volume, clip.fadeInDuration, clip.fadeOutDuration, length, edited - start);
        player.setVolume(clip.isMuted ? 0.0f : float(std::clamp(gain * state.previewVolume(), 0.0, 1.0)));

        const double position = (time - state.sourceTimeFromEdited(start)) + clip.trimStart;
        if (m_startingTogether && updatePlayback && state.isPlaying() && player.status() == PlayerStatus::readyToPlay)
            player.startTogether(m_startingTogether);
        const double current = player.currentTime();
        if (!std::isfinite(current) || forceSeek || std::abs(current - position) > audioClipDriftTolerance)
            player.seek(std::max(position, 0.0));

        if (!updatePlayback)
            continue;
        if (state.isPlaying()) {
            const double rate = playableRate(state.speed() * segmentFactor(state, time));
            if (std::abs(player.rate() - rate) > 0.01)
                player.setRate(rate);
        } else if (player.rate() != 0) {
            player.pause();
        }
    }
}

void PreviewPlayback::pauseAllAudioClipPlayers()
{
    auto state = m_state.lock();
    if (!state)
        return;
    for (const auto& [id, entry] : state->audioClipPlayers())
        if (entry && entry->player)
            entry->player->pause();
}

} // namespace kelvara

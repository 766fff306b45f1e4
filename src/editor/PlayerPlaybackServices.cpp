#include "editor/PlayerPlaybackServices.h"

namespace kelvara {

PlayerOptions PlayerPlaybackServices::playerOptions() const
{
    PlayerOptions options;
    options.mixer = m_mixer;
    return options;
}

std::shared_ptr<Player> PlayerPlaybackServices::makeCameraPlayer(const QUrl& url)
{
    auto player = std::make_shared<Player>(url.toLocalFile(), playerOptions());
    player->setVolume(0);
    return player;
}

void PlayerPlaybackServices::seekPlayerExactly(Player* player, double seconds)
{
    if (player)
        player->seek(seconds);
}

void PlayerPlaybackServices::setPlayerRate(Player* player, double rate)
{
    if (player)
        player->setRate(rate);
}

void PlayerPlaybackServices::pausePlayer(Player* player)
{
    if (player)
        player->pause();
}

void PlayerPlaybackServices::setPlayerVolume(Player* player, float volume)
{
    if (player)
        player->setVolume(volume);
}

std::shared_ptr<PlaybackObserver> PlayerPlaybackServices::observePlayedToEnd(Player* player, std::function<void()> handler)
{
    if (!player)
        return nullptr;
    return std::make_shared<PlayerObserverToken>(player->observePlayedToEnd(std::move(handler)));
}

} // namespace kelvara

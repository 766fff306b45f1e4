#include "ui/preview/PreviewPictureWait.h"

namespace kelvara {

bool previewHoldsForFrame(const std::optional<PreviewPlayerState>& player, std::optional<double> heldAt,
                          double currentTime)
{
    if (!player)
        return false;
    // A player still loading (the editor's first, or one made anew for an edit of the clips) lands
    // its first frame soon, or fails: a picture meanwhile would flash the edit without its
    // recording, and keep the worker busy when the frame comes.
    if (player->status == PlayerStatus::unknown)
        return !player->hasFrame;
    // A playhead moved again meanwhile (a drag seeking on) is drawn at once, over the frame there is,
    // so that the pointer and the zoom follow the drag; its own seek's picture waits next time.
    if (heldAt && *heldAt != currentTime)
        return false;
    // Only a player that shows frames already: one without pictures lands no new frame. A frame
    // near the seek's time, on show while the seek's own is decoded, is drawn at once.
    if (player->status != PlayerStatus::readyToPlay || !player->seeking)
        return false;
    return player->hasFrame && !player->nearby;
}

bool previewPollWanted(bool visible, bool playing, bool clockPending, bool frameHeld)
{
    // New frames of the players are heard of as they come; the poll is for what comes without a
    // notice: the clock's step that waits for a frame while playing, and a seek that lands on no
    // new frame. Paused with nothing waiting, the preview wakes for nothing.
    return visible && (playing || clockPending || frameHeld);
}

bool FirstFrameWait::requested(std::uint64_t serial, bool withScreenFrame)
{
    if (!m_armed || !withScreenFrame)
        return false;
    m_armed = false;
    m_awaits = serial;
    return true;
}

bool FirstFrameWait::delivered(std::uint64_t serial)
{
    if (m_awaits == 0 || serial < m_awaits)
        return false;
    m_awaits = 0;
    return true;
}

void FirstFrameWait::stop()
{
    m_armed = false;
    m_awaits = 0;
}

} // namespace kelvara

#pragma once

// When the preview asks for a picture and when it waits: the rules of its requests as pure
// functions of what the players show, so the view only gathers the facts and acts on the answer.
// The main thread never blocks on the worker: whatever waits here waits for a delivery.

#include "platform/player/Player.h"

#include <cstdint>
#include <optional>

namespace kelvara {

// What the screen's player shows, as the rules need it.
struct PreviewPlayerState {
    PlayerStatus status = PlayerStatus::unknown;
    bool hasFrame = false;
    bool nearby = false;  // the frame stands in near a seek's time while its own is decoded
    bool seeking = false;
};

// The picture waits for the screen's player's next frame rather than be drawn now: the player is
// loading its first frame, or seeking to the playhead where the picture began to wait (`heldAt`)
// from a frame of the time before. No player: nothing to wait for.
bool previewHoldsForFrame(const std::optional<PreviewPlayerState>& player, std::optional<double> heldAt,
                          double currentTime);

// The poll for frames runs only while something waits that no frame notice announces.
bool previewPollWanted(bool visible, bool playing, bool clockPending, bool frameHeld);

// The opening's wait for the first picture of the recording's frame. Armed before the window
// shows; the next request with the recording's frame is the awaited one, and a delivery of it
// (or of a later request) ends the wait, as does the opening's limit. Meanwhile the canvas is
// left in the background's colour rather than painted black and then filled: the paint itself
// never waits.
class FirstFrameWait {
public:
    void arm() { m_armed = true; }
    // A request was made; true when it is the awaited one (the window may go on screen).
    bool requested(std::uint64_t serial, bool withScreenFrame);
    // A picture was delivered; true when it ended the wait.
    bool delivered(std::uint64_t serial);
    void stop();
    // The canvas is held empty for the awaited picture.
    bool holdsCanvas() const { return m_armed || m_awaits != 0; }
    std::uint64_t awaitedSerial() const { return m_awaits; }

private:
    bool m_armed = false;
    std::uint64_t m_awaits = 0;
};

} // namespace kelvara

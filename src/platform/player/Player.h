#pragma once

// Plays a composition (or a whole movie or sound file): loads it on worker threads and reports
// once whether it is ready or failed, plays at a rate from 1/4 to 4 with the pitch kept, seeks
// exactly or within a tolerance, tells its time, calls observers on the main thread and signals
// the end of the item. Decoding, scaling and mixing run on its own threads; a frame for the
// current time is kept ready for the preview at the size the preview asks for. Create, use and
// destroy a player on the main thread; destroying it at any moment stops its sound and joins
// its threads.

#include "core/Result.h"
#include "platform/media/FrameCuts.h"
#include "platform/player/Composition.h"
#include "platform/player/SharedStart.h"
#include "platform/player/SoundGainCurve.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

class AudioMixer;

enum class PlayerStatus {
    unknown,       // loading
    readyToPlay,
    failed,
};

struct PlayerFrame {
    QImage image;              // Format_ARGB32_Premultiplied at the requested size, stored orientation
    double time = 0;           // composition time from which it is shown
    double duration = 0;
    int rotationDegrees = 0;   // clockwise rotation for display
    std::uint64_t serial = 0;  // grows with every frame shown
    // A frame near the time of the seek under way, on show while that seek's own frame is decoded;
    // never true once the seek has landed or a later one was asked for.
    bool nearby = false;
};

struct PlayerFrameStatistics {
    std::int64_t presented = 0;
    std::int64_t late = 0;      // shown after the time its successor was due
    std::int64_t skipped = 0;   // never shown: its successor was due already
    std::int64_t nearby = 0;    // shown at once for a seek whose own frame was still being decoded
    std::int64_t storedNearby = 0;   // of those, pictures of stored key frames
    std::int64_t reused = 0;    // seeks landed on a frame kept from earlier decoding
    std::int64_t keptFrames = 0;    // frames kept around the playhead now
    std::int64_t keptBytes = 0;     // and their pixels' size
    std::int64_t keyFramePictures = 0;       // key frame pictures stored now
    std::int64_t keyFramePictureBytes = 0;   // and their compressed size
    bool keyFramePicturesDone = false;       // every key frame was looked at (as far as the files could be read)
    std::int64_t farSidesReady = 0;   // cuts ahead whose far side was decoded before playing reached them
    std::int64_t farSidesTaken = 0;   // of those, cuts crossed on the frames decoded ahead
};

struct PlayerOptions {
    std::shared_ptr<AudioMixer> mixer;   // null: the process's mixer
    QSize videoOutputSize;               // the sink's pixel size; empty: the stored size
    int decoderThreads = 0;              // 0: one per core, at most 4
    // Bytes for small pictures of the key frames, made in the background once loaded, standing in
    // for a seek far from any frame decoded; 0: none are made.
    std::int64_t keyFramePictureBytes = 64ll * 1024 * 1024;
    // The cuts known when the player is made (`setCutRanges`): its first frame, decoded as soon as
    // the movie is loaded, is chosen with them.
    FrameCuts cuts = {};
};

// An observer registered with a player. Removing it, or destroying the last copy, detaches it for
// good; it is safe when the player is gone already.
class PlayerObservation {
public:
    PlayerObservation() = default;
    explicit PlayerObservation(std::function<void()> remove);
    ~PlayerObservation();
    PlayerObservation(PlayerObservation&& other) noexcept;
    PlayerObservation& operator=(PlayerObservation&& other) noexcept;
    PlayerObservation(const PlayerObservation&) = delete;
    PlayerObservation& operator=(const PlayerObservation&) = delete;

    void remove();

private:
    std::function<void()> m_remove;
};

class Player {
public:
    static constexpr double minimumRate = 0.25;
    static constexpr double maximumRate = 4.0;
    static constexpr std::int64_t keptFrameBytes = 96ll * 1024 * 1024;

    explicit Player(Composition composition, PlayerOptions options = {});
    // Fails (with the reason) when the file is missing, not a movie or sound, or holds neither.
    explicit Player(const QString& path, PlayerOptions options = {});
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    PlayerStatus status() const;
    // Why loading failed.
    std::optional<Error> error() const;
    // Seconds; not a number until ready.
    double duration() const;

    // Seconds on the composition's clock; never decreasing while playing. Not a number before the
    // item is ready, unless a seek has named a time.
    double currentTime() const;
    double rate() const;
    // 0 pauses; other rates are held within 1/4 to 4. Playing at the end stays at the end.
    void setRate(double rate);
    void play() { setRate(1.0); }
    void pause() { setRate(0.0); }
    float volume() const;
    // Linear, 0...1.
    void setVolume(float volume);
    // Stretches of the item's time that are cut. Their sound is never heard, even when the sound
    // runs ahead of the seek that skips one. No frame stamped inside one goes on show (landing,
    // playing on, or standing in for a seek), and past one the frames are chosen as `FrameCuts`
    // says: where the frame at a time is from before a cut that begins before that time, the
    // first frame after the cut is shown, from the cut's start on.
    void setCutRanges(FrameCuts cuts);
    // The gain the whole mix is heard at while this player sounds, along the item's clock (the
    // export's lowering of what its encoder would lift over the ceiling); none: as decoded. While
    // playing, sound already queued keeps its gain.
    void setSoundGainCurve(std::shared_ptr<const SoundGainCurve> curve);
    // The next start of this player's sound (a play, a seek landing while playing) waits for the
    // other players of `start`, so that all begin on the same frame (see `SharedStart`).
    void startTogether(const std::shared_ptr<SharedStart>& start);

    // Moves to `time`. With no tolerance the frame shown at that time appears; otherwise the frame
    // that is quickest to reach within [time − before, time + after], and the time becomes that
    // frame's. `done` runs on the main thread: true once landed, false when a later seek took over.
    // Decoded frames around the playhead are kept (`keptFrameBytes` at most), so that a seek among
    // them lands at once. A later seek takes over at the next decoded frame, going on from where
    // decoding is when it lies ahead. While an exact seek's own frame is decoded, the nearest frame
    // at hand (a kept one, else a stored key frame picture, or the key frame its decoding starts
    // from) goes on show first, marked `nearby`; the seek's own frame replaces it as soon as it is
    // decoded. A stored picture is smaller than the frames, scaled up to their size.
    void seek(double time, double toleranceBefore = 0, double toleranceAfter = 0, std::function<void(bool)> done = {});

    // `handler(time)` on the main thread every `interval` seconds while playing, and when the time
    // jumps or playback starts or stops.
    [[nodiscard]] PlayerObservation addPeriodicTimeObserver(double interval, std::function<void(double)> handler);
    // `handler(status)` once right away and at the change from loading to ready or failed.
    [[nodiscard]] PlayerObservation observeStatus(std::function<void(PlayerStatus)> handler);
    // `handler()` each time playback reaches the end of the item (it then pauses).
    [[nodiscard]] PlayerObservation observePlayedToEnd(std::function<void()> handler);
    // `handler()` on the main thread after a new frame went on show; frames shown in quick
    // succession may make one call. A seek's frame is told of once more after its completion ran.
    [[nodiscard]] PlayerObservation observeFrames(std::function<void()> handler);

    // A seek was asked for and its frame is not on show yet (false once loading failed).
    bool isSeeking() const;

    // The pixel size of the frames from now on (the frame on show is redone at once).
    void setVideoOutputSize(QSize size);
    // The frame for the current time, or the one standing in for it (`nearby`) while a seek's own
    // frame is decoded; any thread.
    std::optional<PlayerFrame> currentFrame() const;
    PlayerFrameStatistics frameStatistics() const;

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace kelvara

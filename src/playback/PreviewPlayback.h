#pragma once

// The editor preview of one open project on the player engine: the composition rebuild and the
// hand-over of a new preview player, the two preview clocks (the player's periodic tick and the
// frame clock of the animated preview), seeking, playing and skimming, and the camera,
// audio-clip and sound-effect players that follow the playhead. One per editor model; it is the
// model's playback services and holds the model weakly. Main thread only.
//
// Source time is the position on the composition (the clips end to end, before cuts and speed
// segments); edited time is the position on the timeline after them.

#include "editor/EditorState.h"
#include "editor/PlayerPlaybackServices.h"
#include "model/AppSettings.h"
#include "model/ExportConfig.h"
#include "playback/MicrophoneProcessing.h"
#include "platform/player/SoundGainCurve.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class AudioMixer;
class Player;

// The gain the export gives the sound of the edit as it stands, by source time (its lowering of
// what the encoder would lift over the ceiling): returned when known; otherwise none, and `ready`
// runs later on the main thread once it is known.
using ExportSoundGain =
    std::function<std::shared_ptr<const SoundGainCurve>(const EditorState& state, std::function<void()> ready)>;

class PreviewPlayback : public PlayerPlaybackServices, public std::enable_shared_from_this<PreviewPlayback> {
    struct Passkey {};

public:
    struct Options {
        std::shared_ptr<AudioMixer> mixer; // null: the process's mixer
        MicrophoneProcessing microphone;
        SoundEffectHooks soundEffects;
        // The frame clock of the animated preview; `frame` is to run on the main thread once per
        // display refresh while the link runs. Empty: a timer at the display's usual 60 Hz.
        std::function<std::shared_ptr<PreviewDisplayLink>(std::function<void()> frame)> makeDisplayLink;
        // Empty: the sound plays as decoded, louder than the export where its encoder is held back.
        ExportSoundGain exportSoundGain;
    };

    static constexpr double tickInterval = 1.0 / 60.0;
    static constexpr double enhanceDebounceSeconds = 0.5;
    static constexpr double loudnessTargetLUFS = -16.0;

    // Makes the preview of `state` and installs it as the model's playback services.
    static std::shared_ptr<PreviewPlayback> attach(const std::shared_ptr<EditorState>& state, Options options = {});
    // Makes the preview of `state` without installing it.
    static std::shared_ptr<PreviewPlayback> create(const std::shared_ptr<EditorState>& state, Options options = {});

    PreviewPlayback(Passkey, std::weak_ptr<EditorState> state, Options options);
    ~PreviewPlayback() override;

    // ---- What the editor model asks for --------------------------------------------------------
    void rebuildComposition(EditorState& state, std::uint64_t generation, std::shared_ptr<TaskHandle> task) override;
    // Rebuilds asked for from now on wait, the newest of them, until `startPendingRebuild`: an
    // editor's window paints first, then its player loads the movie.
    void holdRebuilds() { m_holding = true; }
    // Starts now the rebuild that waits for the event loop or is held, and holds no longer.
    void startPendingRebuild();
    void syncCameraPlayers(EditorState& state, double time, bool forceSeek, bool updatePlayback) override;
    void syncAudioClipPlayers(EditorState& state, double time, bool forceSeek, bool updatePlayback) override;
    void reloadSoundEffectPlayers(EditorState& state) override;
    std::shared_ptr<PlaybackObserver> observePlayedToEnd(Player* player, std::function<void()> handler) override;
    void seekPlayerExactly(Player* player, double seconds) override;

    // ---- Transport; each does nothing while the preview player is not ready ----------------------
    void seek(double editedTime);
    void togglePlayback();
    void beginSkimming();
    void skim(double editedTime);
    void endSkimming();
    void pauseAllAudioClipPlayers();

    // ---- The clocks ------------------------------------------------------------------------------
    // One step of the playback clock at the preview player's time (source seconds).
    void playbackTick(double playerTime);
    // One step of the frame clock: the animated zoom, pointer and camera at the player's time.
    void previewFrameTick();
    // Nothing left to animate: paused, the spring camera at rest, and the click ring and press
    // effect either done or standing still since the last frame.
    bool previewMotionSettled() const;
    void setupPreviewDisplayLink();
    void pausePreviewDisplayLink();

    // ---- The export ------------------------------------------------------------------------------
    // The export description of the edit as it stands, with the sound-effect events.
    ExportConfig makeExportConfig(const AppSettings& settings) const;

    // Whether the preview player exists and is ready to play.
    bool isReady() const;
    // Whether the sound plays at the export's gain for the edit as it last stood at a play, a seek
    // or the player's start (sound decoded before then keeps the gain it had).
    bool playsAtExportGain() const;

    // The rate a player holds for `rate`: 0 (paused) for 0 or less, else within the player's range.
    static double playableRate(double rate);
    // The speed-segment factor the editor plays source time `sourceTime` at; 1 outside segments.
    static double segmentFactor(const EditorState& state, double sourceTime);

private:
    struct RebuildRun;

    // Rebuild stages; each continues the run or ends it when a newer rebuild exists.
    bool isCurrent(const RebuildRun& run) const;
    void startRun(const std::shared_ptr<RebuildRun>& run);
    void enhanceNextRecording(const std::shared_ptr<RebuildRun>& run);
    void recordEnhanced(const std::shared_ptr<RebuildRun>& run, const QString& output, std::optional<QString> file);
    void raiseProgressAfterRecording(const std::shared_ptr<RebuildRun>& run);
    void placeNextClip(const std::shared_ptr<RebuildRun>& run);
    void measureLoudness(const std::shared_ptr<RebuildRun>& run);
    void finishWithGain(const std::shared_ptr<RebuildRun>& run, float gain, bool measuredOnCleaned = false);
    void installPreviewPlayer(const std::shared_ptr<RebuildRun>& run);
    void handlePlayerItemStatus(const std::shared_ptr<Player>& item, PlayerStatus status, bool wasPlaying);
    void setupTimeObserver();
    void deleteRetiredFiles(const std::vector<QString>& stillPlayed);

    static void giveCuts(const EditorState& state, Player& player);
    // Asks for the export's gain of the edit as it stands and gives it to the players.
    void refreshSoundGain(EditorState& state);
    void setSoundEffectPlayheads(EditorState& state, double sourceTime);
    // Remembers where a seek of the preview player put the playhead (paused only).
    void holdPlayhead(const EditorState& state, double sourceTime);
    void wrapLoop(EditorState& state, double editedStart);
    std::optional<std::pair<double, double>> loopRange(const EditorState& state) const;
    // The preview player and the added clips' players started by one action begin their sound on
    // one frame, as the export mixes them: the player joins a start the clips then join, sealed
    // when the returned guard goes.
    [[nodiscard]] std::shared_ptr<void> startTogether(Player& player);

    std::weak_ptr<EditorState> m_state;
    Options m_options;
    // Cleaned microphone files that left the cache while the preview still played them; deleted
    // once a composition without them is playing, or with this object.
    std::vector<QString> m_retiredFiles;
    // The files of the composition the preview player plays.
    std::vector<QString> m_playedPaths;
    // The latest rebuild, until it starts.
    std::shared_ptr<RebuildRun> m_pendingRun;
    bool m_holding = false;
    // Where the last seek put the paused playhead, and on which player. A report of the player's
    // time can be queued before a later seek and arrive after it; paused, the playhead stays where
    // the seek put it, so that quick steps each start from the one before.
    struct HeldPlayhead {
        std::weak_ptr<Player> player;
        double sourceTime = 0;
    };
    std::optional<HeldPlayhead> m_heldPlayhead;
    // The playhead the last playback tick published: the player steps over a cut between two ticks.
    std::optional<double> m_lastTickSource;
    // The export's gain of the edit as it stood at the last refresh; none while it is worked out.
    std::shared_ptr<const SoundGainCurve> m_soundGain;
    std::weak_ptr<Player> m_soundGainPlayer;
    // The start the players of the action under way join, if any.
    std::shared_ptr<SharedStart> m_startingTogether;
    // Whether the last frame of the frame clock moved the click ring or the press effect.
    bool m_clickEffectsMoved = true;
};

} // namespace kelvara

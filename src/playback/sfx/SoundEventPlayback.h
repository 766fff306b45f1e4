#pragma once

// The live sound-effect players of the editor (`SoundEventPlayer`, held by the editor model):
// loading a sound or a keyboard kit into pools of clips, playing events round robin, and playing
// the events a moving source-time playhead has passed. Main thread only.

#include "editor/PlaybackServices.h"
#include "model/KeyPressEvent.h"
#include "playback/sfx/SoundEffectCatalogue.h"
#include "playback/sfx/SoundEffectSound.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

// Makes the clips of a pool: each clip is one voice of the preview's audio output playing
// `sound` from memory. Null when no voice can be made.
// Where the clips' sound output stands: the frame heard now and the first frame not rendered yet.
struct SoundOutputPosition {
    double heardFrame = 0;
    std::int64_t renderedFrames = 0;
};

class SoundClipFactory {
public:
    virtual ~SoundClipFactory() = default;
    virtual std::shared_ptr<SoundClip> makeClip(const std::shared_ptr<const SfxSound>& sound) = 0;
    // None: the clips can only play at once.
    virtual std::optional<SoundOutputPosition> outputPosition() const { return std::nullopt; }
};

// Where the sound output hears a source time while the preview plays: from one moment at which
// the output heard `heardFrame` while the player stood at `sourceTime`, moving at `rate` source
// seconds a second. Events are started up to `until` ahead of being heard.
struct SoundSchedule {
    double heardFrame = 0;
    double sourceTime = 0;
    double rate = 1;
    double until = 0;
    std::int64_t frameOf(double time) const;
};

namespace SoundEventPlayback {

// Replaces every pool: `poolSize` clips per class whose file decodes; a class whose file does not
// decode, or whose clips cannot be made, gets no pool.
void loadPools(SoundEventPlayer& player, SoundClipFactory& clips, const KeyboardSoundURLs& urls);
// One sound for every event, under the key "single:<key>". The files are read again only when the
// key changes; the volume (clamped to 0...1) applies from the next event either way.
void loadSingle(SoundEventPlayer& player, SoundClipFactory& clips, const std::optional<QUrl>& url, const QString& key,
                double volume);
// One sound per class of key press, under the key "kit:<key>".
void loadKit(SoundEventPlayer& player, SoundClipFactory& clips, const KeyboardSoundURLs& urls, const QString& key,
             double volume);
// Silences and unloads the player and resets its playhead.
void stop(SoundEventPlayer& player);
// Plays one event of the class now, or from frame `streamFrame` of the output (the `normal`
// pool when the class has none).
void play(SoundEventPlayer& player, KeyPressClass keyClass, std::optional<std::int64_t> streamFrame = std::nullopt);
// Moves the playhead to `t` (source seconds) and plays, under the default class, the ascending
// `times` passed since the last step: those after the old playhead and at or before `t`, and only
// on a forward step shorter than a second.
void advanceTimes(SoundEventPlayer& player, const std::vector<double>& times, double t);
// The same for key presses, each under its own class.
void advanceKeyPresses(SoundEventPlayer& player, const std::vector<KeyPressEvent>& presses, double t);
// Ahead of the playhead: each event after the last one started and at or before `schedule.until`
// starts at the output frame where it is heard, and the playhead moves to `until` (it never moves
// back: what has been started stays started).
void scheduleTimes(SoundEventPlayer& player, const std::vector<double>& times, const SoundSchedule& schedule);
void scheduleKeyPresses(SoundEventPlayer& player, const std::vector<KeyPressEvent>& presses, const SoundSchedule& schedule);

} // namespace SoundEventPlayback

} // namespace kelvara

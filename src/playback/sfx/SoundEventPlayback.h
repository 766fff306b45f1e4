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
class SoundClipFactory {
public:
    virtual ~SoundClipFactory() = default;
    virtual std::shared_ptr<SoundClip> makeClip(const std::shared_ptr<const SfxSound>& sound) = 0;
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
// Plays one event of the class now (the `normal` pool when the class has none).
void play(SoundEventPlayer& player, KeyPressClass keyClass);
// Moves the playhead to `t` (source seconds) and plays, under the default class, the ascending
// `times` passed since the last step: those after the old playhead and at or before `t`, and only
// on a forward step shorter than a second.
void advanceTimes(SoundEventPlayer& player, const std::vector<double>& times, double t);
// The same for key presses, each under its own class.
void advanceKeyPresses(SoundEventPlayer& player, const std::vector<KeyPressEvent>& presses, double t);

} // namespace SoundEventPlayback

} // namespace kelvara

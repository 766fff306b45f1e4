#pragma once

// The editor's sound effects: a click sound at recorded clicks, a keyboard sound at recorded key
// presses and a zoom sound where each zoom region starts and ends. Keeps the model's three live
// players in line with its nine sound settings, plays them as the preview's playhead passes the
// events, plays samples for the Sounds panel, and lists the sound-effect events of an export.
// Main thread only.

#include "editor/EditorState.h"
#include "model/ExportConfig.h"
#include "playback/MicrophoneProcessing.h"
#include "playback/sfx/SoundEffectCatalogue.h"
#include "playback/sfx/SoundEventPlayback.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace kelvara {

class EditorSoundEffects {
public:
    explicit EditorSoundEffects(std::shared_ptr<SoundClipFactory> clips, QString resourceRoot = defaultSoundResourceRoot());
    // Keyboard samples still scheduled are dropped.
    ~EditorSoundEffects();
    EditorSoundEffects(const EditorSoundEffects&) = delete;
    EditorSoundEffects& operator=(const EditorSoundEffects&) = delete;

    // Loads or stops each of the three players as its settings say.
    void reloadSoundEffectPlayers(EditorState& state);
    // The preview tick's step at source time `sourceTime`: while playing, the events up to a little
    // ahead of the playhead start on the sound output's frame where the player's own sound reaches
    // them (or, when the output cannot tell, the events passed since the last tick sound at once);
    // paused, starts to come are dropped and the playheads only follow.
    void playLiveSoundEffects(EditorState& state, double sourceTime);
    // A sample of the chosen sound of a category: one click or whoosh at once, or six keys typed
    // over 0.9 s (dropped when the model is gone by then).
    void previewSoundEffect(EditorState& state, SfxCategory category);

    // Keyboard-sample presses scheduled and not yet played or dropped.
    int pendingPreviewPresses() const { return *m_pendingPresses; }

    // The preview's hooks, run by `effects`; the Sounds panel keeps `effects` for its samples.
    static SoundEffectHooks hooks(const std::shared_ptr<EditorSoundEffects>& effects);

private:
    std::optional<QUrl> presetURL(const QString& id, SfxCategory category) const;
    std::optional<SoundSchedule> liveSchedule(const EditorState& state, const SoundOutputPosition& output) const;

    std::shared_ptr<SoundClipFactory> m_clips;
    QString m_resourceRoot;
    std::unique_ptr<QObject> m_timerOwner;
    std::shared_ptr<int> m_pendingPresses = std::make_shared<int>(0);
};

// The minimum gaps between placed export events of one sound, in edited seconds.
inline constexpr double clickSoundGap = 0.08;
inline constexpr double keyPressSoundGap = 0.04;
inline constexpr double zoomSoundGap = 0.2;

// Where zoom sounds play: every region's start and end outside the cuts, ascending.
std::vector<double> zoomSoundTimes(const EditorState& state);

// Where recorded moments (clicks and key presses carry the recording's clock) lie on the clip
// track, ascending: once for every clip that plays the moment, none inside a cut. The preview's
// playhead and the export's events both meet them there.
std::vector<double> soundEffectSourceTimes(const EditorState& state, const std::vector<double>& recordingTimes);

// Export events of one sound at the given source times: those inside a cut or outside the edit
// are left out, the rest are moved to edited time and kept at least `gap` apart.
std::vector<ExportAudioTrack> placeSoundEffectEvents(const EditorState& state, const std::vector<double>& sourceTimes,
                                                     const QUrl& url, double volume, double gap);

// Every sound-effect event of an export: clicks, then key presses, then zoom sounds. Each
// `startTime` is in edited seconds, the export's own timeline from its first frame: the clock on
// which `renderSoundEffectTrack` mixes them.
std::vector<ExportAudioTrack> makeSoundEffectEvents(const EditorState& state);
std::vector<ExportAudioTrack> makeSoundEffectEvents(const EditorState& state, const QString& resourceRoot);

} // namespace kelvara

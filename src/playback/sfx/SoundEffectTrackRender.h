#pragma once

// The sound-effect track of an export: every event mixed into one 48 kHz stereo float file, which
// the export adds to its audio as a single track.

#include "editor/PlaybackServices.h"
#include "model/ExportConfig.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

// A track is at most this long; an export beyond it gets no sound effects.
inline constexpr double maximumSoundEffectTrackSeconds = 48 * 3600.0;

// `events` are `ExportConfig::sfxEvents`: each `startTime` is in edited seconds, the export's own
// timeline from its first frame (the clock `makeSoundEffectEvents` gives); only `url`, `startTime`
// and `volume` (clamped to 0...1) count. The track lasts `minimumDuration` seconds, or longer when
// an event sounds past it. Each file is decoded once; one that cannot be is left out. Overlapping
// events add up without clipping. The track is written block by block, never held whole. Returns
// `outputPath` when a track of at least 1024 bytes was written, nothing otherwise. Blocks its
// thread: call it off the main thread.
std::optional<QString> renderSoundEffectTrack(const std::vector<ExportAudioTrack>& events, const QString& outputPath,
                                              double minimumDuration, const TaskHandle* cancel = nullptr);

} // namespace kelvara

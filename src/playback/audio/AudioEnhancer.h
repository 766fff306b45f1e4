#pragma once

// Microphone clean-up: extraction of the microphone track, the enhancement chain (noise reduction,
// voice clarity, checks), voice clarity itself and loudness measurement.
//
// Every operation here blocks its thread for as long as it reads and writes audio, so it is called
// on a worker thread; `enhanceInBackground` does that and reports on the main thread. Progress
// callbacks are called on the working thread. A `TaskHandle` that is cancelled ends the work at the
// next block with nothing (or the kind `cancelled`).
//
// Errors keep the codes of the enhancer's error domain as kinds:
//   -1  invalidArgument  "Mic track index <i> out of range (<n> tracks)"
//   -2  unsupported      "Reader rejected mic output" (the track cannot be decoded)
//   -6  outOfMemory      (no text) a processing buffer could not be made
// and errors of the media layer pass through with their own kinds.

#include "core/Result.h"
#include "editor/EditorState.h"
#include "playback/MicrophoneProcessing.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace kelvara {

class AudioFileReader;

// A fraction done, 0 to 1.
using AudioProgress = std::function<void(double)>;

namespace AudioEnhancer {

using Settings = AudioEnhancerSettings;

// A peak below this counts as silence (about -60 dBFS).
inline constexpr float silenceThreshold = 0.001f;
// A produced audio file smaller than this is no result.
inline constexpr qint64 minimumFileSize = 1024;
// The loudness the microphone is normalised to.
inline constexpr double targetLoudness = -16.0;

// "<folder>/<prefix><UUID>.caf" in the private temporary folder; nothing is created.
Result<QString> temporaryAudioPath(const QString& prefix);

// False only when the file's size can be read and is below `minimumFileSize`.
bool hasMinimumFileSize(const QString& path);

// Microphone track extraction: the track'th audio track of the recording as 48 kHz stereo float
// CAF on the recording's clock (a track that starts late is preceded by silence). Progress is the
// position of each block written over the recording's duration, when that is known. A reader that
// fails part way, or a write that fails, is an error; the file at `outputPath` is replaced only
// by a complete extraction.
Status extractMicTrackToPCM(const QString& recordingPath, int trackIndex, const QString& outputPath,
                            const AudioProgress& progress = {}, const TaskHandle* cancel = nullptr);
// The same without progress: the output path, or nothing on any failure or below the minimum size.
std::optional<QString> extractMicTrackForMeasurement(const QString& recordingPath, int trackIndex,
                                                     const QString& outputPath, const TaskHandle* cancel = nullptr);

// The noise reducers the chain tries in turn; each returns the output path or nothing.
using NoiseReducer = std::function<std::optional<QString>(const QString& inputPath, const QString& outputPath,
                                                          const AudioProgress& progress, const TaskHandle* cancel)>;
struct NoiseReducers {
    NoiseReducer externalFilter;   // the external noise filter
    NoiseReducer speechDenoiser;   // the built-in speech denoiser
    // Told why, when noise reduction was asked for and neither reducer gave a usable file.
    std::function<void(const QString& message)> failed;
};
NoiseReducers defaultNoiseReducers();

bool noiseReductionRuns(const Settings& settings);
bool voiceClarityRuns(const Settings& settings);

// The enhancement chain. Returns `outputPath` when the finished file passed its checks, nothing
// otherwise; its temporary files are gone on every way out. Noise reduction that was asked for
// but produced no usable file is reported; with voice clarity on, clarity still runs on the
// recorded track, otherwise the result is nothing: the recorded track is kept rather than
// labelled cleaned.
std::optional<QString> enhance(const QString& recordingPath, int trackIndex, const Settings& settings,
                               const QString& outputPath, const AudioProgress& progress = {},
                               const TaskHandle* cancel = nullptr, const NoiseReducers& reducers = defaultNoiseReducers());

// Runs `enhance` on the thread pool. `progress` (coalesced) and `done` are called on the main
// thread; `done` is not called when `task` was cancelled by then.
void enhanceInBackground(const QString& recordingPath, int trackIndex, const Settings& settings,
                         const QString& outputPath, std::shared_ptr<TaskHandle> task, AudioProgress progress,
                         std::function<void(std::optional<QString>)> done,
                         NoiseReducers reducers = defaultNoiseReducers());

// A callback that may be called on any thread and hands the latest value to `onMain` on the main
// thread; values that arrive while one is waiting replace it.
AudioProgress progressOnMainThread(AudioProgress onMain);

// Whether no sample of the file reaches `silenceThreshold` (also when it cannot be read). Reading
// stops at the first sample that does, so a file with sound is seldom read far.
bool isSilent(const QString& path);

// Voice clarity: a 100 Hz high-pass, a +3 dB presence bell at 3 kHz one octave wide, then a
// compressor (threshold -18 dB, headroom 5 dB, attack 5 ms, release 100 ms), streamed block by
// block into a float CAF at the input's rate and channels. With `enabled` false the audio is copied
// unchanged. The output is replaced only when the whole file was written.
Status applyVoiceClarity(const QString& inputPath, const QString& outputPath, bool enabled,
                         const AudioProgress& progress = {}, const TaskHandle* cancel = nullptr);

// Integrated loudness (LUFS) of the rest of an open file: K-weighting with the 48 kHz
// coefficients, 400 ms blocks at 75 % overlap, absolute gate at -70 LUFS, relative gate 10 LU
// below. -120 when nothing can be measured.
double integratedLoudness(AudioFileReader& file);
// The linear gain that brings a measured loudness to the target: at most +9 dB, at least -18 dB,
// 1 without a usable measurement.
float gainForLoudness(double measured, double target);
// The largest absolute value of the rest of an open file oversampled 4 times, so peaks between
// samples count too; 0 when nothing can be read.
double truePeak(AudioFileReader& file);
// The gain that brings a file to the target loudness (`gainForLoudness`), whatever its peaks; 1
// when it cannot be read or measured.
float loudnessGain(const QString& path, double target = targetLoudness);

// The clean-up as the preview's composition rebuild calls it: the chain, the quiet extraction
// and the loudness gain above.
MicrophoneProcessing microphoneProcessing();

} // namespace AudioEnhancer

} // namespace kelvara

#pragma once

// The built-in speech denoiser. Each channel runs through its own noise-suppression engine in
// 10 ms frames at 48 kHz, and a speech gain follows the engine's voice-activity probability per
// frame (fast rise, slow fall), so frames without speech end up to 20 dB lower. The engine is
// RNNoise when the build found it, else WebRTC's noise suppressor, whose voice detection is a plain
// yes or no: its probabilities are only ever 0 or 1.

#include "editor/PlaybackServices.h"
#include "playback/audio/AudioEnhancer.h"
#include "playback/audio/SpeechDenoiserEngine.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

using SpeechDenoiserEngineFactory = std::function<std::unique_ptr<SpeechDenoiserEngine>()>;

// The engine the build chose, from the module "kelvara-denoiser" (loaded on first use); null when
// it cannot be made or the module is missing.
std::unique_ptr<SpeechDenoiserEngine> makeSpeechDenoiserEngine();
// "RNNoise" or "WebRTC".
const char* speechDenoiserEngineName();

namespace RNNoiseDenoiser {

// The gain a frame with voice probability `probability` aims for: 0.1 up to 0.35, 1 from 0.8,
// a smoothstep between.
float targetSpeechGain(float probability);
// The channel's gain after one frame: 45 % of the way up to a higher target, 8 % of the way down
// to a lower one.
float nextSpeechGain(float current, float target);

// Denoises a 48 kHz file of 1 to 8 channels into a float CAF with the same frames, each at its
// input's time (the engine's latency is taken out, and its tail flushed); nothing for any other
// input or on any failure. Progress: 0, after every block of 4096 frames the share
// read, and 1 at the end.
std::optional<QString> denoise(const QString& inputPath, const QString& outputPath, const AudioProgress& progress = {},
                               const TaskHandle* cancel = nullptr,
                               const SpeechDenoiserEngineFactory& makeEngine = makeSpeechDenoiserEngine);

} // namespace RNNoiseDenoiser

} // namespace kelvara

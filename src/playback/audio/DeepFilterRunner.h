#pragma once

// The external noise filter: a separate executable run as a child process with the arguments
// "-D", "-o", <output folder>, <input WAVE file> (never through a shell). It is given a 16-bit
// WAVE copy of the input in a private work folder and leaves its result under the same name in
// the output folder. Every failure ends in nothing, and the caller falls back to the built-in
// denoiser. Blocks the calling thread until the filter has exited or was stopped.

#include "editor/PlaybackServices.h"
#include "platform/media/AudioFileWriter.h"
#include "playback/audio/AudioEnhancer.h"

#include <QString>

#include <chrono>
#include <optional>

namespace kelvara::DeepFilterRunner {

// Names an executable to use instead of the installed one.
inline constexpr char environmentVariable[] = "KELVARA_DEEP_FILTER_PATH";
// The filter's name among the application's installed resources.
inline constexpr char resourceName[] = "deep-filter";
// A copy of a resource that lost its execute permission, kept in the private temporary folder.
inline constexpr char copyName[] = "kelvara-deep-filter";

// Where the application's resources are installed: <prefix>/share/kelvara beside <prefix>/bin.
QString installedResourceFolder();

struct Options {
    QString resourceFolder = installedResourceFolder();
    // How long the filter may run; none: max(60 s, 3 x the input's duration).
    std::optional<std::chrono::milliseconds> timeLimit;
};

// An executable file that only its owner may change, as an absolute path: from the environment
// variable (a name without a slash is looked up on PATH), else the resource in place, else the
// copy in the private temporary folder (made when missing).
std::optional<QString> locateExecutable(const Options& options = {});

// Copies every frame of `from` into a new file at `to` with the source's rate and channels, in the
// format `format` asks for. Returns the source's duration in seconds.
std::optional<double> convertAudioFile(const QString& from, const QString& to, const AudioFileOptions& format);

// The progress estimate's expected run time for an input of `seconds`.
double expectedDuration(double seconds);
// How long a run may take before the filter is stopped.
std::chrono::milliseconds timeLimit(double seconds);

std::optional<QString> denoise(const QString& inputPath, const QString& outputPath, const AudioProgress& progress = {},
                               const TaskHandle* cancel = nullptr, const Options& options = {});

} // namespace kelvara::DeepFilterRunner

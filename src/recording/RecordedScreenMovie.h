#pragma once

// The screen movie of a recording: its encoder settings (one place, shared with the capture
// benchmark) and its file in the private temporary folder.

#include "core/Result.h"
#include "platform/capture/AudioDevices.h"
#include "platform/media/MovieWriter.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace kelvara {

struct MicrophoneFormat {
    int sampleRate = 48000;
    int channelCount = 1;
    bool operator==(const MicrophoneFormat&) const = default;
};

// H.264 (x264 "veryfast", the encoder's default quality) from BGRA, tagged BT.709, a key frame
// every 2 s, fragmented QuickTime written in place in live mode; system audio as AAC 48 kHz stereo
// 128 kb/s, the microphone stored as delivered (float PCM) and marked as the microphone. Audio
// tracks: system audio first when present, then the microphone.
MovieWriterSettings recordedScreenMovieSettings(const QString& path, QSize size, int framesPerSecond, bool systemAudio,
                                                std::optional<MicrophoneFormat> microphone);

// The format the microphone's samples come in (the sound server's description of the device; 48 kHz
// mono where it gives none).
MicrophoneFormat microphoneFormatOf(const AudioInputDevice& device);

// Bytes a second a movie of these settings is expected to take: its pictures at the encoder's
// measured rate with a margin (`bytesPerSecondEstimate`), its sound tracks as they are stored.
std::int64_t expectedBytesPerSecond(const MovieWriterSettings& settings);

// "Kelvara_" + Unix seconds + ".mov".
QString recordedScreenMovieName(std::int64_t unixSeconds);

// Creates the movie's file exclusively in the private temporary folder under the first free name
// of that second ("Kelvara_<seconds>-2.mov", … after the first) and returns its path; an existing
// file is never touched.
Result<QString> createRecordedScreenMovieFile(std::int64_t unixSeconds);

} // namespace kelvara

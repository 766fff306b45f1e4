#pragma once

// Reads back what a recorded screen movie holds, for the recording tests. Kept in its own file:
// the media readers' audio buffer and the capture side's share a name.

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kelvara::test {

struct RecordedFrame {
    double time = 0;
    std::optional<int> number;  // the fixture bar code, when the picture carries one
};

std::vector<RecordedFrame> recordedFrames(const QString& path);
// The movie times of the video track's key frames.
std::vector<double> recordedKeyFrameTimes(const QString& path);

// How many ticks of `rate` frames a second, from the movie's first picture to its last, have no
// picture (a tick takes a picture up to three quarters of a period late); -1 when it cannot be read.
std::int64_t emptyTicks(const QString& path, int rate);
// The same for a take written at half the rate in `lowerRateSpans` (movie seconds, from the last
// picture before that rate to the last at it): a gap after a picture in one is counted in that
// rate's ticks, pairs of the movie's from the span's first picture on.
std::int64_t emptyTicks(const QString& path, int rate, const std::vector<std::pair<double, double>>& lowerRateSpans);

// Where the sound of audio track `track` (index among audio tracks) is louder than `threshold`:
// from the first to the last such sample, in movie seconds; none for a silent track.
struct SoundSpan {
    double start = 0;
    double end = 0;
};
std::optional<SoundSpan> soundSpan(const QString& path, int track, float threshold = 0.05f);
// The stretches of track `track`, between its first and last sample louder than `threshold`, that
// are no louder than it for longer than `longerThan` seconds: holes in the sound.
std::vector<SoundSpan> quietStretches(const QString& path, int track, double longerThan, float threshold = 0.05f);

// The dominant frequency of audio track `track` between two movie times.
double recordedToneFrequency(const QString& path, int track, double from, double to);

} // namespace kelvara::test

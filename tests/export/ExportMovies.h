#pragma once

// Movies for export tests and the probes that read exports back: a screen movie whose frames carry
// bar codes with white flashes and matching tone bursts, flash and burst onsets of a written
// movie, and a GIF's timing.

#include "support/MediaFixtures.h"

#include <QSize>
#include <QString>

#include <optional>

#include <vector>

namespace kelvara {
class EditorState;
}

namespace kelvara::test {

// An editor model that opened the movie at `path` (`duration` seconds of `size` pixels) as its
// recording and one clip, as the editor opens a recording.
void openAsRecording(EditorState& state, const QString& path, QSize size, double duration);

// The small screen movie most export tests read: 320 × 180 at 30 frames a second.
FixtureMovieSpec smallScreen(double duration = 1.0);

struct FlashMovieSpec {
    int width = 320;
    int height = 180;
    int fps = 30;
    double duration = 3.0;
    std::vector<double> flashes;   // source times: white frames and a tone burst start here
    int flashFrames = 3;
    double burstLength = 0.1;
    double burstFrequency = 1000;
    // A second audio track (the microphone) with a steady tone of this frequency; 0: none.
    double secondTrackFrequency = 0;
};

// A QuickTime movie (H.264, float PCM so sample times are exact) in `folder`.
QString flashMovie(const QString& folder, const FlashMovieSpec& spec);

// Times of the first frame of every run of bright frames.
std::vector<double> flashOnsets(const QString& moviePath);

// Times where the sound rises above `threshold` after at least 50 ms of quiet.
std::vector<double> burstOnsets(const QString& moviePath, double threshold = 0.05);

// Mono mix of a movie's (mixed) audio at 48 kHz.
std::vector<float> monoAudio(const QString& moviePath);

// What an animated GIF file says about its timing, read from its blocks.
struct GifTiming {
    QSize size;
    int loopCount = -1;           // -1: no loop block; 0: endless
    std::vector<int> delays;      // hundredths of a second, one per picture
    int pictures = 0;
};
std::optional<GifTiming> gifTiming(const QString& path);

// Names in a folder, hidden ones included.
QStringList folderEntries(const QString& folder);

} // namespace kelvara::test

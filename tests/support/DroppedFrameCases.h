#pragma once

// Recordings made on a loaded machine: thirty frames a second with runs of ticks missing around a
// cut, and the movie frame each frame of a thirty-frame export shows. The export and the preview
// are checked on the same cases, so the two show the same frames.

#include "support/MediaFixtures.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace kelvara::test {

struct DroppedFrameCase {
    const char* name;
    std::vector<std::pair<int, int>> ticks;   // kept ranges of ticks, inclusive
    std::pair<double, double> cut;            // source seconds
    int frames;                               // output frames at least
    std::function<int(int)> shown;            // the movie frame output frame n shows

    // Frame `index` of the movie is the tick kept `index`-th.
    FixtureMovieSpec movie() const
    {
        FixtureMovieSpec spec;
        spec.width = 320;
        spec.height = 180;
        spec.container = QStringLiteral("mov");
        for (const auto& [first, last] : ticks)
            for (int tick = first; tick <= last; ++tick)
                spec.frameTimes.push_back(tick / 30.0);
        spec.duration = (ticks.back().second + 1) / 30.0;
        return spec;
    }
};

inline const std::vector<DroppedFrameCase>& droppedFrameCases()
{
    static const std::vector<DroppedFrameCase> cases{
        // Ticks 59 to 62 are missing: the cut's last frames are there, none between its end and
        // 2.1 s. Right after the cut the first frame after it stands in, never the cut's own.
        {"frames dropped from inside a cut to past its end", {{0, 58}, {63, 119}}, {0.999, 1.999}, 89,
         [](int n) { return n < 30 ? n : std::max(n + 30, 63) - 4; }},
        {"a cut at the start and frames dropped past its end", {{0, 26}, {33, 89}}, {0.0, 1.0}, 59,
         [](int n) { return std::max(n + 30, 33) - 6; }},
        // Frames dropped before a cut: the last one before it stays until the cut.
        {"frames dropped before a cut", {{0, 23}, {42, 89}}, {0.899, 1.399}, 74,
         [](int n) { return n < 24 ? n : n < 27 ? 23 : n - 3; }},
    };
    return cases;
}

// A camera that started half a second after the screen and missed ticks 44 to 47: on its clock
// the cut at 1.5…2 s of the recording lies at 1…1.5 s, and its frames stop inside the cut and go
// on only past its end.
struct DroppedCameraFrames {
    static constexpr double offset = 0.5;
    static constexpr std::pair<double, double> cut{1.5, 2.0};   // source seconds
    static constexpr double recordingSeconds = 3.5;
    static constexpr int outputFrames = 90;

    // Frame `index` of the movie is the tick kept `index`-th.
    static FixtureMovieSpec movie()
    {
        FixtureMovieSpec spec;
        spec.width = 320;
        spec.height = 180;
        spec.container = QStringLiteral("mov");
        for (int tick = 0; tick < 90; ++tick)
            if (tick < 44 || tick > 47)
                spec.frameTimes.push_back(tick / 30.0);
        spec.duration = 3.0;
        return spec;
    }
    // The camera frame output frame n of a thirty-frame export shows; before its start, its first.
    static int shown(int n) { return n < 45 ? std::max(0, n - 15) : std::max(n, 48) - 4; }
    // Whether the frame stamped `time` on the camera's clock lies under the cut.
    static bool insideCut(double time) { return time >= cut.first - offset && time < cut.second - offset; }
};

} // namespace kelvara::test

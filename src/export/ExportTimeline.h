#pragma once

// The export's clocks: which source moment every output frame shows and where every stretch of
// source sound lands in the output. Built on the editor's time map, so the export has the length
// and timing the timeline shows: cuts take no time, speed segments play at their speed, and the
// export's own speed divides the whole timeline.

#include "editor/TimeMap.h"
#include "export/ExportFrameBuilder.h"
#include "model/ExportConfig.h"
#include "platform/media/FrameCuts.h"

#include <cstdint>
#include <vector>

namespace kelvara {

// A stretch of source time that is heard in the output: source samples [sourceStart, sourceEnd)
// become output samples [outputStart, outputEnd), played `tempo` times faster (pitch kept).
struct AudioStretch {
    std::int64_t sourceStart = 0;
    std::int64_t sourceEnd = 0;
    std::int64_t outputStart = 0;
    std::int64_t outputEnd = 0;
    double tempo = 1;
    bool operator==(const AudioStretch&) const = default;
};

class ExportTimeline {
public:
    ExportTimeline(double sourceDuration, const ExportConfig& config);

    double sourceDuration() const { return m_map.duration(); }
    // Seconds of output: the edited duration at the export's speed.
    double outputDuration() const;
    int frameRate() const { return m_fps; }
    double speed() const { return m_speed; }
    // The factor the export divides the timeline by for the editor's overall `speed`.
    static double exportSpeed(double speed);
    // Output frames: every n with n / fps before the output's end.
    std::int64_t frameCount() const { return m_frameCount; }
    ExportFrameClock clock(std::int64_t frameIndex) const;
    // Source seconds that output frame `frameIndex` stands for: from its source time to the next
    // frame's, or to a cut that begins before that.
    double sourceSpan(std::int64_t frameIndex) const;
    // Output time of an edited time (the timeline's time, at speed 1).
    double outputTimeFromEdited(double editedTime) const { return editedTime / m_speed; }

    // The source sound that is kept, in order, at `sampleRate`; cut source samples lie between
    // stretches. Boundaries are rounded to whole samples once, so neighbouring stretches neither
    // overlap nor leave a gap in the output.
    std::vector<AudioStretch> audioStretches(int sampleRate) const;
    std::int64_t outputSampleCount(int sampleRate) const;

    const TimeMap& timeMap() const { return m_map; }
    // The cut stretches of source time.
    FrameCuts cuts() const;

private:
    TimeMap m_map;
    double m_speed = 1;
    int m_fps = 1;
    std::int64_t m_frameCount = 0;
};

} // namespace kelvara

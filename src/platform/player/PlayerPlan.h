#pragma once

// Internal to the player: a composition together with what loading found out about its files.

#include "core/Result.h"
#include "platform/media/MovieAsset.h"
#include "platform/player/Composition.h"

#include <QSize>

#include <atomic>
#include <map>
#include <optional>

namespace kelvara {

// One segment in seconds, with what playing it needs.
struct PlanSegment {
    QString path;
    int trackIndex = 0;
    double at = 0;            // start on the composition's clock
    double end = 0;
    double sourceStart = 0;   // the source time shown at `at`
    bool offline = false;     // the file is missing or lacks the track: black and silent

    double sourceTime(double time) const { return sourceStart + (time - at); }
    double compositionTime(double source) const { return at + (source - sourceStart); }
};

struct PlanAudioTrack {
    std::vector<PlanSegment> segments;
    float volume = 1.0f;
};

struct PlayerPlan {
    double duration = 0;
    std::vector<PlanSegment> video;
    std::vector<PlanAudioTrack> audio;
    QSize naturalSize;   // of the first video file with a picture, for black frames

    bool hasAudio() const;
    // The index of the segment playing at `time` (the last one for the very end), or -1 in a gap.
    static int segmentAt(const std::vector<PlanSegment>& segments, double time, double duration);
    // Where the next segment after `time` starts, or the end.
    static double nextStart(const std::vector<PlanSegment>& segments, double time, double duration);
};

// Probes every file of the composition. A missing file makes its segments offline; a file that
// is there but cannot be read as media fails the whole plan. `stop` ends loading early.
Result<PlayerPlan> loadPlan(const Composition& composition, const std::atomic<bool>& stop);

// A whole file: fails when it is missing, unreadable or has neither picture nor sound.
Result<PlayerPlan> loadFilePlan(const QString& path, const std::atomic<bool>& stop);

} // namespace kelvara

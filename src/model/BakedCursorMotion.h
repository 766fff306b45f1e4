#pragma once

// The smoothed pointer path: resampled at a fixed rate, filtered, and every move between two
// rests re-timed as one eased glide. Always rebuilt from the events; never stored.

#include "model/CursorEvent.h"

#include <QSizeF>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvara {

// The defaults are the values both the editor and the export renderer pass.
struct CursorBakeParameters {
    double sampleRate = 240;
    bool smoothingEnabled = true;
    double jitterThreshold = 0.0012;
    double jitterWindow = 0.12;
    double smoothingWindow = 0.2;
    double clickSmoothingWindow = 0.14;
    double minCutoff = 3.5;
    double maxCutoff = 9.0;
    double cutoffSlope = 3.0;
    double derivativeCutoff = 1.0;
    bool bidirectional = true;
    int passes = 2;
    double fastLagLimit = 0.055;
    double slowLagLimit = 0.012;
    double slowSpeed = 0.2;
    double fastSpeed = 1.3;
    double clickLagLimit = 0.0015;
    double rampTime = 0.08;
    double clickHold = 0.05;
    double turnAngle = 0.44;
    double turnMinSpeed = 0.05;
    bool reshapeMoves = true;
    double stillSpeed = 0.04;
    double stillMinDuration = 0.08;
    double minMovePathLength = 6.0;
    double mergeGap = 0.12;
    double minMoveDuration = 0.85;
    double fullDurationPathLength = 180.0;
    double durationStretch = 1.25;
    double easeExponent = 0.82;
    double restLead = 0.1;
    double simplifyTolerance = 0.1;
};

struct BakedCursorSample {
    double x = 0;  // fraction of the width
    double y = 0;  // fraction of the height from the top
    double vx = 0; // widths per second
    double vy = 0; // heights per second, positive downwards
    CursorType cursorType = CursorType::arrow;
};

struct BakedCursorMotion {
    double sampleRate = 240;
    double t0 = 0; // time of sample 0 on the events' clock
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> vx;
    std::vector<float> vy;
    std::vector<std::uint8_t> type; // position of the shape in the declared CursorType order

    // Linear interpolation between the enclosing samples; clamped to the first and last sample.
    // Nothing when the motion holds no samples.
    std::optional<BakedCursorSample> sample(double t) const;
};

// Pure; runs on any thread. The path runs from the first sample to `duration`; samples before 0 or
// after `duration` are left out. Nothing when no sample is left, `duration` ≤ 0 or the size is not
// positive (the caller then draws the raw events).
std::optional<BakedCursorMotion> bakeCursorMotion(std::span<const CursorEvent> events, double duration,
                                                  QSizeF screenSize,
                                                  const CursorBakeParameters& parameters = {});

// The path the editor and the export draw for a recording of `recordingLength` seconds: it reaches
// half a second past the recording's last sample, and a sample a damaged project places outside the
// recording sizes nothing.
std::optional<BakedCursorMotion> bakeRecordingCursorMotion(std::span<const CursorEvent> events, double recordingLength,
                                                           QSizeF screenSize);

} // namespace kelvara

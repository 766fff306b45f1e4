#pragma once

// True peaks: the 4× oversampling interpolator that finds the peaks between samples, and a
// look-ahead limiter that keeps a stream's true peaks at or below a ceiling.

#include <cstdint>
#include <vector>

namespace kelvara {

// 48 taps as four phases of 12. Phase p over the last 12 samples x[n], x[n-1] … x[n-11] gives the
// wave between x[n-6] and x[n-5].
inline constexpr int truePeakPhases = 4;
inline constexpr int truePeakTaps = 12;
inline constexpr float truePeakInterpolator[truePeakPhases][truePeakTaps] = {
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
     0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
     0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
     0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
     0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f},
};

// Mixed sound, in the preview as in the export, is held at or under this true peak (dBTP): a
// microphone raised to its loudness target keeps its claps off full scale.
inline constexpr double mixTruePeakCeiling = -2.0;

// The most any interpolated value can exceed the largest sample under the taps.
float truePeakInterpolatorBound();

// Interleaved float audio in, the same audio out `latency()` frames later, its gain lowered ahead
// of every true peak above the ceiling (reached over the look-ahead, so the dip is a ramp, not a
// step) and raised again over about 50 ms. Audio that stays under the ceiling passes unchanged.
class TruePeakLimiter {
public:
    TruePeakLimiter(int channels, int sampleRate, double ceilingDb);

    // Appends as many frames to `out` as `frames` (the first `latency()` frames of a stream are
    // silence; push that many frames of silence at its end to flush it).
    void process(const float* in, std::int64_t frames, std::vector<float>& out);
    std::int64_t latency() const { return m_lookAhead; }

private:
    // Whether the interpolated wave over `window` (the last taps of one channel, oldest first) may
    // pass the ceiling; false only where it certainly does not, so skipping it changes nothing.
    bool mayPassCeiling(const float* window) const;
    // The same for a whole stretch of one channel whose largest sample is `loudest` and largest step
    // from one sample to the next `step`.
    bool mayPassCeiling(double loudest, double step) const;
    // Frames that need no lowering where the gain is whole and no dip is near: the same frames,
    // `latency()` later.
    void passThrough(const float* in, std::int64_t frames, float* out);

    int m_channels;
    std::int64_t m_lookAhead;
    double m_ceiling;
    double m_bound;
    // For each phase: |the sum of its taps|, the sample it is centred on, and the sum of each tap's
    // size times its distance from there, so |phase| <= gain * |centre| + spread * the largest step.
    struct PhaseBound {
        double gain = 0;
        int centre = 0;
        double spread = 0;
    };
    PhaseBound m_phaseBounds[truePeakPhases];
    double m_release;
    double m_gain = 1;
    std::int64_t m_input = 0;    // frames taken in
    std::int64_t m_lastDip = -1; // the last frame that needed less than full gain
    // Per channel, the last taps of input twice over, so they always lie in one piece, and the last
    // frame whose sample alone could lift the wave near it over the ceiling.
    std::vector<float> m_history;
    std::size_t m_historyAt = 0;  // where the next input goes
    std::vector<std::int64_t> m_lastLoud;
    std::vector<char> m_calm;     // per channel: the wave of the frames in hand stays under the ceiling
    std::vector<float> m_delay;   // ring of input frames
    std::size_t m_delayAt = 0;    // where the next input goes
    std::vector<float> m_needed;  // ring of the gain each frame allows
    std::size_t m_neededAt = 0;   // where the next input's goes
    // The frames whose gain is less than every later one's in the ring, oldest first: the least
    // gain from any frame on is that of the first of them at or after it. A power of two long.
    struct Least {
        std::int64_t frame;
        float need;
    };
    std::vector<Least> m_least;
    std::size_t m_leastFront = 0;
    std::size_t m_leastCount = 0;
};

} // namespace kelvara

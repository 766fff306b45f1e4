#pragma once

// Records one sound-server source (a microphone, or an output's monitor) as interleaved 32-bit
// float buffers stamped with their capture time on the host clock.
//
// The server's buffers carry no capture time, and the time a buffer arrives is a late, noisy
// reading of it: a busy machine delivers late, in bursts. The stamps come from a delay-locked
// loop: the sample counter, scaled by the measured rate of the source's clock, from an anchor
// the loop pulls gently towards the arrival readings. Readings within jitter steer the loop;
// readings that disagree beyond jitter move nothing until they persist (a second for late ones:
// the delay of a stall; a few buffers for early ones: the anchor itself was read late), and then
// data was really lost and the break is real. Consecutive buffers join exactly but for the
// loop's small steps.

#include "core/Result.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

struct AudioBuffer {
    const float* samples = nullptr;  // frameCount x channelCount, interleaved
    std::int64_t frameCount = 0;
    int sampleRate = 0;
    int channelCount = 0;
    double hostTime = 0;  // capture time of the first frame, hostSeconds()

    double duration() const { return sampleRate > 0 ? double(frameCount) / sampleRate : 0.0; }
};

// The stamping of one stream, apart from the server so it can be checked on its own.
class AudioBufferClock {
public:
    static constexpr double jumpThreshold = 0.025;  // beyond any jitter of the latency reading
    static constexpr double maximumSlew = 0.0002;   // per buffer: far below a 1 ms break
    static constexpr double lateConfirmation = 1.0; // seconds of late readings that mean lost data
    static constexpr int earlyConfirmation = 2;     // early readings in a row that mean a late anchor
    static constexpr double bandwidth = 0.05;       // Hz: the loop follows slower changes only
    static constexpr double rateLimit = 0.005;      // the source's clock is within 0.5 % of nominal
    static constexpr double lateWeight = 0.25;      // how much less a late reading steers

    explicit AudioBufferClock(int sampleRate) : m_sampleRate(sampleRate) {}

    // The host time of a buffer of `frames` frames whose first frame was measured to be
    // captured at `measuredHostTime`.
    double stamp(std::int64_t frames, double measuredHostTime);
    // A hole of `frames` frames in the delivered data: the next buffer starts that much later.
    void skip(std::int64_t frames);
    // How often the counter jumped to the measured time.
    std::int64_t jumps() const { return m_jumps; }

private:
    int m_sampleRate;
    std::optional<double> m_next;    // host time of the next frame
    double m_framePeriod = 0;        // seconds per frame on the host clock
    double m_odd = 0;                // seconds of audio read beyond jitter, in one direction
    int m_oddCount = 0;
    double m_oddSmallest = 0;        // the smallest such disagreement (signed)
    std::int64_t m_jumps = 0;
};

struct AudioRecordSettings {
    QString deviceID;       // empty: the server's default source
    int sampleRate = 0;     // 0: the source's own
    int channelCount = 0;   // 0: the source's own
    double fragmentSeconds = 0.02;
    QString streamName = QStringLiteral("Kelvara");
};

class AudioRecordStream {
public:
    using BufferHandler = std::function<void(const AudioBuffer&)>;
    using EndHandler = std::function<void(const Error&)>;

    // Blocks until the stream runs (not on the main thread). Fails with notFound when there is no
    // server or no such source, unsupported when the server refuses the stream, and failed when
    // it does not start. The handlers run on the stream's own thread; `ended` runs once, when
    // the source goes away or the server ends the stream.
    static Result<std::unique_ptr<AudioRecordStream>> open(const AudioRecordSettings& settings, BufferHandler buffers,
                                                            EndHandler ended = {});
    // Stops; no handler runs after it returns. Not from a handler.
    ~AudioRecordStream();
    AudioRecordStream(const AudioRecordStream&) = delete;
    AudioRecordStream& operator=(const AudioRecordStream&) = delete;

    int sampleRate() const;
    int channelCount() const;
    QString deviceID() const;
    std::int64_t clockJumps() const;

private:
    struct Impl;
    explicit AudioRecordStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara

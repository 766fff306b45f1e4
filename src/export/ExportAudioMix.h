#pragma once

// The export's sound: every source placed on the source timeline (the recording's tracks with
// their gains, the added clips grouped into lanes, the second camera), mixed as 48 kHz float
// stereo, then cut and time-stretched through the timeline, with the sound-effect track laid on
// the output timeline afterwards (its events are placed in edited time already). Everything is
// read forward in small buffers, so memory does not grow with the export's length.

#include "core/Result.h"
#include "export/CancellationToken.h"
#include "export/ExportSource.h"
#include "export/ExportTimeline.h"
#include "model/ExportConfig.h"
#include "platform/media/AudioReader.h"
#include "platform/media/TruePeak.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

class AudioFilterGraph;
class EncodedPeakGuard;

inline constexpr int exportSampleRate = 48000;
inline constexpr int exportChannelCount = 2;
inline constexpr std::int64_t exportAudioBitRate = 128000;
// The mix's true peaks stay under this before it is encoded.
inline constexpr double exportTruePeakCeiling = mixTruePeakCeiling;
// The decoded file's true peaks stay under this: the encoder's own overshoot on sharp transients
// is measured on the side and taken off the blocks it lifts (`EncodedPeakGuard`).
inline constexpr double exportEncodedTruePeakCeiling = -1.0;

// One sound on a timeline: `duration` seconds of a file's audio track from `fileStart`, heard from
// `at` with a gain that ramps in over `fadeIn` and out over `fadeOut` seconds.
struct AudioVoice {
    QString path;
    int track = 0;
    double fileStart = 0;
    double duration = 0;
    double at = 0;
    double gain = 1;
    double fadeIn = 0;
    double fadeOut = 0;
    bool operator==(const AudioVoice&) const = default;
};

// Added clips of one file at one volume (in thousandths) share at most four lanes: a clip goes on
// the first lane free by its start, a clip finding all four busy is left out. Returns the voices of
// the clips that are placed, in start order; `fileLength` is the file's length in seconds and
// `limit` the end of the source timeline.
std::vector<AudioVoice> placeVoiceGroup(std::vector<ExportAudioTrack> clips, double fileLength, double limit);

// The clip volume in thousandths that groups clips, rounded half away from zero; none for a volume
// that is not above 0 or not finite (such clips are left out).
std::optional<int> volumeMilli(double volume);

// Every sound heard on the source timeline, in the order the recording's tracks, the added clips
// and the second camera come. Sources that cannot be read are left out.
std::vector<AudioVoice> planSourceAudio(const ExportSource& source, const QString& recordingPath,
                                        const ExportConfig& config, const std::optional<QString>& webcam2Path);

// Sums voices on one timeline, strictly forward.
class AudioVoiceMixer {
public:
    explicit AudioVoiceMixer(std::vector<AudioVoice> voices);
    ~AudioVoiceMixer();
    AudioVoiceMixer(const AudioVoiceMixer&) = delete;
    AudioVoiceMixer& operator=(const AudioVoiceMixer&) = delete;

    // Mixes the next `frames` frames into `out` (interleaved, resized to fit). A source that fails
    // while it is read fails the mix with its reader's error.
    Status read(std::int64_t frames, std::vector<float>& out);
    std::int64_t position() const { return m_position; }

private:
    struct Voice;
    std::vector<std::unique_ptr<Voice>> m_voices;
    std::int64_t m_position = 0;
};

// A buffer of the finished mix at output frame `firstFrame`.
struct ExportAudioChunk {
    std::vector<float> samples; // interleaved stereo
    std::int64_t frameCount = 0;
    std::int64_t firstFrame = 0;
};

// Turns the source-timeline mix into the output's sound: cut source is read and dropped at the
// exact sample, kept stretches are played at their tempo with the pitch kept, each stretch fills
// exactly its share of the output, the sound-effect track is added on the output timeline, and the
// whole is held under the true-peak ceiling (in time: the limiter's delay is taken out).
class ExportAudioRenderer {
public:
    static Result<std::unique_ptr<ExportAudioRenderer>> create(std::vector<AudioVoice> voices,
                                                               const ExportTimeline& timeline,
                                                               const std::optional<QString>& soundEffectTrack);
    ~ExportAudioRenderer();

    // Before the first chunk: renders the whole sound and encodes it as the movie's encoder will,
    // and where the decoded sound rises over the -1 dBTP ceiling, lowers those encoder blocks and
    // checks again, until no block is over. Blocking; a cancelled `token` stops it with
    // `ErrorKind::cancelled`.
    Status holdEncodedPeaks(const CancellationToken& token);
    // The next chunk, none after the last.
    Result<std::optional<ExportAudioChunk>> next();
    std::int64_t totalFrames() const { return m_total; }
    // Rounds of encoding `holdEncodedPeaks` took (1: the first was already under the ceiling).
    int encodedPeakRounds() const { return m_peakRounds; }
    // From the next chunk on, keeps the gain the guard and the held blocks give the middle of
    // every encoder block: output frame and gain, in order.
    void keepBlockGains() { m_keepGains = true; }
    const std::vector<std::pair<std::int64_t, float>>& keptBlockGains() const { return m_keptGains; }

private:
    ExportAudioRenderer();
    static Result<std::unique_ptr<ExportAudioRenderer>> make(std::vector<AudioVoice> voices,
                                                             std::vector<AudioStretch> stretches, std::int64_t total,
                                                             const std::optional<QString>& soundEffectTrack);
    Result<std::optional<ExportAudioChunk>> mixed();
    Status addSoundEffects(ExportAudioChunk& chunk);
    void applyBlockGains(ExportAudioChunk& chunk) const;
    // The gain `holdEncodedPeaks` gives output frame `frame`.
    double heldBlockGain(std::int64_t frame) const;

    // What the renderer was made of, to render the sound again.
    std::vector<AudioVoice> m_voiceList;
    std::optional<QString> m_effectsPath;
    // Gains of the encoder's blocks found by `holdEncodedPeaks`; empty: all 1.
    std::vector<double> m_blockGains;
    int m_blockFrames = 1024;
    int m_peakRounds = 0;

    std::unique_ptr<AudioVoiceMixer> m_mixer;
    std::vector<AudioStretch> m_stretches;
    std::size_t m_stretch = 0;
    std::int64_t m_emittedInStretch = 0;
    bool m_stretchDrained = false;
    std::unique_ptr<AudioFilterGraph> m_tempo;
    std::unique_ptr<AudioReader> m_effects;
    std::vector<float> m_effectsPending;
    std::int64_t m_output = 0;
    std::int64_t m_total = 0;
    std::vector<float> m_scratch;
    std::unique_ptr<TruePeakLimiter> m_limiter;
    std::unique_ptr<EncodedPeakGuard> m_guard;
    std::int64_t m_limitedOutput = 0;
    std::int64_t m_limiterPriming = 0; // frames of the limiter's delay still to drop
    bool m_limiterFlushed = false;
    bool m_guardFlushed = false;
    bool m_keepGains = false;
    std::vector<std::pair<std::int64_t, float>> m_keptGains;
};

} // namespace kelvara

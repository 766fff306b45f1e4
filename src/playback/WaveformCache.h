#pragma once

// Peak levels of sound files for the timeline's waveforms: 800 levels of a file's first audio
// track, the loudest 1, extracted once on a worker and kept for the life of the cache. Views ask
// while they draw; the first request starts the extraction and answers nothing, and the views
// hear of the levels through the observed fields. Main thread only.

#include "core/Property.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class WaveformCache : public std::enable_shared_from_this<WaveformCache> {
    struct Passkey {};

public:
    static constexpr int bucketCount = 800;
    using Peaks = std::shared_ptr<const std::vector<float>>;

    // The application's cache, made on first use.
    static const std::shared_ptr<WaveformCache>& shared();
    static std::shared_ptr<WaveformCache> create();
    explicit WaveformCache(Passkey) {}

    // The finished levels per file; entries are only added.
    Property<std::map<QUrl, Peaks>> peaks;
    // The files whose extraction runs now.
    Property<QSet<QUrl>> inFlight;

    // The levels of `url` when they are known; otherwise nothing, and an extraction starts unless
    // one runs already. A failed extraction leaves no entry, so a later request tries again.
    Peaks requestPeaks(const QUrl& url);

    // Blocking: `buckets` levels of the first audio track of the file at `path`, each the loudest
    // sample of its stretch, scaled so that the loudest is 1 (all 0 for silence). Nothing when the
    // file has no readable sound or no usable length.
    static std::optional<std::vector<float>> extractPeaks(const QString& path, int buckets);

    // How `extractPeaks` reads a track: its channels and rate (a track that reports none is read
    // as one channel at 44.1 kHz) and the frames of one bucket. Nothing for no bucket, an unusable
    // length, fewer than one expected frame, more than 64 channels, or a frame count out of range.
    struct ReadPlan {
        int channels = 1;
        int sampleRate = 44100;
        std::int64_t framesPerBucket = 1;
        bool operator==(const ReadPlan&) const = default;
    };
    static std::optional<ReadPlan> planRead(int channelCount, int sampleRate, std::optional<double> duration, int buckets);
};

} // namespace kelvara

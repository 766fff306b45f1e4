#include "export/ExportAudioMix.h"

#include "editor/RecordingTime.h"
#include "platform/media/AudioFilterGraph.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/EncodedPeakGuard.h"
#include "platform/media/TruePeak.h"

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <map>

namespace kelvara {

namespace {

constexpr std::int64_t kChunkFrames = 4096;
constexpr int kMaxLanes = 4;

double nonNegative(double v)
{
    return v > 0 ? v : 0.0; // NaN gives 0
}

std::int64_t toFrames(double seconds)
{
    return static_cast<std::int64_t>(std::llround(seconds * exportSampleRate));
}

std::optional<double> fileLength(const MovieInfo& info)
{
    if (info.duration && std::isfinite(*info.duration) && *info.duration > 0)
        return info.duration;
    for (const TrackInfo& t : info.audioTracks())
        if (t.duration && std::isfinite(*t.duration) && *t.duration > 0)
            return t.duration;
    return std::nullopt;
}

Error readerError(const AudioReader& reader)
{
    Error e = reader.error();
    if (e.message.isEmpty())
        e.message = QStringLiteral("Audio reader failed");
    return e;
}

} // namespace

std::optional<int> volumeMilli(double volume)
{
    if (!(volume > 0) || !std::isfinite(volume) || volume * 1000 > 2.0e9)
        return std::nullopt;
    return static_cast<int>(std::llround(volume * 1000));
}

std::vector<AudioVoice> placeVoiceGroup(std::vector<ExportAudioTrack> clips, double fileLength, double limit)
{
    std::vector<AudioVoice> voices;
    if (clips.empty())
        return voices;
    const auto milli = volumeMilli(clips.front().volume);
    if (!milli)
        return voices;
    const double gain = nonNegative(*milli / 1000.0);
    std::stable_sort(clips.begin(), clips.end(), [](const ExportAudioTrack& a, const ExportAudioTrack& b) {
        return nonNegative(a.startTime) < nonNegative(b.startTime);
    });
    std::vector<double> laneFree; // next free time of each lane, in creation order
    for (const ExportAudioTrack& clip : clips) {
        const double start = nonNegative(clip.startTime);
        if (!(start < limit))
            continue;
        const double trim = nonNegative(clip.trimStart);
        if (!(trim < fileLength - 0.01))
            continue;
        double length = fileLength - trim;
        if (clip.duration && *clip.duration < length)
            length = *clip.duration;
        const double segment = std::min(length, limit - start);
        if (!(segment > 0))
            continue;
        auto lane = std::find_if(laneFree.begin(), laneFree.end(), [start](double free) { return free <= start; });
        if (lane == laneFree.end()) {
            if (static_cast<int>(laneFree.size()) >= kMaxLanes)
                continue;
            lane = laneFree.insert(laneFree.end(), 0.0);
        }
        *lane = start + segment;
        const double fadeIn = clip.fadeIn > 0.01 ? std::min(clip.fadeIn, segment) : 0.0;
        const double fadeOut = clip.fadeOut > 0.01 ? std::min(clip.fadeOut, segment - fadeIn) : 0.0;
        voices.push_back({clip.url.toLocalFile(), 0, trim, segment, start, gain, fadeIn, fadeOut});
    }
    return voices;
}

std::vector<AudioVoice> planSourceAudio(const ExportSource& source, const QString& recordingPath,
                                        const ExportConfig& config, const std::optional<QString>& webcam2Path)
{
    std::vector<AudioVoice> voices;
    QHash<QString, std::optional<MovieInfo>> probed;
    const auto probe = [&probed](const QString& path) -> const std::optional<MovieInfo>& {
        auto it = probed.find(path);
        if (it == probed.end()) {
            auto info = MovieAsset::probe(path);
            it = probed.insert(path, info ? std::optional<MovieInfo>(std::move(*info)) : std::nullopt);
        }
        return it.value();
    };
    const QUrl recordingURL = QUrl::fromLocalFile(recordingPath);
    const auto isRecording = [&](const QString& path) { return isSameFile(QUrl::fromLocalFile(path), recordingURL); };

    // The pre-rendered microphone stands in for the microphone track when it can be read.
    std::optional<QString> preRenderedMic;
    if (config.preRenderedMicURL && config.preRenderedMicURL->isLocalFile()) {
        const QString path = config.preRenderedMicURL->toLocalFile();
        if (const auto& info = probe(path); info && !info->audioTracks().empty())
            preRenderedMic = path;
    }

    for (const SourcePiece& piece : source.pieces) {
        if (piece.offline)
            continue;
        const auto& info = probe(piece.path);
        if (!info)
            continue;
        const int trackCount = static_cast<int>(info->audioTracks().size());
        const auto place = [&](const QString& path, int track, double gain) {
            voices.push_back({path, track, piece.fileStart, piece.duration, piece.position, gain, 0, 0});
        };
        if (!isRecording(piece.path)) {
            // A clip of another movie plays all its sound, as the clip track does.
            for (int i = 0; i < trackCount; ++i)
                place(piece.path, i, 1.0);
            continue;
        }
        // The indices name tracks of the recorded movie; a track neither index names is not heard.
        const auto system = config.systemAudioTrackIndex;
        const auto mic = config.microphoneTrackIndex;
        if (system && *system >= 0 && *system < trackCount) {
            const bool alsoMic = mic && *mic == *system;
            if (alsoMic && preRenderedMic)
                place(*preRenderedMic, 0, nonNegative(config.systemAudioVolume));
            else
                place(piece.path, *system, nonNegative(config.systemAudioVolume));
        }
        if (mic && *mic >= 0 && *mic < trackCount && !(system && *system == *mic)) {
            if (preRenderedMic)
                place(*preRenderedMic, 0, nonNegative(config.microphoneVolume));
            else
                place(piece.path, *mic, nonNegative(config.microphoneVolume));
        }
    }

    std::vector<std::pair<QString, int>> groupOrder;
    std::map<std::pair<QString, int>, std::vector<ExportAudioTrack>> groups;
    for (const ExportAudioTrack& clip : config.additionalAudioTracks) {
        const auto milli = volumeMilli(clip.volume);
        if (!milli || !clip.url.isLocalFile())
            continue;
        const std::pair<QString, int> key(clip.url.toLocalFile(), *milli);
        auto& list = groups[key];
        if (list.empty())
            groupOrder.push_back(key);
        list.push_back(clip);
    }
    for (const auto& key : groupOrder) {
        const auto& info = probe(key.first);
        if (!info || info->audioTracks().empty())
            continue;
        const auto length = fileLength(*info);
        if (!length)
            continue;
        for (AudioVoice& v : placeVoiceGroup(groups[key], *length, source.duration))
            voices.push_back(std::move(v));
    }

    if (webcam2Path && config.camera2) {
        const auto& info = probe(*webcam2Path);
        if (info && !info->audioTracks().empty()) {
            const double offset = nonNegative(config.camera2->startOffset);
            for (const SourcePiece& piece : source.pieces) {
                if (piece.offline || !isRecording(piece.path))
                    continue;
                // The camera's movie starts `offset` seconds into the recording.
                const double from = piece.fileStart - offset;
                const double to = piece.fileStart + piece.duration - offset;
                const double cameraStart = std::max(0.0, from);
                if (!(to > cameraStart))
                    continue;
                voices.push_back({*webcam2Path, 0, cameraStart, to - cameraStart,
                                  piece.position + (cameraStart - from), 1.0, 0, 0});
            }
        }
    }
    return voices;
}

struct AudioVoiceMixer::Voice {
    AudioVoice spec;
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::int64_t fadeInFrames = 0;
    std::int64_t fadeOutFrames = 0;
    std::unique_ptr<AudioReader> reader;
    bool opened = false;
    bool exhausted = false;
    std::vector<float> pending; // decoded, not yet mixed
    std::size_t pendingAt = 0;  // in samples

    float gainAt(std::int64_t frame) const
    {
        double g = spec.gain;
        if (fadeInFrames > 0 && frame < fadeInFrames)
            g *= static_cast<double>(frame) / static_cast<double>(fadeInFrames);
        if (fadeOutFrames > 0 && frame >= length - fadeOutFrames)
            g *= static_cast<double>(length - frame) / static_cast<double>(fadeOutFrames);
        return static_cast<float>(g);
    }
};

AudioVoiceMixer::AudioVoiceMixer(std::vector<AudioVoice> voices)
{
    for (AudioVoice& v : voices) {
        auto voice = std::make_unique<Voice>();
        voice->start = std::max<std::int64_t>(0, toFrames(v.at));
        voice->length = toFrames(v.duration);
        voice->fadeInFrames = toFrames(v.fadeIn);
        voice->fadeOutFrames = toFrames(v.fadeOut);
        voice->spec = std::move(v);
        if (voice->length > 0)
            m_voices.push_back(std::move(voice));
    }
}

AudioVoiceMixer::~AudioVoiceMixer() = default;

Status AudioVoiceMixer::read(std::int64_t frames, std::vector<float>& out)
{
    out.assign(static_cast<std::size_t>(frames * exportChannelCount), 0.0f);
    const std::int64_t from = m_position;
    const std::int64_t to = m_position + frames;
    m_position = to;
    for (auto& voicePtr : m_voices) {
        Voice& v = *voicePtr;
        const std::int64_t a = std::max(from, v.start);
        const std::int64_t b = std::min(to, v.start + v.length);
        if (b <= a) {
            if (v.reader && from >= v.start + v.length)
                v.reader.reset();
            continue;
        }
        if (!v.opened) {
            v.opened = true;
            AudioReaderOptions options;
            options.audioTracks = {v.spec.track};
            options.startTime = v.spec.fileStart + static_cast<double>(a - v.start) / exportSampleRate;
            options.duration = static_cast<double>(v.start + v.length - a) / exportSampleRate;
            options.sampleRate = exportSampleRate;
            options.channelCount = exportChannelCount;
            if (auto reader = AudioReader::open(v.spec.path, options))
                v.reader = std::move(*reader);
            else
                v.exhausted = true; // a source that cannot be opened is left out
        }
        for (std::int64_t frame = a; frame < b && !v.exhausted;) {
            if (v.pendingAt >= v.pending.size()) {
                // Read into the storage of the buffer just used up.
                AudioBuffer buffer;
                buffer.samples = std::move(v.pending);
                const bool read = v.reader->nextBuffer(buffer);
                v.pending = std::move(buffer.samples);
                v.pendingAt = 0;
                if (!read) {
                    v.pending.clear();
                    if (v.reader->status() == ReaderStatus::failed)
                        return readerError(*v.reader);
                    v.exhausted = true;
                    break;
                }
                continue;
            }
            const std::int64_t available = static_cast<std::int64_t>(v.pending.size() - v.pendingAt) / exportChannelCount;
            const std::int64_t n = std::min(available, b - frame);
            float* dst = out.data() + (frame - from) * exportChannelCount;
            const float* src = v.pending.data() + v.pendingAt;
            for (std::int64_t i = 0; i < n; ++i) {
                const float g = v.gainAt(frame - v.start + i);
                for (int c = 0; c < exportChannelCount; ++c)
                    dst[i * exportChannelCount + c] += g * src[i * exportChannelCount + c];
            }
            v.pendingAt += static_cast<std::size_t>(n * exportChannelCount);
            frame += n;
        }
    }
    return ok();
}

Result<std::unique_ptr<ExportAudioRenderer>> ExportAudioRenderer::create(std::vector<AudioVoice> voices,
                                                                         const ExportTimeline& timeline,
                                                                         const std::optional<QString>& soundEffectTrack)
{
    return make(std::move(voices), timeline.audioStretches(exportSampleRate), timeline.outputSampleCount(exportSampleRate),
                soundEffectTrack);
}

Result<std::unique_ptr<ExportAudioRenderer>> ExportAudioRenderer::make(std::vector<AudioVoice> voices,
                                                                       std::vector<AudioStretch> stretches, std::int64_t total,
                                                                       const std::optional<QString>& soundEffectTrack)
{
    std::unique_ptr<ExportAudioRenderer> r(new ExportAudioRenderer);
    r->m_voiceList = voices;
    r->m_effectsPath = soundEffectTrack;
    r->m_mixer = std::make_unique<AudioVoiceMixer>(std::move(voices));
    r->m_stretches = std::move(stretches);
    r->m_total = total;
    if (soundEffectTrack) {
        AudioReaderOptions options;
        options.sampleRate = exportSampleRate;
        options.channelCount = exportChannelCount;
        options.duration = static_cast<double>(r->m_total) / exportSampleRate;
        // A track that cannot be read leaves the sound effects out.
        if (auto reader = AudioReader::open(*soundEffectTrack, options))
            r->m_effects = std::move(*reader);
    }
    return r;
}

ExportAudioRenderer::ExportAudioRenderer()
    : m_limiter(std::make_unique<TruePeakLimiter>(exportChannelCount, exportSampleRate, exportTruePeakCeiling))
    , m_guard(std::make_unique<EncodedPeakGuard>(exportChannelCount, exportSampleRate, exportAudioBitRate,
                                                 exportEncodedTruePeakCeiling))
    , m_limiterPriming(m_limiter->latency())
{
}

ExportAudioRenderer::~ExportAudioRenderer() = default;

namespace {

// Aimed this far under the ceiling: other meters' interpolators find the peaks of dense, loud
// sound up to a little over a tenth of a decibel above ours.
constexpr double kMeterMarginDb = 0.25;
// Each round lowers an over block this much more than its own excess, so the rounds converge
// where lowering a block moves the encoder's noise.
constexpr double kRoundStepDb = 0.15;
constexpr int kPeakRounds = 8;

} // namespace

Status ExportAudioRenderer::holdEncodedPeaks(const CancellationToken& token)
{
    const double target = std::pow(10.0, (exportEncodedTruePeakCeiling - kMeterMarginDb) / 20);
    const auto cancelled = [] { return Error(ErrorKind::cancelled, QStringLiteral("The export was cancelled.")); };
    for (int round = 0; round < kPeakRounds; ++round) {
        auto pass = make(m_voiceList, m_stretches, m_total, m_effectsPath);
        if (!pass)
            return pass.error();
        (*pass)->m_blockGains = m_blockGains;
        (*pass)->m_blockFrames = m_blockFrames;
        EncodedPeakMeter meter(exportChannelCount, exportSampleRate, exportAudioBitRate);
        for (;;) {
            if (token.isCancelled())
                return cancelled();
            auto chunk = (*pass)->next();
            if (!chunk)
                return chunk.error();
            if (!*chunk)
                break;
            meter.add((*chunk)->samples.data(), (*chunk)->frameCount);
        }
        const std::vector<double> peaks = meter.finish();
        m_peakRounds = round + 1;
        if (peaks.empty())
            return ok(); // nothing here encodes as the movie would: the sound goes as the guard left it
        m_blockFrames = meter.blockFrames();
        if (m_blockGains.size() < peaks.size())
            m_blockGains.resize(peaks.size(), 1.0);
        double worst = 0;
        for (std::size_t k = 0; k < peaks.size(); ++k)
            if (peaks[k] > target) {
                m_blockGains[k] *= target / peaks[k] * std::pow(10.0, -kRoundStepDb * (round + 1) / 20);
                worst = std::max(worst, peaks[k] / target);
            }
        if (worst == 0)
            return ok();
        // Late rounds lower the whole, which the encoder cannot lift back everywhere at once.
        if (round >= kPeakRounds / 2)
            for (double& g : m_blockGains)
                g /= worst;
    }
    return ok();
}

// Block k's gain is the least its own and its neighbours' allow, as the encoder's windows overlap
// them; between block middles the gain moves in a straight line.
double ExportAudioRenderer::heldBlockGain(std::int64_t f) const
{
    if (m_blockGains.empty())
        return 1.0;
    const auto own = [&](std::int64_t k) {
        return k < 0 || k >= static_cast<std::int64_t>(m_blockGains.size()) ? 1.0 : m_blockGains[static_cast<std::size_t>(k)];
    };
    const auto blockGain = [&](std::int64_t k) { return std::min({own(k - 1), own(k), own(k + 1)}); };
    const std::int64_t block = m_blockFrames;
    const std::int64_t k = f / block;
    const double offset = double(f - k * block) + 0.5 - double(block) / 2.0;
    const std::int64_t other = offset < 0 ? k - 1 : k + 1;
    const double w = std::fabs(offset) / double(block);
    return blockGain(k) * (1 - w) + blockGain(other) * w;
}

void ExportAudioRenderer::applyBlockGains(ExportAudioChunk& chunk) const
{
    if (m_blockGains.empty())
        return;
    for (std::int64_t i = 0; i < chunk.frameCount; ++i) {
        const double g = heldBlockGain(chunk.firstFrame + i);
        if (g == 1.0)
            continue;
        for (int c = 0; c < exportChannelCount; ++c) {
            float& v = chunk.samples[static_cast<std::size_t>(i * exportChannelCount + c)];
            v = static_cast<float>(v * g);
        }
    }
}

Result<std::optional<ExportAudioChunk>> ExportAudioRenderer::next()
{
    std::vector<float> limited;
    std::vector<float> guarded;
    std::vector<float> gains;
    std::vector<float>* guardGains = m_keepGains ? &gains : nullptr;
    while (m_limitedOutput < m_total) {
        auto chunk = mixed();
        if (!chunk)
            return chunk.error();
        limited.clear();
        guarded.clear();
        gains.clear();
        if (*chunk) {
            m_limiter->process((*chunk)->samples.data(), (*chunk)->frameCount, limited);
        } else if (!m_limiterFlushed) {
            m_limiterFlushed = true;
            const std::vector<float> silence(static_cast<std::size_t>(m_limiter->latency() * exportChannelCount), 0.0f);
            m_limiter->process(silence.data(), m_limiter->latency(), limited);
        } else if (!m_guardFlushed) {
            m_guardFlushed = true;
            m_guard->finish(guarded, guardGains);
        } else {
            break;
        }
        const auto produced = static_cast<std::int64_t>(limited.size()) / exportChannelCount;
        const std::int64_t skip = std::min(m_limiterPriming, produced);
        m_limiterPriming -= skip;
        if (produced > skip)
            m_guard->process(limited.data() + skip * exportChannelCount, produced - skip, guarded, guardGains);
        const std::int64_t frames =
            std::min(static_cast<std::int64_t>(guarded.size()) / exportChannelCount, m_total - m_limitedOutput);
        if (frames <= 0)
            continue;
        ExportAudioChunk out;
        out.firstFrame = m_limitedOutput;
        out.frameCount = frames;
        guarded.resize(static_cast<std::size_t>(frames * exportChannelCount));
        out.samples = std::move(guarded);
        applyBlockGains(out);
        if (m_keepGains) {
            const std::int64_t block = m_blockFrames;
            for (std::int64_t i = 0; i < frames && i < static_cast<std::int64_t>(gains.size()); ++i) {
                const std::int64_t f = out.firstFrame + i;
                if (f % block == block / 2)
                    m_keptGains.emplace_back(f, static_cast<float>(gains[static_cast<std::size_t>(i)] * heldBlockGain(f)));
            }
        }
        m_limitedOutput += frames;
        return std::optional<ExportAudioChunk>(std::move(out));
    }
    return std::optional<ExportAudioChunk>();
}

Result<std::optional<ExportAudioChunk>> ExportAudioRenderer::mixed()
{
    if (m_output >= m_total)
        return std::optional<ExportAudioChunk>();
    ExportAudioChunk chunk;
    chunk.firstFrame = m_output;
    const auto append = [&chunk](const float* data, std::int64_t frames) {
        chunk.samples.insert(chunk.samples.end(), data, data + frames * exportChannelCount);
        chunk.frameCount += frames;
    };
    // What the tempo graph has ready, up to the stretch's share of the output.
    const auto takeStretched = [&](std::int64_t room) -> Status {
        std::vector<float> produced;
        if (auto pulled = m_tempo->pull(produced); !pulled)
            return pulled.error();
        const std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(produced.size()) / exportChannelCount, room);
        append(produced.data(), take);
        m_emittedInStretch += take;
        return ok();
    };
    while (chunk.frameCount < kChunkFrames && m_stretch < m_stretches.size()) {
        const AudioStretch& s = m_stretches[m_stretch];
        const std::int64_t target = s.outputEnd - s.outputStart;
        // Cut source is read and dropped, so every reader stays strictly forward.
        while (m_mixer->position() < s.sourceStart) {
            const std::int64_t n = std::min(kChunkFrames, s.sourceStart - m_mixer->position());
            if (auto st = m_mixer->read(n, m_scratch); !st)
                return st.error();
        }
        const std::int64_t sourceLeft = s.sourceEnd - m_mixer->position();
        const std::int64_t room = target - m_emittedInStretch;
        if (sourceLeft > 0) {
            const std::int64_t n = std::min(kChunkFrames, sourceLeft);
            if (auto st = m_mixer->read(n, m_scratch); !st)
                return st.error();
            if (s.tempo == 1) {
                const std::int64_t take = std::min(n, room);
                append(m_scratch.data(), take);
                m_emittedInStretch += take;
            } else {
                if (!m_tempo) {
                    auto graph = AudioFilterGraph::create(tempoFilterDescription(s.tempo), exportSampleRate, exportChannelCount);
                    if (!graph)
                        return graph.error();
                    m_tempo = std::move(*graph);
                }
                if (auto st = m_tempo->push(m_scratch.data(), n); !st)
                    return st.error();
                if (auto st = takeStretched(room); !st)
                    return st.error();
            }
            continue;
        }
        if (m_tempo && !m_stretchDrained) {
            m_stretchDrained = true;
            if (auto st = m_tempo->finish(); !st)
                return st.error();
            if (auto st = takeStretched(room); !st)
                return st.error();
            continue;
        }
        if (room > 0) {
            // The stretch's share of the output is filled exactly, so the next stretch starts on its sample.
            const std::int64_t pad = std::min(room, kChunkFrames - chunk.frameCount);
            chunk.samples.resize(chunk.samples.size() + static_cast<std::size_t>(pad * exportChannelCount), 0.0f);
            chunk.frameCount += pad;
            m_emittedInStretch += pad;
            continue;
        }
        ++m_stretch;
        m_emittedInStretch = 0;
        m_stretchDrained = false;
        m_tempo.reset();
    }
    if (m_stretch >= m_stretches.size() && chunk.frameCount < kChunkFrames && m_output + chunk.frameCount < m_total) {
        const std::int64_t pad = std::min(kChunkFrames - chunk.frameCount, m_total - m_output - chunk.frameCount);
        chunk.samples.resize(chunk.samples.size() + static_cast<std::size_t>(pad * exportChannelCount), 0.0f);
        chunk.frameCount += pad;
    }
    if (m_output + chunk.frameCount > m_total) {
        chunk.frameCount = m_total - m_output;
        chunk.samples.resize(static_cast<std::size_t>(chunk.frameCount * exportChannelCount));
    }
    if (chunk.frameCount <= 0)
        return std::optional<ExportAudioChunk>();
    m_output += chunk.frameCount;
    if (auto st = addSoundEffects(chunk); !st)
        return st.error();
    return std::optional<ExportAudioChunk>(std::move(chunk));
}

Status ExportAudioRenderer::addSoundEffects(ExportAudioChunk& chunk)
{
    const std::size_t needed = chunk.samples.size();
    while (m_effects && m_effectsPending.size() < needed) {
        auto buffer = m_effects->nextBuffer();
        if (!buffer) {
            m_effects.reset();
            break;
        }
        m_effectsPending.insert(m_effectsPending.end(), buffer->samples.begin(), buffer->samples.end());
    }
    const std::size_t n = std::min(needed, m_effectsPending.size());
    for (std::size_t i = 0; i < n; ++i)
        chunk.samples[i] += m_effectsPending[i];
    m_effectsPending.erase(m_effectsPending.begin(), m_effectsPending.begin() + static_cast<std::ptrdiff_t>(n));
    return ok();
}

} // namespace kelvara

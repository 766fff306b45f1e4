#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"
#include "platform/media/TruePeak.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>

namespace kelvara {

using namespace media;

namespace {

// Aimed this far under the ceiling: the real encoder, given the lowered blocks, does not land
// exactly where the trial did, and meters interpolate a little differently.
constexpr double kMarginDb = 0.6;

} // namespace

// An AAC encoder set up as the movie writer sets up its own, fed whole encoder blocks from the
// stream's first frame as the writer feeds it, and a decoder of what it makes: the true peak of each
// decoded frame is handed on with the input frame it stands for.
struct TrialCodec {
    using Measured = std::function<void(std::int64_t at, double peak)>;

    int channels = 1;
    int block = 1024;
    std::int64_t delay = 0;       // decoded frame j is input frame j - delay
    CodecContext encoder;
    CodecContext decoder;
    Frame frame = makeFrame();
    Frame decoded = makeFrame();
    Packet packet = makePacket();
    bool working = false;
    std::int64_t decodedFrames = 0;    // decoded frames measured
    std::vector<float> history;        // per channel, the last decoded samples for the interpolator

    bool setUp(int channelCount, int sampleRate, std::int64_t bitRate);
    void feed(const float* interleaved, int frames, const Measured& measured);
    void flush(const Measured& measured);
    void drain(const Measured& measured);
    void measure(const AVFrame& f, const Measured& measured);
};

struct PeakGuarding final : media::EncodedPeakGuardBackend {
    void process(const float* in, std::int64_t frames, std::vector<float>& out, std::vector<float>* gains) override;
    void finish(std::vector<float>& out, std::vector<float>* gains) override;

    int channels = 1;
    int block = 1024;
    double ceiling = 1;
    TrialCodec codec;
    bool working = false;

    std::vector<float> unfed;          // input not yet a whole block for the trial encoder
    std::deque<float> held;            // input not yet given out, interleaved
    std::int64_t heldStart = 0;        // frame index of the first held frame
    std::int64_t taken = 0;            // frames taken in
    std::deque<double> peaks;          // decoded true peak per block, from block `firstBlock`
    std::int64_t firstBlock = 0;

    void feed(const float* interleaved, int frames);
    void note(std::int64_t at, double peak);
    double& peakOf(std::int64_t blockIndex);
    double gainOf(std::int64_t blockIndex);
    void giveOut(std::int64_t knownThrough, bool all, std::vector<float>& out, std::vector<float>* gains);
};

bool TrialCodec::setUp(int channelCount, int sampleRate, std::int64_t bitRate)
{
    channels = channelCount;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    const AVCodec* decoding = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec || !decoding || !frame || !decoded || !packet)
        return false;
    encoder.reset(avcodec_alloc_context3(codec));
    decoder.reset(avcodec_alloc_context3(decoding));
    if (!encoder || !decoder)
        return false;
    AVCodecContext* e = encoder.get();
    e->sample_rate = sampleRate;
    av_channel_layout_default(&e->ch_layout, channels);
    e->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e->bit_rate = bitRate;
    e->time_base = AVRational{1, sampleRate};
    e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(e, codec, nullptr) < 0 || e->frame_size <= 0)
        return false;
    AVCodecContext* c = decoder.get();
    c->sample_rate = sampleRate;
    av_channel_layout_default(&c->ch_layout, channels);
    if (e->extradata_size > 0) {
        c->extradata = static_cast<std::uint8_t*>(av_mallocz(static_cast<std::size_t>(e->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata)
            return false;
        std::copy_n(e->extradata, e->extradata_size, c->extradata);
        c->extradata_size = e->extradata_size;
    }
    if (avcodec_open2(c, decoding, nullptr) < 0)
        return false;
    block = e->frame_size;
    delay = e->initial_padding;
    history.assign(static_cast<std::size_t>(channels * truePeakTaps), 0.0f);
    working = true;
    return true;
}

double& PeakGuarding::peakOf(std::int64_t blockIndex)
{
    while (firstBlock + static_cast<std::int64_t>(peaks.size()) <= blockIndex)
        peaks.push_back(0);
    return peaks[static_cast<std::size_t>(blockIndex - firstBlock)];
}

// What block `blockIndex`'s own decoded peak allows.
double PeakGuarding::gainOf(std::int64_t blockIndex)
{
    if (blockIndex < firstBlock || blockIndex >= firstBlock + static_cast<std::int64_t>(peaks.size()))
        return 1;
    const double peak = peaks[static_cast<std::size_t>(blockIndex - firstBlock)];
    return peak > ceiling ? ceiling / peak : 1;
}

void TrialCodec::measure(const AVFrame& f, const Measured& measured)
{
    const int planes = std::min(channels, f.ch_layout.nb_channels);
    for (int i = 0; i < f.nb_samples; ++i) {
        double loudest = 0;
        for (int ch = 0; ch < planes; ++ch) {
            float* h = history.data() + ch * truePeakTaps;
            std::copy(h + 1, h + truePeakTaps, h);
            h[truePeakTaps - 1] = reinterpret_cast<const float*>(f.extended_data[ch])[i];
            loudest = std::max(loudest, double(std::fabs(h[truePeakTaps - 1])));
            for (const auto& phase : truePeakInterpolator) {
                float sum = 0;
                for (int tap = 0; tap < truePeakTaps; ++tap)
                    sum += phase[tap] * h[truePeakTaps - 1 - tap];
                loudest = std::max(loudest, double(std::fabs(sum)));
            }
        }
        // The interpolated values lie half the taps back.
        const std::int64_t at = decodedFrames++ - delay - truePeakTaps / 2;
        if (at >= 0)
            measured(at, loudest);
    }
}

void PeakGuarding::note(std::int64_t at, double peak)
{
    if (at < firstBlock * block)
        return;
    double& p = peakOf(at / block);
    p = std::max(p, peak);
}

void TrialCodec::drain(const Measured& measured)
{
    while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0) {
            working = false;
            return;
        }
        while (avcodec_receive_frame(decoder.get(), decoded.get()) == 0) {
            measure(*decoded, measured);
            av_frame_unref(decoded.get());
        }
    }
}

void TrialCodec::feed(const float* interleaved, int frames, const Measured& measured)
{
    av_frame_unref(frame.get());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = encoder->sample_rate;
    frame->nb_samples = frames;
    if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0) {
        working = false;
        return;
    }
    for (int ch = 0; ch < channels; ++ch) {
        auto* plane = reinterpret_cast<float*>(frame->extended_data[ch]);
        for (int i = 0; i < frames; ++i)
            plane[i] = interleaved[static_cast<std::size_t>(i * channels + ch)];
    }
    if (avcodec_send_frame(encoder.get(), frame.get()) < 0) {
        working = false;
        return;
    }
    drain(measured);
}

void TrialCodec::flush(const Measured& measured)
{
    if (!working)
        return;
    if (avcodec_send_frame(encoder.get(), nullptr) < 0) {
        working = false;
        return;
    }
    drain(measured);
    // The interpolator's delay: silence after the end brings out the last samples' peaks.
    const int planes = channels;
    Frame tail = makeFrame();
    if (!tail)
        return;
    tail->format = AV_SAMPLE_FMT_FLTP;
    tail->nb_samples = truePeakTaps;
    if (av_channel_layout_copy(&tail->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(tail.get(), 0) < 0)
        return;
    for (int ch = 0; ch < planes; ++ch)
        std::fill_n(reinterpret_cast<float*>(tail->extended_data[ch]), truePeakTaps, 0.0f);
    measure(*tail, measured);
}

void PeakGuarding::feed(const float* interleaved, int frames)
{
    codec.feed(interleaved, frames, [this](std::int64_t at, double peak) { note(at, peak); });
    working = codec.working;
}

// Gives out the held frames whose blocks and neighbours have their decoded peaks measured (through
// block `knownThrough`), or all of them at the end.
void PeakGuarding::giveOut(std::int64_t knownThrough, bool all, std::vector<float>& out, std::vector<float>* gains)
{
    const std::int64_t heldFrames = static_cast<std::int64_t>(held.size()) / channels;
    // Block k's gain is the least its own peak and its neighbours' allow, as the encoder's
    // windows overlap them; between block middles the gain moves in a straight line.
    const auto blockGain = [&](std::int64_t k) {
        return std::min({gainOf(k - 1), gainOf(k), gainOf(k + 1)});
    };
    const std::int64_t end = all ? heldStart + heldFrames
                                 : std::min(heldStart + heldFrames, (knownThrough - 1) * block + block / 2);
    if (end <= heldStart)
        return;
    const std::size_t count = static_cast<std::size_t>((end - heldStart) * channels);
    const std::size_t start = out.size();
    out.resize(start + count);
    for (std::int64_t f = heldStart; f < end; ++f) {
        double g = 1;
        if (working) {
            const std::int64_t k = f / block;
            const double offset = double(f - k * block) + 0.5 - block / 2.0;
            const std::int64_t other = offset < 0 ? k - 1 : k + 1;
            const double w = std::fabs(offset) / block;
            g = blockGain(k) * (1 - w) + blockGain(other) * w;
        }
        if (gains)
            gains->push_back(static_cast<float>(g));
        for (int ch = 0; ch < channels; ++ch) {
            out[start + static_cast<std::size_t>((f - heldStart) * channels + ch)] = static_cast<float>(held.front() * g);
            held.pop_front();
        }
    }
    heldStart = end;
    // Peaks of blocks no frame still held can need.
    while (!peaks.empty() && (firstBlock + 1) * block < heldStart - block) {
        peaks.pop_front();
        ++firstBlock;
    }
}

std::unique_ptr<media::EncodedPeakGuardBackend> media::createEncodedPeakGuard(int channels, int sampleRate, std::int64_t bitRate,
                                                                             double ceilingDb)
{
    auto guard = std::make_unique<PeakGuarding>();
    guard->channels = std::max(channels, 1);
    guard->ceiling = std::pow(10.0, (ceilingDb - kMarginDb) / 20);
    guard->working = guard->codec.setUp(guard->channels, sampleRate, bitRate);
    guard->block = guard->codec.block;
    return guard;
}

void PeakGuarding::process(const float* in, std::int64_t frames, std::vector<float>& out, std::vector<float>* gains)
{
    if (frames <= 0)
        return;
    const auto samples = static_cast<std::size_t>(frames * channels);
    held.insert(held.end(), in, in + samples);
    taken += frames;
    if (!working) {
        giveOut(0, true, out, gains);
        return;
    }
    unfed.insert(unfed.end(), in, in + samples);
    const auto blockSamples = static_cast<std::size_t>(block * channels);
    std::size_t used = 0;
    while (working && unfed.size() - used >= blockSamples) {
        feed(unfed.data() + used, block);
        used += blockSamples;
    }
    unfed.erase(unfed.begin(), unfed.begin() + static_cast<std::ptrdiff_t>(used));
    // Blocks whose decoded frames have all been measured.
    const std::int64_t measuredThrough = (codec.decodedFrames - codec.delay - truePeakTaps) / block - 1;
    giveOut(working ? measuredThrough : 0, !working, out, gains);
}

void PeakGuarding::finish(std::vector<float>& out, std::vector<float>* gains)
{
    if (working) {
        if (!unfed.empty())
            feed(unfed.data(), static_cast<int>(unfed.size()) / channels);
        unfed.clear();
        if (working && avcodec_send_frame(codec.encoder.get(), nullptr) >= 0) {
            codec.drain([this](std::int64_t at, double peak) { note(at, peak); });
            working = codec.working;
        }
    }
    giveOut(0, true, out, gains);
}

namespace {

struct PeakMetering final : media::EncodedPeakMeterBackend {
    TrialCodec codec;
    std::vector<float> unfed;   // input not yet a whole encoder block
    std::vector<double> peaks;  // per block
    std::int64_t taken = 0;

    void note(std::int64_t at, double peak)
    {
        // What rings on past the end belongs to the last block, which is what lowers it.
        const std::int64_t last = std::max<std::int64_t>(0, (taken - 1) / codec.block);
        const auto index = static_cast<std::size_t>(std::min(at / codec.block, last));
        if (index >= peaks.size())
            peaks.resize(index + 1, 0.0);
        peaks[index] = std::max(peaks[index], peak);
    }
    TrialCodec::Measured noting()
    {
        return [this](std::int64_t at, double peak) { note(at, peak); };
    }

    void add(const float* in, std::int64_t frames) override
    {
        if (!codec.working || frames <= 0)
            return;
        taken += frames;
        const auto channels = static_cast<std::size_t>(codec.channels);
        unfed.insert(unfed.end(), in, in + static_cast<std::size_t>(frames) * channels);
        const auto blockSamples = static_cast<std::size_t>(codec.block) * channels;
        std::size_t used = 0;
        const auto measured = noting();
        while (codec.working && unfed.size() - used >= blockSamples) {
            codec.feed(unfed.data() + used, codec.block, measured);
            used += blockSamples;
        }
        unfed.erase(unfed.begin(), unfed.begin() + static_cast<std::ptrdiff_t>(used));
    }

    std::vector<double> finish() override
    {
        const auto measured = noting();
        if (codec.working && !unfed.empty())
            codec.feed(unfed.data(), static_cast<int>(unfed.size() / static_cast<std::size_t>(codec.channels)), measured);
        unfed.clear();
        codec.flush(measured);
        if (!codec.working)
            return {};
        const auto blocks = static_cast<std::size_t>((taken + codec.block - 1) / codec.block);
        peaks.resize(blocks, 0.0);
        return std::move(peaks);
    }

    int blockFrames() const override { return codec.block; }
};

} // namespace

std::unique_ptr<media::EncodedPeakMeterBackend> media::createEncodedPeakMeter(int channels, int sampleRate, std::int64_t bitRate)
{
    auto meter = std::make_unique<PeakMetering>();
    meter->codec.setUp(std::max(channels, 1), sampleRate, bitRate);
    return meter;
}

} // namespace kelvara

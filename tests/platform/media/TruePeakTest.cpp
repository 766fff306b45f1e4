#include "platform/media/TruePeak.h"
#include "platform/media/EncodedPeakGuard.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MovieWriter.h"
#include "support/MediaFixtures.h"

#include <QTemporaryDir>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace kelvara {
namespace {

constexpr int kRate = 48000;

// Stereo: a tone with a strong upper partial whose largest sample is `peak`; its crests partly
// fall between samples.
std::vector<float> crestedTone(double seconds, double peak)
{
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<double> wave(frames);
    double largest = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        wave[i] = 0.62 * std::sin(2 * std::numbers::pi * 440 * t) + 0.45 * std::sin(2 * std::numbers::pi * 1320 * t + 0.3);
        largest = std::max(largest, std::abs(wave[i]));
    }
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        out[2 * i] = out[2 * i + 1] = static_cast<float>(wave[i] * peak / largest);
    return out;
}

// libebur128's true peak, dBTP.
double truePeakDb(const std::vector<float>& stereo)
{
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(ebur128_init(2, kRate, EBUR128_MODE_TRUE_PEAK),
                                                                    [](ebur128_state* s) { ebur128_destroy(&s); });
    ebur128_add_frames_float(meter.get(), stereo.data(), stereo.size() / 2);
    double peak = 0;
    for (unsigned c = 0; c < 2; ++c) {
        double p = 0;
        ebur128_true_peak(meter.get(), c, &p);
        peak = std::max(peak, p);
    }
    return 20 * std::log10(peak);
}

// Runs `in` through the limiter in uneven blocks and flushes it: the output in time with the input.
std::vector<float> limited(const std::vector<float>& in, double ceiling)
{
    TruePeakLimiter limiter(2, kRate, ceiling);
    std::vector<float> out;
    const std::size_t frames = in.size() / 2;
    std::size_t at = 0;
    for (std::size_t block = 1; at < frames; block = block * 3 % 4001 + 1) {
        const std::size_t n = std::min(block, frames - at);
        limiter.process(in.data() + 2 * at, static_cast<std::int64_t>(n), out);
        at += n;
    }
    const std::vector<float> silence(static_cast<std::size_t>(limiter.latency()) * 2, 0.0f);
    limiter.process(silence.data(), limiter.latency(), out);
    out.erase(out.begin(), out.begin() + limiter.latency() * 2);
    return out;
}

TEST(TruePeakLimiter, holdsTruePeaksUnderTheCeilingAndLeavesQuieterSoundAsItWas)
{
    const auto hot = crestedTone(1.0, std::pow(10.0, 0.6 / 20));
    ASSERT_GT(truePeakDb(hot), 0.0);
    const auto held = limited(hot, -2.0);
    ASSERT_EQ(held.size(), hot.size());
    EXPECT_LE(truePeakDb(held), -1.95);
    EXPECT_GT(truePeakDb(held), -2.5) << "lowered to the ceiling, not far below it";

    // Under the ceiling: the same samples, in time.
    const auto quiet = crestedTone(0.5, 0.5);
    EXPECT_EQ(limited(quiet, -2.0), quiet);
}

// Sound whose samples all stay under the ceiling: where the wave between them passes it, it is
// held there; where it cannot, the sound passes as it came, however near the ceiling its samples are.
TEST(TruePeakLimiter, looksBetweenSamplesOnlyWhereTheWaveCanPassTheCeiling)
{
    struct Case {
        const char* name;
        double hertz;
        double phase;
        double amplitude;
        bool passesCeiling;
    };
    const Case cases[] = {
        {"12 kHz, its crests midway between samples", 12000, std::numbers::pi / 4, 0.95, true},
        {"440 Hz just under the ceiling", 440, 0.1, 0.75, false},
        {"3 kHz just under the ceiling", 3000, 0.7, 0.7, false},
    };
    const double ceiling = std::pow(10.0, -2.0 / 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> sound(2 * kRate / 2);
        float largest = 0;
        for (std::size_t i = 0; i < sound.size() / 2; ++i) {
            const auto v = static_cast<float>(c.amplitude * std::sin(2 * std::numbers::pi * c.hertz * double(i) / kRate + c.phase));
            sound[2 * i] = v;
            sound[2 * i + 1] = -v;
            largest = std::max(largest, std::fabs(v));
        }
        ASSERT_LT(largest, ceiling) << "every sample under the ceiling";
        ASSERT_EQ(truePeakDb(sound) > -2.0, c.passesCeiling);
        const auto held = limited(sound, -2.0);
        if (c.passesCeiling) {
            EXPECT_LE(truePeakDb(held), -1.95);
            EXPECT_GT(truePeakDb(held), -2.5);
        } else {
            EXPECT_EQ(held, sound);
        }
    }
}

// The guard hands every frame on once, in order, whatever the sizes it is given; sound the encoder
// does not lift over the ceiling passes exactly as it came.
TEST(EncodedPeakGuard, passesQuietSoundUnchangedAndEveryFrameOnce)
{
    constexpr int kFrames = 48000;
    std::vector<float> in(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const float v = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * i / 48000.0));
        in[2 * i] = v;
        in[2 * i + 1] = -v;
    }
    EncodedPeakGuard guard(2, 48000, 128000, -1.0);
    std::vector<float> out;
    for (int at = 0, step = 1; at < kFrames; at += step, step = step * 3 % 4093 + 1)
        guard.process(in.data() + 2 * at, std::min(step, kFrames - at), out);
    guard.finish(out);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out, in);
}


// The meter encodes as the movie writer does, so what it finds block by block is what the written
// file holds: each block's decoded samples lie at or under its peak, and the loudest block is near
// the file's true peak as libebur128 measures it.
TEST(EncodedPeakMeter, findsWhatTheWrittenMovieHoldsBlockByBlock)
{
    const std::uint32_t seed = 3307;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 1);
    constexpr int kFrames = 3 * kRate;
    // Dense and loud: noise under a low tone, with hard hits every 0.3 s.
    std::vector<float> sound(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double hit = std::exp(-double(i % 14400) / 400);
        const double v = std::tanh(0.7 * std::sin(2 * std::numbers::pi * 60 * i / kRate) + 0.2 * noise(random) + 1.5 * hit * noise(random));
        sound[2 * i] = static_cast<float>(0.8 * v);
        sound[2 * i + 1] = static_cast<float>(0.8 * v * (i % 2 ? 1 : -1));
    }
    EncodedPeakMeter meter(2, kRate, 128000);
    QTemporaryDir dir;
    MovieWriterSettings settings;
    settings.path = dir.filePath(QStringLiteral("loud.mp4"));
    settings.width = 64;
    settings.height = 48;
    settings.audioTracks.push_back(AudioTrackSettings{});
    auto writer = MovieWriter::create(settings);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 90; ++i)
        ASSERT_TRUE((*writer)->appendVideoFrame(test::fixtureFrame(64, 48, i), i / 30.0));
    // In pieces of other sizes than the encoder's blocks, on both sides.
    for (int at = 0, step = 700; at < kFrames; at += step, step = step * 7 % 5000 + 300) {
        const int n = std::min(step, kFrames - at);
        ASSERT_TRUE((*writer)->appendAudio(0, sound.data() + 2 * at, n, double(at) / kRate));
        meter.add(sound.data() + 2 * at, n);
    }
    ASSERT_TRUE((*writer)->finish());
    const std::vector<double> peaks = meter.finish();
    const int block = meter.blockFrames();
    ASSERT_EQ(peaks.size(), std::size_t((kFrames + block - 1) / block));

    auto reader = AudioReader::open(settings.path);
    ASSERT_TRUE(reader);
    std::vector<float> decoded;
    while (auto buffer = (*reader)->nextBuffer())
        decoded.insert(decoded.end(), buffer->samples.begin(), buffer->samples.end());
    ASSERT_GE(decoded.size(), sound.size());
    decoded.resize(sound.size());
    for (std::size_t k = 0; k < peaks.size(); ++k) {
        double samplePeak = 0;
        for (std::size_t i = k * std::size_t(block) * 2; i < std::min(decoded.size(), (k + 1) * std::size_t(block) * 2); ++i)
            samplePeak = std::max(samplePeak, double(std::fabs(decoded[i])));
        ASSERT_GE(peaks[k], samplePeak - 1e-6) << "block " << k;
    }
    const double loudest = 20 * std::log10(*std::max_element(peaks.begin(), peaks.end()));
    std::printf("meter %.3f dBTP, libebur128 on the file %.3f dBTP\n", loudest, truePeakDb(decoded));
    // The meters' interpolators differ by a little over a tenth of a decibel on sound this dense.
    EXPECT_NEAR(loudest, truePeakDb(decoded), 0.2);
}

} // namespace
} // namespace kelvara

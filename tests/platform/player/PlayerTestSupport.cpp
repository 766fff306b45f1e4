#include "PlayerTestSupport.h"

#include "support/EventLoop.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace kelvara::test {

std::vector<float> ManualAudioOutput::advance(double seconds)
{
    std::vector<float> heard;
    if (!m_mixer)
        return heard;
    constexpr int kBlock = mixerSampleRate / 100;
    std::int64_t left = std::llround(seconds * mixerSampleRate);
    std::vector<float> block;
    while (left > 0) {
        const int frames = int(std::min<std::int64_t>(left, kBlock));
        block.assign(size_t(frames) * mixerChannels, 0.0f);
        m_mixer->render(block.data(), frames);
        m_mixer->reportPlayHead(double(std::max<std::int64_t>(m_mixer->renderedFrames() - latency, 0)));
        heard.insert(heard.end(), block.begin(), block.end());
        left -= frames;
    }
    return heard;
}

ManualMixer makeManualMixer()
{
    auto output = std::make_unique<ManualAudioOutput>();
    ManualMixer result;
    result.output = output.get();
    result.mixer = AudioMixer::create(std::move(output));
    return result;
}

std::vector<float> leftChannel(const std::vector<float>& stereo)
{
    std::vector<float> mono;
    mono.reserve(stereo.size() / 2);
    for (size_t i = 0; i + 1 < stereo.size(); i += 2)
        mono.push_back(stereo[i]);
    return mono;
}

double toneAmplitude(const std::vector<float>& mono, double frequency, int sampleRate)
{
    const auto periods = std::floor(double(mono.size()) * frequency / sampleRate);
    const auto count = size_t(std::llround(periods * sampleRate / frequency));
    if (count == 0 || count > mono.size())
        return 0;
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = mono[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(count);
}

bool waitUntilReady(Player& player)
{
    waitUntil([&] { return player.status() != PlayerStatus::unknown; }, std::chrono::seconds(30));
    return player.status() == PlayerStatus::readyToPlay;
}

bool seekAndWait(Player& player, double time, double before, double after)
{
    struct Outcome {
        bool finished = false;
        bool landed = false;
    };
    auto outcome = std::make_shared<Outcome>();
    player.seek(time, before, after, [outcome](bool landed) {
        outcome->landed = landed;
        outcome->finished = true;
    });
    waitUntil([&] { return outcome->finished; }, std::chrono::seconds(30));
    return outcome->landed;
}

} // namespace kelvara::test

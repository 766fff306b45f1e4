// Writes the built-in sound effects and a Qt resource list of them into a folder:
//   kelvara_sound_generator <folder>
// Every sound is synthesised from a fixed seed, so each build makes the same files: clicks and
// keyboard sounds as short 48 kHz mono, zoom sounds as 48 kHz stereo, 16-bit, peaking below full
// scale.

#include "platform/media/AudioFileWriter.h"
#include "playback/audio/Biquad.h"
#include "playback/sfx/SoundEffectFiles.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace kelvara;

constexpr int kRate = 48000;
constexpr double kPi = std::numbers::pi;

using Samples = std::vector<double>;

struct Stereo {
    Samples left;
    Samples right;
};

// xorshift32: the same numbers on every machine.
class Random {
public:
    explicit Random(std::uint32_t seed) : m_state(seed ? seed : 0x9e3779b9u) {}
    double uniform()   // -1 to 1
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return double(m_state) / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t m_state;
};

std::uint32_t seedOf(const std::string& name)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return h;
}

std::int64_t frames(double seconds)
{
    return std::int64_t(std::lround(seconds * kRate));
}

Samples silence(double seconds)
{
    return Samples(static_cast<size_t>(frames(seconds)), 0.0);
}

// A decaying partial starting at `at`, its pitch gliding exponentially from `from` to `to` Hz
// over `glide` seconds; the level falls by 60 dB in `decay` seconds.
void addTone(Samples& out, double at, double from, double to, double glide, double decay, double level)
{
    double phase = 0;
    const std::int64_t start = frames(at);
    for (std::int64_t i = start; i < std::int64_t(out.size()); ++i) {
        const double t = double(i - start) / kRate;
        const double position = glide > 0 ? std::min(t / glide, 1.0) : 1.0;
        const double frequency = from * std::pow(to / from, position);
        phase += 2 * kPi * frequency / kRate;
        const double envelope = std::exp(-6.9 * t / decay) * std::min(1.0, t / 0.0008);
        out[size_t(i)] += level * envelope * std::sin(phase);
    }
}

// A burst of filtered noise from `at`, falling by 60 dB in `decay` seconds.
void addNoise(Samples& out, Random& random, double at, double decay, double level, BiquadCoefficients shape)
{
    Biquad filter{shape};
    const std::int64_t start = frames(at);
    for (std::int64_t i = start; i < std::int64_t(out.size()); ++i) {
        const double t = double(i - start) / kRate;
        const double envelope = std::exp(-6.9 * t / decay) * std::min(1.0, t / 0.0003);
        out[size_t(i)] += level * envelope * filter.process(random.uniform());
    }
}

// Noise through a band-pass whose centre moves from `from` to `to` Hz (exponentially), shaped by
// `envelope` (0 to 1 over the sound) and panned by `pan` (-1 left to 1 right).
Stereo sweptNoise(Random& random, double seconds, double from, double to, double q,
                  const std::function<double(double)>& envelope, const std::function<double(double)>& pan,
                  const std::function<double(double)>& wobble = {})
{
    const std::int64_t count = frames(seconds);
    Stereo out{Samples(static_cast<size_t>(count)), Samples(static_cast<size_t>(count))};
    Biquad band;
    Biquad soften{BiquadCoefficients::lowPass(kRate, 9000)};
    for (std::int64_t i = 0; i < count; ++i) {
        const double x = double(i) / double(count);
        if (i % 32 == 0) {
            const double centre = from * std::pow(to / from, wobble ? wobble(x) : x);
            const auto k = BiquadCoefficients::bandPass(kRate, centre, q);
            band.k = k;
        }
        const double value = soften.process(band.process(random.uniform())) * envelope(x);
        const double p = std::clamp(pan(x), -1.0, 1.0);
        out.left[size_t(i)] = value * std::cos((p + 1) * kPi / 4);
        out.right[size_t(i)] = value * std::sin((p + 1) * kPi / 4);
    }
    return out;
}

void scaleToPeak(std::vector<Samples*> channels, double peak)
{
    double largest = 0;
    for (auto* channel : channels)
        for (double v : *channel)
            largest = std::max(largest, std::abs(v));
    if (largest <= 0)
        return;
    for (auto* channel : channels)
        for (double& v : *channel)
            v *= peak / largest;
}

// Short ramps at both ends, so no sound starts or stops with a step; the end's ramp is a half
// cosine, which leaves no corner either, and ends on zero.
void fadeEnds(Samples& samples, double inSeconds, double outSeconds)
{
    const std::int64_t count = std::int64_t(samples.size());
    const std::int64_t in = std::min(frames(inSeconds), count);
    const std::int64_t out = std::min(frames(outSeconds), count);
    for (std::int64_t i = 0; i < in; ++i)
        samples[size_t(i)] *= double(i) / double(in);
    for (std::int64_t i = 0; i < out; ++i)
        samples[size_t(count - 1 - i)] *= 0.5 - 0.5 * std::cos(kPi * double(i) / double(out));
}

BiquadCoefficients band(double frequency, double q)
{
    return BiquadCoefficients::bandPass(kRate, frequency, q);
}

BiquadCoefficients high(double frequency)
{
    return BiquadCoefficients::highPass(kRate, frequency);
}

BiquadCoefficients low(double frequency)
{
    return BiquadCoefficients::lowPass(kRate, frequency);
}

double riseAndFall(double x, double peakAt)
{
    const double y = x < peakAt ? x / peakAt : (1 - x) / (1 - peakAt);
    return std::pow(std::sin(kPi / 2 * std::clamp(y, 0.0, 1.0)), 2);
}

// ---- Clicks -------------------------------------------------------------------------------------

Samples clickSound(const std::string& file, Random& r)
{
    Samples s;
    if (file == "click_soft.wav") {
        s = silence(0.09);
        addNoise(s, r, 0, 0.018, 0.6, low(2500));
        addTone(s, 0, 1250, 1100, 0.02, 0.025, 0.25);
    } else if (file == "click_mechanical.wav") {
        s = silence(0.1);
        addNoise(s, r, 0, 0.006, 0.8, high(2000));
        addTone(s, 0, 3200, 3200, 0, 0.012, 0.2);
        addNoise(s, r, 0.014, 0.008, 0.6, band(2600, 2));
        addTone(s, 0.014, 2100, 2100, 0, 0.015, 0.15);
    } else if (file == "click_bubble.wav") {
        s = silence(0.09);
        addTone(s, 0, 420, 1400, 0.045, 0.07, 0.9);
    } else if (file == "click_keyboard.wav") {
        s = silence(0.09);
        addNoise(s, r, 0, 0.007, 0.7, band(4000, 1.2));
        addTone(s, 0, 190, 170, 0.03, 0.04, 0.5);
    } else if (file == "click_tactile.wav") {
        s = silence(0.1);
        addNoise(s, r, 0, 0.009, 0.6, band(1800, 1.5));
        addTone(s, 0, 620, 560, 0.02, 0.025, 0.35);
        addNoise(s, r, 0.022, 0.006, 0.3, band(2400, 2));
    } else if (file == "click_snappy.wav") {
        s = silence(0.06);
        addNoise(s, r, 0, 0.003, 0.9, high(5000));
        addTone(s, 0, 2800, 2800, 0, 0.008, 0.3);
    } else if (file == "click_thump.wav") {
        s = silence(0.15);
        addTone(s, 0, 150, 70, 0.05, 0.09, 0.9);
        addNoise(s, r, 0, 0.012, 0.3, low(800));
    } else if (file == "click_chirp.wav") {
        s = silence(0.08);
        addTone(s, 0, 2000, 3600, 0.035, 0.05, 0.7);
    } else if (file == "click_plop.wav") {
        s = silence(0.12);
        addTone(s, 0, 320, 170, 0.04, 0.08, 0.8);
        addTone(s, 0, 960, 510, 0.04, 0.03, 0.15);
    } else if (file == "click_snick.wav") {
        s = silence(0.07);
        addNoise(s, r, 0, 0.003, 0.5, high(6000));
        for (double partial : {3100.0, 4700.0, 6300.0})
            addTone(s, 0, partial, partial * 0.99, 0.01, 0.012, 0.2);
    }
    if (!s.empty()) {
        scaleToPeak({&s}, 0.5);
        fadeEnds(s, 0.0003, 0.008);
    }
    return s;
}

// ---- Zoom sounds --------------------------------------------------------------------------------

Stereo zoomSound(const std::string& file, Random& r)
{
    Stereo s;
    double peak = 0.45;
    if (file == "zoom_whoosh.wav") {
        s = sweptNoise(r, 0.45, 350, 2600, 1.2, [](double x) { return riseAndFall(x, 0.55); }, [](double x) { return -0.6 + 1.2 * x; });
    } else if (file == "zoom_swoosh.wav") {
        s = sweptNoise(r, 0.3, 800, 4200, 1.5, [](double x) { return riseAndFall(x, 0.4); }, [](double x) { return 0.7 - 1.4 * x; });
    } else if (file == "zoom_air.wav") {
        s = sweptNoise(r, 0.5, 3000, 5200, 0.9, [](double x) { return riseAndFall(x, 0.5); }, [](double) { return 0.0; });
        peak = 0.3;
    } else if (file == "zoom_gust.wav") {
        s = sweptNoise(r, 0.7, 200, 1300, 0.8, [](double x) { return riseAndFall(x, 0.6) * (0.8 + 0.2 * std::sin(2 * kPi * 7 * x)); },
                       [](double x) { return -0.3 + 0.6 * x; });
    } else if (file == "zoom_gentle.wav") {
        s = sweptNoise(r, 0.5, 300, 900, 0.8, [](double x) { return riseAndFall(x, 0.5); }, [](double) { return 0.0; });
        peak = 0.3;
    } else if (file == "zoom_swirl.wav") {
        s = sweptNoise(r, 0.6, 500, 3000, 2.0, [](double x) { return riseAndFall(x, 0.5) * (0.75 + 0.25 * std::sin(2 * kPi * 5.4 * x)); },
                       [](double x) { return 0.8 * std::sin(2 * kPi * 1.2 * x); },
                       [](double x) { return 0.5 + 0.5 * std::sin(2 * kPi * (x - 0.25)); });
    } else if (file == "zoom_reverse.wav") {
        // Swells to its loudest, then falls away within the last 60 ms instead of stopping.
        s = sweptNoise(r, 0.5, 500, 3000, 1.2, [](double x) { return x < 0.88 ? std::pow(x / 0.88, 2.5) : riseAndFall(x, 0.88); },
                       [](double x) { return -0.4 + 0.8 * x; });
    }
    if (!s.left.empty()) {
        scaleToPeak({&s.left, &s.right}, peak);
        for (auto* channel : {&s.left, &s.right})
            fadeEnds(*channel, 0.003, 0.02);
    }
    return s;
}

// ---- Keyboard kits ------------------------------------------------------------------------------

enum class Key { normal, space, enter, backspace };

Samples keySound(const std::string& kit, Key key, Random& r)
{
    // Each class sounds a little different within a kit: bigger keys sit lower and ring longer.
    const double body = key == Key::space ? 0.68 : key == Key::enter ? 0.8 : key == Key::backspace ? 1.15 : 1.0;
    const double length = key == Key::space ? 0.13 : key == Key::enter ? 0.12 : 0.08;
    Samples s;
    if (kit == "cherrybrown") {
        s = silence(length);
        addNoise(s, r, 0, 0.007, 0.5, band(2200 * body, 1.4));
        addTone(s, 0, 230 * body, 200 * body, 0.03, 0.035 * (2 - body), 0.55);
        if (key == Key::space || key == Key::enter)
            addNoise(s, r, 0.028, 0.01, 0.2, band(1500, 2));
    } else if (kit == "holypanda") {
        s = silence(length + 0.01);
        addNoise(s, r, 0, 0.003, 0.25, band(3200, 2));   // the tactile bump
        addNoise(s, r, 0.004, 0.011, 0.55, band(1500 * body, 1.2));
        addTone(s, 0.004, 165 * body, 140 * body, 0.04, 0.05 * (2 - body), 0.7);
        if (key == Key::space || key == Key::enter)
            addNoise(s, r, 0.035, 0.012, 0.25, band(900, 2));
    } else if (kit == "typewriter") {
        s = silence(key == Key::enter ? 0.75 : length + 0.02);
        addNoise(s, r, 0, 0.004, 0.7, high(3000));
        addTone(s, 0, 2400 * body, 2380 * body, 0.01, 0.016, 0.2);
        addTone(s, 0, 3900 * body, 3850 * body, 0.01, 0.012, 0.12);
        addTone(s, 0, 125 * body, 110 * body, 0.03, key == Key::space ? 0.07 : 0.04, 0.45);
        if (key == Key::enter) {
            // The carriage's ratchet, then the margin bell.
            for (int tooth = 1; tooth <= 6; ++tooth)
                addNoise(s, r, 0.02 * tooth, 0.003, 0.25, band(3500, 3));
            addTone(s, 0.17, 2093, 2093, 0, 0.55, 0.35);
            addTone(s, 0.17, 4186, 4186, 0, 0.3, 0.1);
        }
    }
    if (!s.empty()) {
        scaleToPeak({&s}, 0.5);
        fadeEnds(s, 0.0003, 0.01);
    }
    return s;
}

// ---- Files --------------------------------------------------------------------------------------

bool write(const QString& path, const std::vector<const Samples*>& channels)
{
    const int count = int(channels.size());
    const size_t length = channels.front()->size();
    std::vector<float> interleaved(length * size_t(count));
    for (size_t i = 0; i < length; ++i)
        for (int c = 0; c < count; ++c)
            interleaved[i * size_t(count) + size_t(c)] = float((*channels[size_t(c)])[i]);
    auto writer = AudioFileWriter::create(path, kRate, count, AudioFileOptions{AudioSampleFormat::int16, false});
    if (!writer) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(writer.error().message));
        return false;
    }
    if (!(*writer)->write(interleaved.data(), std::int64_t(length)) || !(*writer)->finish()) {
        std::fprintf(stderr, "%s could not be written\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QFile::decodeName(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> written;
    auto fail = [](const std::string& name) {
        std::fprintf(stderr, "no sound is made for %s\n", name.c_str());
        return 1;
    };
    for (const auto& preset : sfx::clickPresets) {
        Random random(seedOf(preset.filename));
        const Samples sound = clickSound(preset.filename, random);
        if (sound.empty())
            return fail(preset.filename);
        if (!write(folder + u'/' + QLatin1String(preset.filename), {&sound}))
            return 1;
        written.push_back(preset.filename);
    }
    for (const auto& preset : sfx::zoomPresets) {
        Random random(seedOf(preset.filename));
        const Stereo sound = zoomSound(preset.filename, random);
        if (sound.left.empty())
            return fail(preset.filename);
        if (!write(folder + u'/' + QLatin1String(preset.filename), {&sound.left, &sound.right}))
            return 1;
        written.push_back(preset.filename);
    }
    for (const auto& kit : sfx::keyboardKits) {
        const std::pair<Key, const char*> files[] = {
            {Key::normal, kit.normalFile}, {Key::space, kit.spaceFile}, {Key::enter, kit.enterFile}, {Key::backspace, kit.backspaceFile}};
        for (const auto& [key, file] : files) {
            Random random(seedOf(file));
            const Samples sound = keySound(kit.id, key, random);
            if (sound.empty())
                return fail(file);
            if (!write(folder + u'/' + QLatin1String(file), {&sound}))
                return 1;
            written.push_back(file);
        }
    }

    QByteArray list = "<RCC>\n  <qresource prefix=\"/";
    list += sfx::resourceFolder;
    list += "\">\n";
    for (const auto& name : written)
        list += "    <file>" + QByteArray::fromStdString(name) + "</file>\n";
    list += "  </qresource>\n</RCC>\n";
    QFile qrc(folder + QStringLiteral("/sounds.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate) || qrc.write(list) != list.size()) {
        std::fprintf(stderr, "cannot write the resource list\n");
        return 1;
    }
    return 0;
}

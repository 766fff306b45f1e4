#include "RecordedMovieProbe.h"

#include "platform/media/AudioReader.h"
#include "platform/media/KeyFrameReader.h"
#include "platform/media/VideoFrameReader.h"
#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelvara::test {

std::vector<RecordedFrame> recordedFrames(const QString& path)
{
    std::vector<RecordedFrame> frames;
    auto reader = VideoFrameReader::open(path);
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().message.toStdString());
    if (!reader)
        return frames;
    while (auto frame = reader.value()->nextFrame())
        frames.push_back({frame->time, fixtureFrameNumber(frame->image)});
    return frames;
}

std::vector<double> recordedKeyFrameTimes(const QString& path)
{
    std::vector<double> times;
    auto reader = KeyFrameReader::open(path, 0, QSize(64, 64));
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().message.toStdString());
    if (!reader)
        return times;
    while (auto frame = reader.value()->next())
        times.push_back(frame->time);
    return times;
}

std::optional<SoundSpan> soundSpan(const QString& path, int track, float threshold)
{
    AudioReaderOptions options;
    options.audioTracks = {track};
    options.channelCount = 1;
    auto reader = AudioReader::open(path, options);
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().message.toStdString());
    if (!reader)
        return std::nullopt;
    std::optional<SoundSpan> span;
    const double rate = options.sampleRate;
    while (auto buffer = reader.value()->nextBuffer()) {
        for (std::int64_t i = 0; i < buffer->frameCount; ++i) {
            if (std::abs(buffer->samples[size_t(i)]) <= threshold)
                continue;
            const double t = buffer->time + double(i) / rate;
            if (!span)
                span = SoundSpan{t, t};
            span->end = t + 1.0 / rate;
        }
    }
    return span;
}

std::vector<SoundSpan> quietStretches(const QString& path, int track, double longerThan, float threshold)
{
    AudioReaderOptions options;
    options.audioTracks = {track};
    options.channelCount = 1;
    auto reader = AudioReader::open(path, options);
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().message.toStdString());
    if (!reader)
        return {};
    std::vector<SoundSpan> holes;
    std::optional<double> lastLoud;
    const double rate = options.sampleRate;
    while (auto buffer = reader.value()->nextBuffer()) {
        for (std::int64_t i = 0; i < buffer->frameCount; ++i) {
            if (std::abs(buffer->samples[size_t(i)]) <= threshold)
                continue;
            const double t = buffer->time + double(i) / rate;
            if (lastLoud && t - *lastLoud > longerThan)
                holes.push_back(SoundSpan{*lastLoud, t});
            lastLoud = t + 1.0 / rate;
        }
    }
    return holes;
}

double recordedToneFrequency(const QString& path, int track, double from, double to)
{
    AudioReaderOptions options;
    options.audioTracks = {track};
    options.channelCount = 1;
    options.startTime = from;
    options.duration = to - from;
    auto reader = AudioReader::open(path, options);
    if (!reader)
        return 0;
    std::vector<float> mono;
    while (auto buffer = reader.value()->nextBuffer())
        mono.insert(mono.end(), buffer->samples.begin(), buffer->samples.end());
    return toneFrequency(mono, options.sampleRate);
}

std::int64_t emptyTicks(const QString& path, int rate)
{
    return emptyTicks(path, rate, {});
}

std::int64_t emptyTicks(const QString& path, int rate, const std::vector<std::pair<double, double>>& lowerRateSpans)
{
    auto reader = VideoFrameReader::open(path);
    EXPECT_TRUE(reader);
    if (!reader)
        return -1;
    const auto tickOf = [&](double time) { return std::int64_t(std::floor(time * rate + 0.25)); };
    // Stored times are whole units of the movie's time scale: a hair either side is the same picture.
    constexpr double sameTime = 1e-4;
    std::optional<std::int64_t> last;
    std::optional<double> lastTime;
    std::int64_t empty = 0;
    std::int64_t frames = 0;
    while (auto frame = reader.value()->nextFrame()) {
        const std::int64_t tick = tickOf(frame->time);
        if (last) {
            const auto span = std::find_if(lowerRateSpans.begin(), lowerRateSpans.end(), [&](const auto& s) {
                return *lastTime >= s.first - sameTime && *lastTime <= s.second + sameTime;
            });
            if (span == lowerRateSpans.end()) {
                empty += std::max<std::int64_t>(0, tick - *last - 1);
            } else {
                const std::int64_t first = tickOf(span->first);
                empty += std::max<std::int64_t>(0, (tick - first) / 2 - (*last - first) / 2 - 1);
            }
        }
        last = tick;
        lastTime = frame->time;
        ++frames;
    }
    std::printf("frames kept: %lld, ticks without a picture: %lld (%zu stretches at half the rate)\n", (long long)frames,
                (long long)empty, lowerRateSpans.size());
    return empty;
}

} // namespace kelvara::test

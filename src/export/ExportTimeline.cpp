#include "export/ExportTimeline.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

TimeMap exportTimeMap(double sourceDuration, const ExportConfig& config)
{
    std::vector<CutPair> cuts;
    cuts.reserve(config.cutRegions.size());
    for (const CutRegion& cut : config.cutRegions)
        cuts.emplace_back(cut.start, cut.end);
    std::vector<SpeedRange> speeds;
    speeds.reserve(config.speedSegments.size());
    for (const SpeedSegment& segment : config.speedSegments)
        speeds.push_back({segment.startTime, segment.endTime, segment.speed});
    return TimeMap(sourceDuration, cuts, speeds);
}

} // namespace

ExportTimeline::ExportTimeline(double sourceDuration, const ExportConfig& config)
    : m_map(exportTimeMap(sourceDuration, config)),
      m_speed(exportSpeed(config.speed)),
      m_fps(std::max(1, config.frameRate))
{
    const double frames = m_map.editedDuration() * m_fps / m_speed;
    // A frame whose time falls a rounding error short of the end is not a frame of its own.
    m_frameCount = frames > 0 ? static_cast<std::int64_t>(std::ceil(frames - 1e-9)) : 0;
}

FrameCuts ExportTimeline::cuts() const
{
    std::vector<FrameCuts::Range> ranges;
    for (const TimeRateSpan& span : m_map.timeRateSpans())
        if (span.rate == 0)
            ranges.emplace_back(span.start, span.end);
    return FrameCuts(std::move(ranges));
}

double ExportTimeline::exportSpeed(double speed)
{
    return speed == 1 || !std::isfinite(speed) ? 1.0 : TimeMap::playableSpeed(speed);
}

double ExportTimeline::outputDuration() const
{
    return m_map.editedDuration() / m_speed;
}

ExportFrameClock ExportTimeline::clock(std::int64_t frameIndex) const
{
    ExportFrameClock c;
    c.frameIndex = static_cast<int>(frameIndex);
    c.outputTime = static_cast<double>(frameIndex) / m_fps;
    c.te = c.outputTime * m_speed;
    c.t = m_map.sourceTimeFromEdited(c.te);
    return c;
}

double ExportTimeline::sourceSpan(std::int64_t frameIndex) const
{
    const double t = clock(frameIndex).t;
    const double next = clock(frameIndex + 1).t;
    return std::max(0.0, std::min(next, m_map.nextCutStart(t)) - t);
}

std::vector<AudioStretch> ExportTimeline::audioStretches(int sampleRate) const
{
    struct Piece {
        double start, end, rate;
    };
    std::vector<Piece> pieces;
    double at = 0;
    for (const TimeRateSpan& span : m_map.timeRateSpans()) {
        if (span.start > at)
            pieces.push_back({at, span.start, 1.0});
        pieces.push_back({span.start, span.end, span.rate});
        at = std::max(at, span.end);
    }
    if (at < m_map.duration())
        pieces.push_back({at, m_map.duration(), 1.0});

    const auto sample = [sampleRate](double seconds) { return static_cast<std::int64_t>(std::llround(seconds * sampleRate)); };
    std::vector<AudioStretch> stretches;
    for (const Piece& piece : pieces) {
        if (!(piece.rate > 0))
            continue;
        AudioStretch s;
        s.sourceStart = sample(piece.start);
        s.sourceEnd = sample(piece.end);
        s.outputStart = sample(outputTimeFromEdited(m_map.editedTimeFromSource(piece.start)));
        s.outputEnd = sample(outputTimeFromEdited(m_map.editedTimeFromSource(piece.end)));
        s.tempo = piece.rate * m_speed;
        if (s.sourceEnd > s.sourceStart && s.outputEnd > s.outputStart)
            stretches.push_back(s);
    }
    return stretches;
}

std::int64_t ExportTimeline::outputSampleCount(int sampleRate) const
{
    return static_cast<std::int64_t>(std::llround(outputDuration() * sampleRate));
}

} // namespace kelvara

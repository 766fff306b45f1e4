#include "export/PersonMaskStep.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara {

namespace {

float smoothStep(float from, float to, float value)
{
    const float t = std::clamp((value - from) / (to - from), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The frame's brightness on a w × h grid, each cell the mean of the pixels it covers.
std::vector<float> gridBrightness(const QImage& frame, int w, int h)
{
    if (frame.isNull())
        return std::vector<float>(std::size_t(w) * std::size_t(h), 0.0f);
    const QImage small = frame.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    std::vector<float> out(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(small.constScanLine(y));
        for (int x = 0; x < w; ++x)
            out[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                (0.299f * float(qRed(row[x])) + 0.587f * float(qGreen(row[x])) + 0.114f * float(qBlue(row[x]))) / 255.0f;
    }
    return out;
}

// How far the picture moved between two frames, in cells: now(x, y) shows what before(x − dx,
// y − dy) showed. Every shift is tried on a sparse set of cells, then the best one's neighbours on
// all of them; a shift is charged a little for its length, so a still or flat picture stays put.
std::pair<int, int> panBetween(const std::vector<float>& now, const std::vector<float>& before, int w, int h)
{
    const auto cost = [&](int dx, int dy, int step) {
        double sum = 0;
        std::int64_t n = 0;
        for (int y = std::max(0, dy); y < std::min(h, h + dy); y += step)
            for (int x = std::max(0, dx); x < std::min(w, w + dx); x += step, ++n)
                sum += std::abs(now[std::size_t(y) * std::size_t(w) + std::size_t(x)]
                                - before[std::size_t(y - dy) * std::size_t(w) + std::size_t(x - dx)]);
        return n > 0 ? sum / double(n) + 1e-4 * (std::abs(dx) + std::abs(dy)) : std::numeric_limits<double>::infinity();
    };
    const int reach = std::min({steadying::longestPan, w / 4, h / 4});
    std::pair<int, int> best{0, 0};
    double lowest = cost(0, 0, 4);
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (const double c = cost(dx, dy, 4); c < lowest) {
                lowest = c;
                best = {dx, dy};
            }
    const auto [cx, cy] = best;
    lowest = cost(cx, cy, 1);
    for (int dy = cy - 1; dy <= cy + 1; ++dy)
        for (int dx = cx - 1; dx <= cx + 1; ++dx)
            if (std::abs(dx) <= reach && std::abs(dy) <= reach)
                if (const double c = cost(dx, dy, 1); c < lowest) {
                    lowest = c;
                    best = {dx, dy};
                }
    return best;
}

} // namespace

SteadyMask steadyMask(PersonMask raw, const QImage& frame, const SteadyMask* previous)
{
    using namespace steadying;
    SteadyMask out;
    const int w = raw.width;
    const int h = raw.height;
    const std::size_t cells = raw.values.size();
    if (raw.isNull() || cells != std::size_t(w) * std::size_t(h)) {
        out.mask = std::make_shared<PersonMask>(std::move(raw));
        return out;
    }
    out.brightness = gridBrightness(frame, w, h);
    out.blended = raw.values;
    const bool continues = previous && previous->mask && previous->mask->width == w && previous->mask->height == h
                           && previous->mask->values.size() == cells && previous->blended.size() == cells
                           && previous->brightness.size() == cells;
    auto mask = std::make_shared<PersonMask>(std::move(raw));
    if (continues) {
        const auto [dx, dy] = panBetween(out.brightness, previous->brightness, w, h);
        // The cell of the frame before that shows the same place.
        const auto before = [w, h, dx = dx, dy = dy](int x, int y) {
            return std::size_t(std::clamp(y - dy, 0, h - 1)) * std::size_t(w) + std::size_t(std::clamp(x - dx, 0, w - 1));
        };
        std::vector<float> change(cells);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
                change[i] = std::abs(out.brightness[i] - previous->brightness[before(x, y)]);
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // How much the picture changed around the cell, the pan taken out.
                float sum = 0;
                int n = 0;
                for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
                    for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx, ++n)
                        sum += change[std::size_t(yy) * std::size_t(w) + std::size_t(xx)];
                const float moving = smoothStep(movingFrom, movingFully, sum / float(n));
                const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
                const std::size_t j = before(x, y);
                const float r = out.blended[i];
                const float sure = smoothStep(0.2f, 0.45f, std::abs(r - 0.5f));
                const float weight = std::max(stillUnsure + (stillSure - stillUnsure) * sure, moving);
                const float blended = weight * r + (1 - weight) * previous->blended[j];
                const float band = hysteresis * (1 - moving);
                const float held = std::clamp(previous->mask->values[j], blended - band, blended + band);
                out.blended[i] = blended;
                // Certainly not a person: exactly 0, never a subnormal.
                mask->values[i] = held < 1e-12f ? 0.0f : std::min(held, 1.0f);
            }
    }
    out.mask = std::move(mask);
    return out;
}

PersonMaskTrack::Ahead::Ahead()
{
    worker.setMaxThreadCount(1);
    worker.setExpiryTimeout(-1);
}

PersonMaskTrack::Ahead::~Ahead()
{
    worker.waitForDone();
}

PersonMaskTrack& PersonMaskTrack::operator=(PersonMaskTrack&& other) noexcept
{
    if (this != &other) {
        waitForAhead();
        m_segmenter = std::move(other.m_segmenter);
        m_model = other.m_model;
        m_unavailable = other.m_unavailable;
        m_frameKey = other.m_frameKey;
        m_time = other.m_time;
        m_steady = std::move(other.m_steady);
        m_matte = std::move(other.m_matte);
        m_ahead = std::move(other.m_ahead);
    }
    return *this;
}

PersonMaskTrack::~PersonMaskTrack()
{
    waitForAhead();
}

void PersonMaskTrack::waitForAhead()
{
    if (m_ahead && m_ahead->result.valid())
        m_ahead->result.wait();
}

bool PersonMaskTrack::ensureSegmenter(SegmentationModel model)
{
    if (!m_segmenter || model != m_model) {
        waitForAhead();
        m_ahead.reset();
        m_segmenter.reset();
        m_steady.reset();
        m_model = model;
        auto network = personSegmentationNetwork(model);
        m_unavailable = !network;
        if (network)
            m_segmenter.emplace(*network);
    }
    return !m_unavailable;
}

PersonMaskTrack::Made PersonMaskTrack::finish(PersonMask raw, const std::shared_ptr<const SteadyMask>& previous,
                                              const QImage& frame)
{
    auto steady = std::make_shared<SteadyMask>(steadyMask(std::move(raw), frame, previous.get()));
    auto matte = std::make_shared<PersonMatte>(personMatte(frame, *steady->mask));
    return Made{std::move(steady), std::move(matte)};
}

void PersonMaskTrack::prepare(const QImage& upcoming)
{
    if (upcoming.isNull() || upcoming.cacheKey() == m_frameKey)
        return;
    if (m_ahead && m_ahead->frameKey == upcoming.cacheKey())
        return;
    if (!ensureSegmenter(segmentationModelFor(upcoming.size())))
        return;
    if (!m_ahead)
        m_ahead = std::make_unique<Ahead>();
    Ahead& ahead = *m_ahead;
    waitForAhead(); // a frame started ahead but never shown
    if (!ahead.segmenter) {
        auto network = personSegmentationNetwork(m_model); // loaded already: the same network
        if (!network)
            return;
        ahead.segmenter.emplace(*network);
    }
    ahead.frameKey = upcoming.cacheKey();
    ahead.previous = m_steady;
    PersonSegmenter* segmenter = &*ahead.segmenter;
    auto task = std::make_shared<std::packaged_task<std::pair<PersonMask, Made>()>>([segmenter, upcoming, previous = m_steady] {
        PersonMask raw = segmenter->segment(upcoming);
        Made made = finish(raw, previous, upcoming);
        return std::pair{std::move(raw), std::move(made)};
    });
    ahead.result = task->get_future();
    ahead.worker.start([task] { (*task)(); });
}

std::shared_ptr<const PersonMask> PersonMaskTrack::maskFor(const QImage& frame, double t)
{
    if (frame.isNull())
        return nullptr;
    if (m_steady && frame.cacheKey() == m_frameKey)
        return m_steady->mask;
    if (!ensureSegmenter(segmentationModelFor(frame.size())))
        return nullptr;
    const double dt = t - m_time;
    const bool continues = m_steady && dt > 0 && dt <= kContinuity;
    Made made;
    if (m_ahead && m_ahead->result.valid() && m_ahead->frameKey == frame.cacheKey()) {
        auto [raw, ahead] = m_ahead->result.get();
        // Made ahead on the mask that was current then; anything else (a seek, a cut) starts afresh.
        if (continues ? m_ahead->previous == m_steady : !m_ahead->previous)
            made = std::move(ahead);
        else
            made = finish(std::move(raw), continues ? m_steady : nullptr, frame);
    } else {
        made = finish(m_segmenter->segment(frame), continues ? m_steady : nullptr, frame);
    }
    m_steady = std::move(made.steady);
    m_matte = std::move(made.matte);
    m_frameKey = frame.cacheKey();
    m_time = t;
    return m_steady->mask;
}

void attachPersonMask(BubbleLayer& layer, bool backgroundRemoval, PersonMaskTrack& track, double t,
                      const QImage& upcoming)
{
    if (!backgroundRemoval || layer.image.isNull())
        return;
    layer.personMask = track.maskFor(layer.image, t);
    if (!layer.personMask)
        return;
    layer.personMatte = track.matte();
    track.prepare(upcoming);
}

} // namespace kelvara

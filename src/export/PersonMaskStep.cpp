#include "export/PersonMaskStep.h"

#include "render/PersonCutout.h"

#include <atomic>

namespace kelvara {

namespace {

// Masks are named across every track and builder, so a picture kept by a shared cache is never
// taken for another mask's.
std::uint64_t nextSerial()
{
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

} // namespace

PersonMaskTrack& PersonMaskTrack::operator=(PersonMaskTrack&& other) noexcept
{
    if (this != &other) {
        waitForAhead();
        m_segmenter = std::move(other.m_segmenter);
        m_model = other.m_model;
        m_unavailable = other.m_unavailable;
        m_frameKey = other.m_frameKey;
        m_time = other.m_time;
        m_mask = std::move(other.m_mask);
        m_cutout = std::move(other.m_cutout);
        m_serial = other.m_serial;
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
        m_mask.reset();
        m_model = model;
        auto network = personSegmentationNetwork(model);
        m_unavailable = !network;
        if (network)
            m_segmenter.emplace(*network);
    }
    return !m_unavailable;
}

PersonMaskTrack::Made PersonMaskTrack::finish(PersonMask raw, const std::shared_ptr<const PersonMask>& previous,
                                              const QImage& frame)
{
    auto mask = std::make_shared<PersonMask>(std::move(raw));
    if (previous && previous->values.size() == mask->values.size())
        for (std::size_t i = 0; i < mask->values.size(); ++i)
            mask->values[i] = kNewWeight * mask->values[i] + (1 - kNewWeight) * previous->values[i];
    QImage cutout = cutOutPerson(frame, *mask);
    return Made{std::move(mask), std::move(cutout)};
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
    ahead.previous = m_mask;
    PersonSegmenter* segmenter = &*ahead.segmenter;
    ahead.result = std::async(std::launch::async, [segmenter, upcoming, previous = m_mask] {
        PersonMask raw = segmenter->segment(upcoming);
        Made made = finish(raw, previous, upcoming);
        return std::pair{std::move(raw), std::move(made)};
    });
}

std::shared_ptr<const PersonMask> PersonMaskTrack::maskFor(const QImage& frame, double t)
{
    if (frame.isNull())
        return nullptr;
    if (m_mask && frame.cacheKey() == m_frameKey)
        return m_mask;
    if (!ensureSegmenter(segmentationModelFor(frame.size())))
        return nullptr;
    const double dt = t - m_time;
    const bool continues = m_mask && dt > 0 && dt <= kContinuity;
    Made made;
    if (m_ahead && m_ahead->result.valid() && m_ahead->frameKey == frame.cacheKey()) {
        auto [raw, ahead] = m_ahead->result.get();
        // Made ahead on the mask that was current then; anything else (a seek, a cut) starts afresh.
        if (continues ? m_ahead->previous == m_mask : !m_ahead->previous)
            made = std::move(ahead);
        else
            made = finish(std::move(raw), continues ? m_mask : nullptr, frame);
    } else {
        made = finish(m_segmenter->segment(frame), continues ? m_mask : nullptr, frame);
    }
    m_mask = std::move(made.mask);
    m_cutout = std::move(made.cutout);
    m_frameKey = frame.cacheKey();
    m_time = t;
    m_serial = nextSerial();
    return m_mask;
}

void attachPersonMask(BubbleLayer& layer, bool backgroundRemoval, PersonMaskTrack& track, double t,
                      const QImage& upcoming)
{
    if (!backgroundRemoval || layer.image.isNull())
        return;
    layer.personMask = track.maskFor(layer.image, t);
    if (!layer.personMask)
        return;
    layer.personMaskSerial = track.serial();
    layer.personCutout = track.cutout();
    track.prepare(upcoming);
}

} // namespace kelvara

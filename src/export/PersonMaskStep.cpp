#include "export/PersonMaskStep.h"

namespace kelvara {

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
        m_mask = std::move(other.m_mask);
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
    auto matte = std::make_shared<PersonMatte>(personMatte(frame, *mask));
    return Made{std::move(mask), std::move(matte)};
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
    auto task = std::make_shared<std::packaged_task<std::pair<PersonMask, Made>()>>([segmenter, upcoming, previous = m_mask] {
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
    m_matte = std::move(made.matte);
    m_frameKey = frame.cacheKey();
    m_time = t;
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
    layer.personMatte = track.matte();
    track.prepare(upcoming);
}

} // namespace kelvara

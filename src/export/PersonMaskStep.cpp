#include "export/PersonMaskStep.h"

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

std::shared_ptr<const PersonMask> PersonMaskTrack::maskFor(const QImage& frame, double t)
{
    if (frame.isNull())
        return nullptr;
    if (m_mask && frame.cacheKey() == m_frameKey)
        return m_mask;
    const SegmentationModel model = segmentationModelFor(frame.size());
    if (!m_segmenter || model != m_model) {
        m_segmenter.reset();
        m_mask.reset();
        m_model = model;
        auto network = personSegmentationNetwork(model);
        m_unavailable = !network;
        if (network)
            m_segmenter.emplace(*network);
    }
    if (m_unavailable)
        return nullptr;
    auto mask = std::make_shared<PersonMask>(m_segmenter->segment(frame));
    const double dt = t - m_time;
    if (m_mask && m_mask->values.size() == mask->values.size() && dt > 0 && dt <= kContinuity)
        for (std::size_t i = 0; i < mask->values.size(); ++i)
            mask->values[i] = kNewWeight * mask->values[i] + (1 - kNewWeight) * m_mask->values[i];
    m_mask = std::move(mask);
    m_frameKey = frame.cacheKey();
    m_time = t;
    m_serial = nextSerial();
    return m_mask;
}

void attachPersonMask(BubbleLayer& layer, bool backgroundRemoval, PersonMaskTrack& track, double t)
{
    if (!backgroundRemoval || layer.image.isNull())
        return;
    layer.personMask = track.maskFor(layer.image, t);
    layer.personMaskSerial = layer.personMask ? track.serial() : 0;
}

} // namespace kelvara

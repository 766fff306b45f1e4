#include "model/TimelineItemType.h"

namespace kelvara {

QColor trackColor(TimelineItemType type)
{
    auto rgb = [](float r, float g, float b) { return QColor::fromRgbF(r, g, b, 1.0f); };
    switch (type) {
    case TimelineItemType::textOverlay:
        return rgb(0.3f, 0.6f, 0.9f);
    case TimelineItemType::imageOverlay:
        return rgb(0.9f, 0.55f, 0.3f);
    case TimelineItemType::videoOverlay:
        return rgb(0.6f, 0.4f, 0.8f);
    case TimelineItemType::audioClip:
        return rgb(0.3f, 0.7f, 0.45f);
    case TimelineItemType::blurRegion:
        return rgb(0.8f, 0.35f, 0.35f);
    case TimelineItemType::focusRegion:
        return rgb(0.95f, 0.78f, 0.3f);
    case TimelineItemType::annotation:
        return rgb(0.9f, 0.7f, 0.2f);
    case TimelineItemType::transition:
        return rgb(0.5f, 0.5f, 0.7f);
    }
    return rgb(0.5f, 0.5f, 0.5f);
}

} // namespace kelvara

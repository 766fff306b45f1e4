#include "model/TimelineItem.h"


namespace kelvara {

namespace {

constexpr double defaultAnimationLength = 0.3;
constexpr double defaultAnnotationEntrance = 0.2;

// p ≤ 0 (and NaN) gives 0, p > 1 gives 1.
double clampProgress(double p)
{
    if (!(p > 0))
        return 0;
    return p > 1 ? 1.0 : p;
}

struct AnimationLength {
    double seconds;
    bool fromPayload;
};

} // namespace

TimelineItem::TimelineItem() : m_id(newUuid()) {}

TimelineItem::TimelineItem(QUuid id, TimelineItemType kind, double start, double length, int lane)
    : type(kind), startTime(start), duration(length), trackIndex(lane), m_id(id)
{
}

double TimelineItem::entranceProgress(double t) const
{
    AnimationLength d{defaultAnimationLength, false};
    switch (type()) {
    case TimelineItemType::textOverlay:
        if (textOverlay())
            d = {textOverlay()->animationDuration, true};
        break;
    case TimelineItemType::imageOverlay:
        if (imageOverlay())
            d = {imageOverlay()->animationDuration, true};
        break;
    case TimelineItemType::annotation:
        d = annotation() ? AnimationLength{annotation()->animationDuration, true}
                         : AnimationLength{defaultAnnotationEntrance, false};
        break;
    default:
        break;
    }
    if (d.fromPayload && !(d.seconds > 0))
        return 1;
    return clampProgress((t - startTime()) / d.seconds);
}

double TimelineItem::exitProgress(double t) const
{
    AnimationLength d{defaultAnimationLength, false};
    switch (type()) {
    case TimelineItemType::textOverlay:
        if (textOverlay())
            d = {textOverlay()->animationDuration, true};
        break;
    case TimelineItemType::imageOverlay:
        if (imageOverlay())
            d = {imageOverlay()->animationDuration, true};
        break;
    default:
        break;
    }
    if (d.fromPayload && !(d.seconds > 0))
        return 1;
    return clampProgress((startTime() + duration() - t) / d.seconds);
}

QString TimelineItem::displayName() const
{
    if (!label().isEmpty())
        return label();
    switch (type()) {
    case TimelineItemType::textOverlay:
        return textOverlay() ? textOverlay()->text : QStringLiteral("Text");
    case TimelineItemType::imageOverlay:
        return imageOverlay() ? imageOverlay()->url.fileName() : QStringLiteral("Image");
    case TimelineItemType::videoOverlay:
        return videoOverlay() ? videoOverlay()->url.fileName() : QStringLiteral("Video");
    case TimelineItemType::audioClip:
        return audioClip() ? audioClip()->name : QStringLiteral("Audio");
    case TimelineItemType::blurRegion:
        return QStringLiteral("Blur Region");
    case TimelineItemType::focusRegion:
        return QStringLiteral("Focus Region");
    case TimelineItemType::annotation:
        return annotation() ? toRawString(annotation()->shape) : QStringLiteral("Annotation");
    case TimelineItemType::transition:
        return transition() ? toRawString(transition()->type) : QStringLiteral("Transition");
    }
    return {};
}

} // namespace kelvara

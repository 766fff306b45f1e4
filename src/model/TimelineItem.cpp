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

// Text and images animate both ways for their payload's duration; annotations only animate in.
AnimationLength animationLength(const TimelineItem& item, bool entrance)
{
    switch (item.type()) {
    case TimelineItemType::textOverlay:
        if (item.textOverlay())
            return {item.textOverlay()->animationDuration, true};
        break;
    case TimelineItemType::imageOverlay:
        if (item.imageOverlay())
            return {item.imageOverlay()->animationDuration, true};
        break;
    case TimelineItemType::blurRegion:
        // A blur that does not animate in hides something: it is at full strength throughout.
        if (item.blurRegion() && !item.blurRegion()->animateIn)
            return {0, true};
        break;
    case TimelineItemType::annotation:
        if (entrance)
            return item.annotation() ? AnimationLength{item.annotation()->animationDuration, true}
                                     : AnimationLength{defaultAnnotationEntrance, false};
        break;
    default:
        break;
    }
    return {defaultAnimationLength, false};
}

// A payload length of zero (or less) means no animation: fully shown at once.
double progress(double elapsed, AnimationLength length)
{
    if (length.fromPayload && !(length.seconds > 0))
        return 1;
    return clampProgress(elapsed / length.seconds);
}

} // namespace

TimelineItem::TimelineItem() : m_id(newUuid()) {}

TimelineItem::TimelineItem(QUuid id, TimelineItemType kind, double start, double length, int lane)
    : type(kind), startTime(start), duration(length), trackIndex(lane), m_id(id)
{
}

TimelineItemContents TimelineItem::contents() const
{
    return {label(),     textOverlay(), imageOverlay(), videoOverlay(), audioClip(),
            blurRegion(), focusRegion(), annotation(),  transition()};
}

double TimelineItem::entranceProgress(double t) const
{
    return progress(t - startTime(), animationLength(*this, true));
}

double TimelineItem::exitProgress(double t) const
{
    return progress(startTime() + duration() - t, animationLength(*this, false));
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

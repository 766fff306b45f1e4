#include "project/TimelineItemConversion.h"

#include "editor/EditorState.h"
#include "model/TimelineItemWrite.h"
#include "project/MediaPaths.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara {

namespace {

template <StringRawEnum E>
QString raw(E value)
{
    return toRawString(value);
}

template <StringRawEnum E>
E parsed(const QString& text, E fallback)
{
    return fromRaw<E>(text).value_or(fallback);
}

QUrl urlOf(const QString& path)
{
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

int clampedInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

TextOverlaySnap makeTextOverlaySnap(const TextOverlayData& t)
{
    TextOverlaySnap s;
    s.text = t.text;
    s.fontSize = t.fontSize;
    s.fontWeight = t.fontWeight;
    s.textColor = CodableColor::fromColor(t.textColor);
    if (t.backgroundColor)
        s.backgroundColor = CodableColor::fromColor(*t.backgroundColor);
    s.backgroundOpacity = t.backgroundOpacity;
    s.backgroundCornerRadius = t.backgroundCornerRadius;
    s.position = raw(t.position);
    s.customX = t.customX;
    s.customY = t.customY;
    s.alignment = t.alignment;
    s.animationIn = raw(t.animationIn);
    s.animationOut = raw(t.animationOut);
    s.animationDuration = t.animationDuration;
    s.shadowEnabled = t.shadowEnabled;
    s.outlineEnabled = t.outlineEnabled;
    s.outlineColor = CodableColor::fromColor(t.outlineColor);
    s.outlineWidth = t.outlineWidth;
    return s;
}

TimelineItemSnap makeTimelineItemSnap(const TimelineItem& item)
{
    TimelineItemSnap s;
    s.id = item.id();
    s.type = raw(item.type());
    s.startTime = item.startTime();
    s.duration = item.duration();
    s.trackIndex = item.trackIndex();
    s.isLocked = item.isLocked();
    s.isVisible = item.isVisible();
    s.label = item.label();
    if (const auto& t = item.textOverlay())
        s.text = makeTextOverlaySnap(*t);
    if (const auto& i = item.imageOverlay()) {
        s.image = ImageOverlaySnap{storedPathOf(i->url), raw(i->position), i->customX, i->customY, i->size, i->opacity,
                                   i->cornerRadius, i->shadowEnabled, raw(i->animationIn), raw(i->animationOut),
                                   i->animationDuration};
    }
    if (const auto& v = item.videoOverlay()) {
        s.video = VideoOverlaySnap{storedPathOf(v->url), raw(v->position), v->customX, v->customY, v->size, v->opacity,
                                   v->cornerRadius, v->shadowEnabled, v->volume, v->isMuted};
    }
    if (const auto& a = item.audioClip()) {
        s.audio = AudioClipSnap{storedPathOf(a->url), a->name, a->volume, a->isMuted, a->fadeInDuration,
                                a->fadeOutDuration, a->fileDuration, a->trimStart};
    }
    if (const auto& b = item.blurRegion()) {
        BlurRegionSnap blur;
        blur.x = b->x;
        blur.y = b->y;
        blur.width = b->width;
        blur.height = b->height;
        blur.blurRadius = b->blurRadius;
        blur.cornerRadius = b->cornerRadius;
        blur.style = raw(b->style);
        blur.animateIn = b->animateIn;
        blur.isContentSpace = b->isContentSpace;
        if (!b->keyframes.empty())
            blur.keyframes = b->keyframes;
        blur.extraPadding = b->extraPadding;
        s.blur = std::move(blur);
    }
    if (const auto& f = item.focusRegion()) {
        s.focus = FocusRegionSnap{f->x, f->y, f->width, f->height, f->dimAmount, f->featherRadius, f->cornerRadius,
                                  f->animateIn};
    }
    if (const auto& a = item.annotation()) {
        s.annotation = AnnotationSnap{raw(a->shape), CodableColor::fromColor(a->color), a->lineWidth, a->fillOpacity,
                                      a->startX, a->startY, a->endX, a->endY, a->cornerRadius, a->calloutText,
                                      raw(a->animationIn), a->animationDuration};
    }
    if (const auto& t = item.transition())
        s.transition = TransitionSnap{raw(t->type), t->duration, t->atCutIndex};
    return s;
}

std::shared_ptr<TimelineItem> makeTimelineItem(const TimelineItemSnap& s)
{
    const TimelineItemType kind = parsed(s.type, TimelineItemType::textOverlay);
    const int lane = static_cast<int>(std::clamp<std::int64_t>(s.trackIndex, 0, kMaximumOverlayLanes - 1));
    auto item = std::make_shared<TimelineItem>(s.id, kind, s.startTime, s.duration, lane);
    TimelineItemWrite::set(item->isLocked, s.isLocked);
    TimelineItemWrite::set(item->isVisible, s.isVisible);
    TimelineItemWrite::set(item->label, s.label);

    if (s.text) {
        const TextOverlaySnap& t = *s.text;
        TextOverlayData d;
        d.text = t.text;
        d.fontSize = t.fontSize;
        d.fontWeight = t.fontWeight;
        d.textColor = t.textColor.color();
        if (t.backgroundColor)
            d.backgroundColor = t.backgroundColor->color();
        d.backgroundOpacity = t.backgroundOpacity;
        d.backgroundCornerRadius = t.backgroundCornerRadius;
        d.position = parsed(t.position, OverlayPosition::bottomCenter);
        d.customX = t.customX;
        d.customY = t.customY;
        d.alignment = clampedInt(t.alignment);
        d.animationIn = parsed(t.animationIn, OverlayAnimation::fadeIn);
        d.animationOut = parsed(t.animationOut, OverlayAnimation::fadeIn);
        d.animationDuration = t.animationDuration;
        d.shadowEnabled = t.shadowEnabled;
        d.outlineEnabled = t.outlineEnabled;
        d.outlineColor = t.outlineColor.color();
        d.outlineWidth = t.outlineWidth;
        TimelineItemWrite::set(item->textOverlay, std::move(d));
    }
    if (s.image) {
        const ImageOverlaySnap& i = *s.image;
        ImageOverlayData d;
        d.url = urlOf(i.urlPath);
        d.position = parsed(i.position, OverlayPosition::center);
        d.customX = i.customX;
        d.customY = i.customY;
        d.size = i.size;
        d.opacity = i.opacity;
        d.cornerRadius = i.cornerRadius;
        d.shadowEnabled = i.shadowEnabled;
        d.animationIn = parsed(i.animationIn, OverlayAnimation::fadeIn);
        d.animationOut = parsed(i.animationOut, OverlayAnimation::fadeIn);
        d.animationDuration = i.animationDuration;
        d.aspectRatio = 1;
        TimelineItemWrite::set(item->imageOverlay, std::move(d));
    }
    if (s.video) {
        const VideoOverlaySnap& v = *s.video;
        VideoOverlayData d;
        d.url = urlOf(v.urlPath);
        d.position = parsed(v.position, OverlayPosition::bottomRight);
        d.customX = v.customX;
        d.customY = v.customY;
        d.size = v.size;
        d.opacity = v.opacity;
        d.cornerRadius = v.cornerRadius;
        d.shadowEnabled = v.shadowEnabled;
        d.volume = v.volume;
        d.isMuted = v.isMuted;
        d.aspectRatio = 16.0 / 9.0;
        TimelineItemWrite::set(item->videoOverlay, std::move(d));
    }
    if (s.audio) {
        const AudioClipSnap& a = *s.audio;
        AudioClipData d;
        d.url = urlOf(a.urlPath);
        d.name = a.name;
        d.volume = a.volume;
        d.isMuted = a.isMuted;
        d.fadeInDuration = std::max(0.0, a.fadeInDuration);
        d.fadeOutDuration = std::max(0.0, a.fadeOutDuration);
        d.fileDuration = std::max(0.0, a.fileDuration);
        d.trimStart = std::max(0.0, a.trimStart.value_or(0));
        TimelineItemWrite::set(item->audioClip, std::move(d));
    }
    if (s.blur) {
        const BlurRegionSnap& b = *s.blur;
        BlurRegionData d;
        d.x = b.x;
        d.y = b.y;
        d.width = b.width;
        d.height = b.height;
        d.blurRadius = b.blurRadius;
        d.cornerRadius = b.cornerRadius;
        d.style = parsed(b.style, BlurRegionData::BlurStyle::gaussian);
        d.animateIn = b.animateIn;
        d.isContentSpace = b.isContentSpace.value_or(false);
        d.keyframes = b.keyframes.value_or(std::vector<BlurKeyframe>{});
        d.extraPadding = b.extraPadding.value_or(0);
        TimelineItemWrite::set(item->blurRegion, std::move(d));
    }
    if (s.focus) {
        const FocusRegionSnap& f = *s.focus;
        TimelineItemWrite::set(item->focusRegion, FocusRegionData{f.x, f.y, f.width, f.height, f.dimAmount,
                                                                  f.featherRadius, f.cornerRadius, f.animateIn});
    }
    if (s.annotation) {
        const AnnotationSnap& a = *s.annotation;
        AnnotationData d;
        d.shape = parsed(a.shape, AnnotationShape::arrow);
        d.color = a.color.color();
        d.lineWidth = a.lineWidth;
        d.fillOpacity = a.fillOpacity;
        d.startX = a.startX;
        d.startY = a.startY;
        d.endX = a.endX;
        d.endY = a.endY;
        d.cornerRadius = a.cornerRadius;
        d.calloutText = a.calloutText;
        d.animationIn = parsed(a.animationIn, OverlayAnimation::fadeIn);
        d.animationDuration = a.animationDuration;
        TimelineItemWrite::set(item->annotation, std::move(d));
    }
    if (s.transition) {
        const TransitionSnap& t = *s.transition;
        TimelineItemWrite::set(item->transition, TransitionData{parsed(t.type, TransitionType::dissolve), t.duration, clampedInt(t.atCutIndex)});
    }
    return item;
}

} // namespace kelvara

#include "project/TimelineItemSnap.h"

#include "core/JsonFields.h"

namespace kelvara {

namespace {

using fields::field;

constexpr auto textOverlayFields = std::tuple(field("text", &TextOverlaySnap::text),
    field("fontSize", &TextOverlaySnap::fontSize),
    field("fontWeight", &TextOverlaySnap::fontWeight),
    field("textColor", &TextOverlaySnap::textColor),
    field("backgroundColor", &TextOverlaySnap::backgroundColor),
    field("backgroundOpacity", &TextOverlaySnap::backgroundOpacity),
    field("backgroundCornerRadius", &TextOverlaySnap::backgroundCornerRadius),
    field("position", &TextOverlaySnap::position),
    field("customX", &TextOverlaySnap::customX),
    field("customY", &TextOverlaySnap::customY),
    field("alignment", &TextOverlaySnap::alignment),
    field("animationIn", &TextOverlaySnap::animationIn),
    field("animationOut", &TextOverlaySnap::animationOut),
    field("animationDuration", &TextOverlaySnap::animationDuration),
    field("shadowEnabled", &TextOverlaySnap::shadowEnabled),
    field("outlineEnabled", &TextOverlaySnap::outlineEnabled),
    field("outlineColor", &TextOverlaySnap::outlineColor),
    field("outlineWidth", &TextOverlaySnap::outlineWidth));

constexpr auto imageOverlayFields = std::tuple(field("urlPath", &ImageOverlaySnap::urlPath),
    field("position", &ImageOverlaySnap::position),
    field("customX", &ImageOverlaySnap::customX),
    field("customY", &ImageOverlaySnap::customY),
    field("size", &ImageOverlaySnap::size),
    field("opacity", &ImageOverlaySnap::opacity),
    field("cornerRadius", &ImageOverlaySnap::cornerRadius),
    field("shadowEnabled", &ImageOverlaySnap::shadowEnabled),
    field("animationIn", &ImageOverlaySnap::animationIn),
    field("animationOut", &ImageOverlaySnap::animationOut),
    field("animationDuration", &ImageOverlaySnap::animationDuration));

constexpr auto videoOverlayFields = std::tuple(field("urlPath", &VideoOverlaySnap::urlPath),
    field("position", &VideoOverlaySnap::position),
    field("customX", &VideoOverlaySnap::customX),
    field("customY", &VideoOverlaySnap::customY),
    field("size", &VideoOverlaySnap::size),
    field("opacity", &VideoOverlaySnap::opacity),
    field("cornerRadius", &VideoOverlaySnap::cornerRadius),
    field("shadowEnabled", &VideoOverlaySnap::shadowEnabled),
    field("volume", &VideoOverlaySnap::volume),
    field("isMuted", &VideoOverlaySnap::isMuted));

constexpr auto audioClipFields = std::tuple(field("urlPath", &AudioClipSnap::urlPath),
    field("name", &AudioClipSnap::name),
    field("volume", &AudioClipSnap::volume),
    field("isMuted", &AudioClipSnap::isMuted),
    field("fadeInDuration", &AudioClipSnap::fadeInDuration),
    field("fadeOutDuration", &AudioClipSnap::fadeOutDuration),
    field("fileDuration", &AudioClipSnap::fileDuration),
    field("trimStart", &AudioClipSnap::trimStart));

constexpr auto blurRegionFields = std::tuple(field("x", &BlurRegionSnap::x),
    field("y", &BlurRegionSnap::y),
    field("width", &BlurRegionSnap::width),
    field("height", &BlurRegionSnap::height),
    field("blurRadius", &BlurRegionSnap::blurRadius),
    field("cornerRadius", &BlurRegionSnap::cornerRadius),
    field("style", &BlurRegionSnap::style),
    field("animateIn", &BlurRegionSnap::animateIn),
    field("isContentSpace", &BlurRegionSnap::isContentSpace),
    field("keyframes", &BlurRegionSnap::keyframes),
    field("extraPadding", &BlurRegionSnap::extraPadding));

constexpr auto focusRegionFields = std::tuple(field("x", &FocusRegionSnap::x),
    field("y", &FocusRegionSnap::y),
    field("width", &FocusRegionSnap::width),
    field("height", &FocusRegionSnap::height),
    field("dimAmount", &FocusRegionSnap::dimAmount),
    field("featherRadius", &FocusRegionSnap::featherRadius),
    field("cornerRadius", &FocusRegionSnap::cornerRadius),
    field("animateIn", &FocusRegionSnap::animateIn));

constexpr auto annotationFields = std::tuple(field("shape", &AnnotationSnap::shape),
    field("color", &AnnotationSnap::color),
    field("lineWidth", &AnnotationSnap::lineWidth),
    field("fillOpacity", &AnnotationSnap::fillOpacity),
    field("startX", &AnnotationSnap::startX),
    field("startY", &AnnotationSnap::startY),
    field("endX", &AnnotationSnap::endX),
    field("endY", &AnnotationSnap::endY),
    field("cornerRadius", &AnnotationSnap::cornerRadius),
    field("calloutText", &AnnotationSnap::calloutText),
    field("animationIn", &AnnotationSnap::animationIn),
    field("animationDuration", &AnnotationSnap::animationDuration));

constexpr auto transitionFields = std::tuple(field("type", &TransitionSnap::type),
    field("duration", &TransitionSnap::duration),
    field("atCutIndex", &TransitionSnap::atCutIndex));

constexpr auto timelineItemFields = std::tuple(field("id", &TimelineItemSnap::id),
    field("type", &TimelineItemSnap::type),
    field("startTime", &TimelineItemSnap::startTime),
    field("duration", &TimelineItemSnap::duration),
    field("trackIndex", &TimelineItemSnap::trackIndex),
    field("isLocked", &TimelineItemSnap::isLocked),
    field("isVisible", &TimelineItemSnap::isVisible),
    field("label", &TimelineItemSnap::label),
    field("text", &TimelineItemSnap::text),
    field("image", &TimelineItemSnap::image),
    field("video", &TimelineItemSnap::video),
    field("audio", &TimelineItemSnap::audio),
    field("blur", &TimelineItemSnap::blur),
    field("focus", &TimelineItemSnap::focus),
    field("annotation", &TimelineItemSnap::annotation),
    field("transition", &TimelineItemSnap::transition));

} // namespace

Result<Json> TextOverlaySnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("TextOverlaySnap"), textOverlayFields);
}

Result<TextOverlaySnap> TextOverlaySnap::fromJson(const Json& json)
{
    return fields::decode<TextOverlaySnap>(json, QStringLiteral("TextOverlaySnap"), textOverlayFields);
}

Result<Json> ImageOverlaySnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("ImageOverlaySnap"), imageOverlayFields);
}

Result<ImageOverlaySnap> ImageOverlaySnap::fromJson(const Json& json)
{
    return fields::decode<ImageOverlaySnap>(json, QStringLiteral("ImageOverlaySnap"), imageOverlayFields);
}

Result<Json> VideoOverlaySnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("VideoOverlaySnap"), videoOverlayFields);
}

Result<VideoOverlaySnap> VideoOverlaySnap::fromJson(const Json& json)
{
    return fields::decode<VideoOverlaySnap>(json, QStringLiteral("VideoOverlaySnap"), videoOverlayFields);
}

Result<Json> AudioClipSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("AudioClipSnap"), audioClipFields);
}

Result<AudioClipSnap> AudioClipSnap::fromJson(const Json& json)
{
    return fields::decode<AudioClipSnap>(json, QStringLiteral("AudioClipSnap"), audioClipFields);
}

Result<Json> BlurRegionSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("BlurRegionSnap"), blurRegionFields);
}

Result<BlurRegionSnap> BlurRegionSnap::fromJson(const Json& json)
{
    return fields::decode<BlurRegionSnap>(json, QStringLiteral("BlurRegionSnap"), blurRegionFields);
}

Result<Json> FocusRegionSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("FocusRegionSnap"), focusRegionFields);
}

Result<FocusRegionSnap> FocusRegionSnap::fromJson(const Json& json)
{
    return fields::decode<FocusRegionSnap>(json, QStringLiteral("FocusRegionSnap"), focusRegionFields);
}

Result<Json> AnnotationSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("AnnotationSnap"), annotationFields);
}

Result<AnnotationSnap> AnnotationSnap::fromJson(const Json& json)
{
    return fields::decode<AnnotationSnap>(json, QStringLiteral("AnnotationSnap"), annotationFields);
}

Result<Json> TransitionSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("TransitionSnap"), transitionFields);
}

Result<TransitionSnap> TransitionSnap::fromJson(const Json& json)
{
    return fields::decode<TransitionSnap>(json, QStringLiteral("TransitionSnap"), transitionFields);
}

Result<Json> TimelineItemSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("TimelineItemSnap"), timelineItemFields);
}

Result<TimelineItemSnap> TimelineItemSnap::fromJson(const Json& json)
{
    return fields::decode<TimelineItemSnap>(json, QStringLiteral("TimelineItemSnap"), timelineItemFields);
}

} // namespace kelvara

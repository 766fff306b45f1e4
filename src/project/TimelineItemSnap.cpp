#include "project/TimelineItemSnap.h"

#include "project/SnapCoding.h"

namespace kelvara {

Result<Json> TextOverlaySnap::toJson() const
{
    JsonWriter w(QStringLiteral("TextOverlaySnap"));
    w.string("text", text).number("fontSize", fontSize).string("fontWeight", fontWeight);
    snap::writeColor(w, "textColor", textColor);
    if (backgroundColor)
        snap::writeColor(w, "backgroundColor", *backgroundColor);
    w.number("backgroundOpacity", backgroundOpacity)
        .number("backgroundCornerRadius", backgroundCornerRadius)
        .string("position", position)
        .number("customX", customX)
        .number("customY", customY)
        .integer("alignment", alignment)
        .string("animationIn", animationIn)
        .string("animationOut", animationOut)
        .number("animationDuration", animationDuration)
        .boolean("shadowEnabled", shadowEnabled)
        .boolean("outlineEnabled", outlineEnabled);
    snap::writeColor(w, "outlineColor", outlineColor);
    w.number("outlineWidth", outlineWidth);
    return w.finish();
}

Result<TextOverlaySnap> TextOverlaySnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("TextOverlaySnap"));
    TextOverlaySnap s;
    s.text = r.string("text");
    s.fontSize = r.number("fontSize");
    s.fontWeight = r.string("fontWeight");
    s.textColor = snap::color(r, "textColor");
    s.backgroundColor = snap::optionalColor(r, "backgroundColor");
    s.backgroundOpacity = r.number("backgroundOpacity");
    s.backgroundCornerRadius = r.number("backgroundCornerRadius");
    s.position = r.string("position");
    s.customX = r.number("customX");
    s.customY = r.number("customY");
    s.alignment = snap::integer(r, "alignment");
    s.animationIn = r.string("animationIn");
    s.animationOut = r.string("animationOut");
    s.animationDuration = r.number("animationDuration");
    s.shadowEnabled = r.boolean("shadowEnabled");
    s.outlineEnabled = r.boolean("outlineEnabled");
    s.outlineColor = snap::color(r, "outlineColor");
    s.outlineWidth = r.number("outlineWidth");
    return r.finish(std::move(s));
}

Result<Json> ImageOverlaySnap::toJson() const
{
    JsonWriter w(QStringLiteral("ImageOverlaySnap"));
    w.string("urlPath", urlPath)
        .string("position", position)
        .number("customX", customX)
        .number("customY", customY)
        .number("size", size)
        .number("opacity", opacity)
        .number("cornerRadius", cornerRadius)
        .boolean("shadowEnabled", shadowEnabled)
        .string("animationIn", animationIn)
        .string("animationOut", animationOut)
        .number("animationDuration", animationDuration);
    return w.finish();
}

Result<ImageOverlaySnap> ImageOverlaySnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("ImageOverlaySnap"));
    ImageOverlaySnap s;
    s.urlPath = r.string("urlPath");
    s.position = r.string("position");
    s.customX = r.number("customX");
    s.customY = r.number("customY");
    s.size = r.number("size");
    s.opacity = r.number("opacity");
    s.cornerRadius = r.number("cornerRadius");
    s.shadowEnabled = r.boolean("shadowEnabled");
    s.animationIn = r.string("animationIn");
    s.animationOut = r.string("animationOut");
    s.animationDuration = r.number("animationDuration");
    return r.finish(std::move(s));
}

Result<Json> VideoOverlaySnap::toJson() const
{
    JsonWriter w(QStringLiteral("VideoOverlaySnap"));
    w.string("urlPath", urlPath)
        .string("position", position)
        .number("customX", customX)
        .number("customY", customY)
        .number("size", size)
        .number("opacity", opacity)
        .number("cornerRadius", cornerRadius)
        .boolean("shadowEnabled", shadowEnabled)
        .number("volume", volume)
        .boolean("isMuted", isMuted);
    return w.finish();
}

Result<VideoOverlaySnap> VideoOverlaySnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("VideoOverlaySnap"));
    VideoOverlaySnap s;
    s.urlPath = r.string("urlPath");
    s.position = r.string("position");
    s.customX = r.number("customX");
    s.customY = r.number("customY");
    s.size = r.number("size");
    s.opacity = r.number("opacity");
    s.cornerRadius = r.number("cornerRadius");
    s.shadowEnabled = r.boolean("shadowEnabled");
    s.volume = r.number("volume");
    s.isMuted = r.boolean("isMuted");
    return r.finish(std::move(s));
}

Result<Json> AudioClipSnap::toJson() const
{
    JsonWriter w(QStringLiteral("AudioClipSnap"));
    w.string("urlPath", urlPath)
        .string("name", name)
        .number("volume", volume)
        .boolean("isMuted", isMuted)
        .number("fadeInDuration", fadeInDuration)
        .number("fadeOutDuration", fadeOutDuration)
        .number("fileDuration", fileDuration)
        .optionalNumber("trimStart", trimStart);
    return w.finish();
}

Result<AudioClipSnap> AudioClipSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("AudioClipSnap"));
    AudioClipSnap s;
    s.urlPath = r.string("urlPath");
    s.name = r.string("name");
    s.volume = r.number("volume");
    s.isMuted = r.boolean("isMuted");
    s.fadeInDuration = r.number("fadeInDuration");
    s.fadeOutDuration = r.number("fadeOutDuration");
    s.fileDuration = r.number("fileDuration");
    s.trimStart = r.optionalNumber("trimStart");
    return r.finish(std::move(s));
}

Result<Json> BlurRegionSnap::toJson() const
{
    JsonWriter w(QStringLiteral("BlurRegionSnap"));
    w.number("x", x)
        .number("y", y)
        .number("width", width)
        .number("height", height)
        .number("blurRadius", blurRadius)
        .number("cornerRadius", cornerRadius)
        .string("style", style)
        .boolean("animateIn", animateIn);
    if (isContentSpace)
        w.boolean("isContentSpace", *isContentSpace);
    if (keyframes)
        snap::writeListResult(w, "keyframes", blurKeyframesToJson(*keyframes));
    w.optionalNumber("extraPadding", extraPadding);
    return w.finish();
}

Result<BlurRegionSnap> BlurRegionSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("BlurRegionSnap"));
    BlurRegionSnap s;
    s.x = r.number("x");
    s.y = r.number("y");
    s.width = r.number("width");
    s.height = r.number("height");
    s.blurRadius = r.number("blurRadius");
    s.cornerRadius = r.number("cornerRadius");
    s.style = r.string("style");
    s.animateIn = r.boolean("animateIn");
    s.isContentSpace = r.optionalBoolean("isContentSpace");
    s.keyframes = snap::optionalList(r, "keyframes", &blurKeyframesFromJson);
    s.extraPadding = r.optionalNumber("extraPadding");
    return r.finish(std::move(s));
}

Result<Json> FocusRegionSnap::toJson() const
{
    JsonWriter w(QStringLiteral("FocusRegionSnap"));
    w.number("x", x)
        .number("y", y)
        .number("width", width)
        .number("height", height)
        .number("dimAmount", dimAmount)
        .number("featherRadius", featherRadius)
        .number("cornerRadius", cornerRadius)
        .boolean("animateIn", animateIn);
    return w.finish();
}

Result<FocusRegionSnap> FocusRegionSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("FocusRegionSnap"));
    FocusRegionSnap s;
    s.x = r.number("x");
    s.y = r.number("y");
    s.width = r.number("width");
    s.height = r.number("height");
    s.dimAmount = r.number("dimAmount");
    s.featherRadius = r.number("featherRadius");
    s.cornerRadius = r.number("cornerRadius");
    s.animateIn = r.boolean("animateIn");
    return r.finish(s);
}

Result<Json> AnnotationSnap::toJson() const
{
    JsonWriter w(QStringLiteral("AnnotationSnap"));
    w.string("shape", shape);
    snap::writeColor(w, "color", color);
    w.number("lineWidth", lineWidth)
        .number("fillOpacity", fillOpacity)
        .number("startX", startX)
        .number("startY", startY)
        .number("endX", endX)
        .number("endY", endY)
        .number("cornerRadius", cornerRadius)
        .string("calloutText", calloutText)
        .string("animationIn", animationIn)
        .number("animationDuration", animationDuration);
    return w.finish();
}

Result<AnnotationSnap> AnnotationSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("AnnotationSnap"));
    AnnotationSnap s;
    s.shape = r.string("shape");
    s.color = snap::color(r, "color");
    s.lineWidth = r.number("lineWidth");
    s.fillOpacity = r.number("fillOpacity");
    s.startX = r.number("startX");
    s.startY = r.number("startY");
    s.endX = r.number("endX");
    s.endY = r.number("endY");
    s.cornerRadius = r.number("cornerRadius");
    s.calloutText = r.string("calloutText");
    s.animationIn = r.string("animationIn");
    s.animationDuration = r.number("animationDuration");
    return r.finish(std::move(s));
}

Result<Json> TransitionSnap::toJson() const
{
    JsonWriter w(QStringLiteral("TransitionSnap"));
    w.string("type", type).number("duration", duration).integer("atCutIndex", atCutIndex);
    return w.finish();
}

Result<TransitionSnap> TransitionSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("TransitionSnap"));
    TransitionSnap s;
    s.type = r.string("type");
    s.duration = r.number("duration");
    s.atCutIndex = snap::integer(r, "atCutIndex");
    return r.finish(std::move(s));
}

Result<Json> TimelineItemSnap::toJson() const
{
    JsonWriter w(QStringLiteral("TimelineItemSnap"));
    w.uuid("id", id)
        .string("type", type)
        .number("startTime", startTime)
        .number("duration", duration)
        .integer("trackIndex", trackIndex)
        .boolean("isLocked", isLocked)
        .boolean("isVisible", isVisible)
        .string("label", label);
    if (text)
        w.nested("text", text->toJson());
    if (image)
        w.nested("image", image->toJson());
    if (video)
        w.nested("video", video->toJson());
    if (audio)
        w.nested("audio", audio->toJson());
    if (blur)
        w.nested("blur", blur->toJson());
    if (focus)
        w.nested("focus", focus->toJson());
    if (annotation)
        w.nested("annotation", annotation->toJson());
    if (transition)
        w.nested("transition", transition->toJson());
    return w.finish();
}

Result<TimelineItemSnap> TimelineItemSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("TimelineItemSnap"));
    TimelineItemSnap s;
    s.id = r.uuid("id");
    s.type = r.string("type");
    s.startTime = r.number("startTime");
    s.duration = r.number("duration");
    s.trackIndex = snap::integer(r, "trackIndex");
    s.isLocked = r.boolean("isLocked");
    s.isVisible = r.boolean("isVisible");
    s.label = r.string("label");
    s.text = snap::optionalObject(r, "text", &TextOverlaySnap::fromJson);
    s.image = snap::optionalObject(r, "image", &ImageOverlaySnap::fromJson);
    s.video = snap::optionalObject(r, "video", &VideoOverlaySnap::fromJson);
    s.audio = snap::optionalObject(r, "audio", &AudioClipSnap::fromJson);
    s.blur = snap::optionalObject(r, "blur", &BlurRegionSnap::fromJson);
    s.focus = snap::optionalObject(r, "focus", &FocusRegionSnap::fromJson);
    s.annotation = snap::optionalObject(r, "annotation", &AnnotationSnap::fromJson);
    s.transition = snap::optionalObject(r, "transition", &TransitionSnap::fromJson);
    return r.finish(std::move(s));
}

} // namespace kelvara

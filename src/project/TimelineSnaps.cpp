#include "project/TimelineSnaps.h"

#include "project/SnapCoding.h"

namespace kelvara {

Result<Json> VideoClipSnap::toJson() const
{
    JsonWriter w(QStringLiteral("VideoClipSnap"));
    w.string("sourceURLPath", sourceURLPath)
        .number("sourceStartTime", sourceStartTime)
        .number("sourceDuration", sourceDuration)
        .string("label", label);
    return w.finish();
}

Result<VideoClipSnap> VideoClipSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("VideoClipSnap"));
    VideoClipSnap s;
    s.sourceURLPath = r.string("sourceURLPath");
    s.sourceStartTime = r.number("sourceStartTime");
    s.sourceDuration = r.number("sourceDuration");
    s.label = r.string("label");
    return r.finish(std::move(s));
}

Result<Json> CutRegionSnap::toJson() const
{
    JsonWriter w(QStringLiteral("CutRegionSnap"));
    w.number("start", start).number("end", end);
    return w.finish();
}

Result<CutRegionSnap> CutRegionSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("CutRegionSnap"));
    CutRegionSnap s;
    s.start = r.number("start");
    s.end = r.number("end");
    return r.finish(s);
}

Result<Json> SpeedSegmentSnap::toJson() const
{
    JsonWriter w(QStringLiteral("SpeedSegmentSnap"));
    if (id)
        w.uuid("id", *id);
    w.number("startTime", startTime)
        .number("endTime", endTime)
        .number("speed", speed)
        .boolean("easeIn", easeIn)
        .boolean("easeOut", easeOut);
    return w.finish();
}

Result<SpeedSegmentSnap> SpeedSegmentSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("SpeedSegmentSnap"));
    SpeedSegmentSnap s;
    s.id = r.optionalUuid("id");
    s.startTime = r.number("startTime");
    s.endTime = r.number("endTime");
    s.speed = r.number("speed");
    s.easeIn = r.boolean("easeIn");
    s.easeOut = r.boolean("easeOut");
    return r.finish(s);
}

Result<Json> TimelineMarkerSnap::toJson() const
{
    JsonWriter w(QStringLiteral("TimelineMarkerSnap"));
    w.number("time", time).string("label", label);
    snap::writeColor(w, "color", color);
    return w.finish();
}

Result<TimelineMarkerSnap> TimelineMarkerSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("TimelineMarkerSnap"));
    TimelineMarkerSnap s;
    s.time = r.number("time");
    s.label = r.string("label");
    s.color = snap::color(r, "color");
    return r.finish(std::move(s));
}

Result<Json> MediaLibraryItemSnap::toJson() const
{
    JsonWriter w(QStringLiteral("MediaLibraryItemSnap"));
    w.uuid("id", id).string("urlPath", urlPath).string("kind", kind).string("name", name).number("duration", duration);
    return w.finish();
}

Result<MediaLibraryItemSnap> MediaLibraryItemSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("MediaLibraryItemSnap"));
    MediaLibraryItemSnap s;
    s.id = r.uuid("id");
    s.urlPath = r.string("urlPath");
    s.kind = r.string("kind");
    s.name = r.string("name");
    s.duration = r.number("duration");
    return r.finish(std::move(s));
}

Result<Json> CameraRegionSnap::toJson() const
{
    JsonWriter w(QStringLiteral("CameraRegionSnap"));
    w.uuid("id", id)
        .number("startTime", startTime)
        .number("camInTime", camInTime)
        .number("camOutTime", camOutTime)
        .number("endTime", endTime)
        .number("rotationX", rotationX)
        .number("rotationY", rotationY)
        .number("rotationZ", rotationZ)
        .number("scale", scale)
        .number("translateX", translateX)
        .number("translateY", translateY)
        .number("perspectiveDistance", perspectiveDistance)
        .string("easing", easing);
    return w.finish();
}

Result<CameraRegionSnap> CameraRegionSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("CameraRegionSnap"));
    CameraRegionSnap s;
    s.id = r.uuid("id");
    s.startTime = r.number("startTime");
    s.camInTime = r.number("camInTime");
    s.camOutTime = r.number("camOutTime");
    s.endTime = r.number("endTime");
    s.rotationX = r.number("rotationX");
    s.rotationY = r.number("rotationY");
    s.rotationZ = r.number("rotationZ");
    s.scale = r.number("scale");
    s.translateX = r.number("translateX");
    s.translateY = r.number("translateY");
    s.perspectiveDistance = r.number("perspectiveDistance");
    s.easing = r.string("easing");
    return r.finish(std::move(s));
}

} // namespace kelvara

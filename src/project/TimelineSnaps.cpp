#include "project/TimelineSnaps.h"

#include "core/JsonFields.h"

namespace kelvara {

namespace {

using fields::field;

constexpr auto videoClipFields = std::tuple(field("sourceURLPath", &VideoClipSnap::sourceURLPath),
    field("sourceStartTime", &VideoClipSnap::sourceStartTime),
    field("sourceDuration", &VideoClipSnap::sourceDuration),
    field("label", &VideoClipSnap::label));

constexpr auto cutRegionFields = std::tuple(field("start", &CutRegionSnap::start), field("end", &CutRegionSnap::end));

constexpr auto speedSegmentFields = std::tuple(field("id", &SpeedSegmentSnap::id),
    field("startTime", &SpeedSegmentSnap::startTime),
    field("endTime", &SpeedSegmentSnap::endTime),
    field("speed", &SpeedSegmentSnap::speed),
    field("easeIn", &SpeedSegmentSnap::easeIn),
    field("easeOut", &SpeedSegmentSnap::easeOut));

constexpr auto timelineMarkerFields = std::tuple(field("time", &TimelineMarkerSnap::time),
    field("label", &TimelineMarkerSnap::label),
    field("color", &TimelineMarkerSnap::color));

constexpr auto mediaLibraryItemFields = std::tuple(field("id", &MediaLibraryItemSnap::id),
    field("urlPath", &MediaLibraryItemSnap::urlPath),
    field("kind", &MediaLibraryItemSnap::kind),
    field("name", &MediaLibraryItemSnap::name),
    field("duration", &MediaLibraryItemSnap::duration));

constexpr auto cameraRegionFields = std::tuple(field("id", &CameraRegionSnap::id),
    field("startTime", &CameraRegionSnap::startTime),
    field("camInTime", &CameraRegionSnap::camInTime),
    field("camOutTime", &CameraRegionSnap::camOutTime),
    field("endTime", &CameraRegionSnap::endTime),
    field("rotationX", &CameraRegionSnap::rotationX),
    field("rotationY", &CameraRegionSnap::rotationY),
    field("rotationZ", &CameraRegionSnap::rotationZ),
    field("scale", &CameraRegionSnap::scale),
    field("translateX", &CameraRegionSnap::translateX),
    field("translateY", &CameraRegionSnap::translateY),
    field("perspectiveDistance", &CameraRegionSnap::perspectiveDistance),
    field("easing", &CameraRegionSnap::easing));

} // namespace

Result<Json> VideoClipSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("VideoClipSnap"), videoClipFields);
}

Result<VideoClipSnap> VideoClipSnap::fromJson(const Json& json)
{
    return fields::decode<VideoClipSnap>(json, QStringLiteral("VideoClipSnap"), videoClipFields);
}

Result<Json> CutRegionSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("CutRegionSnap"), cutRegionFields);
}

Result<CutRegionSnap> CutRegionSnap::fromJson(const Json& json)
{
    return fields::decode<CutRegionSnap>(json, QStringLiteral("CutRegionSnap"), cutRegionFields);
}

Result<Json> SpeedSegmentSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("SpeedSegmentSnap"), speedSegmentFields);
}

Result<SpeedSegmentSnap> SpeedSegmentSnap::fromJson(const Json& json)
{
    return fields::decode<SpeedSegmentSnap>(json, QStringLiteral("SpeedSegmentSnap"), speedSegmentFields);
}

Result<Json> TimelineMarkerSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("TimelineMarkerSnap"), timelineMarkerFields);
}

Result<TimelineMarkerSnap> TimelineMarkerSnap::fromJson(const Json& json)
{
    return fields::decode<TimelineMarkerSnap>(json, QStringLiteral("TimelineMarkerSnap"), timelineMarkerFields);
}

Result<Json> MediaLibraryItemSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("MediaLibraryItemSnap"), mediaLibraryItemFields);
}

Result<MediaLibraryItemSnap> MediaLibraryItemSnap::fromJson(const Json& json)
{
    return fields::decode<MediaLibraryItemSnap>(json, QStringLiteral("MediaLibraryItemSnap"), mediaLibraryItemFields);
}

Result<Json> CameraRegionSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("CameraRegionSnap"), cameraRegionFields);
}

Result<CameraRegionSnap> CameraRegionSnap::fromJson(const Json& json)
{
    return fields::decode<CameraRegionSnap>(json, QStringLiteral("CameraRegionSnap"), cameraRegionFields);
}

} // namespace kelvara

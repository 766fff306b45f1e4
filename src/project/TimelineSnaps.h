#pragma once

// Records of the timeline content in the project document: clips, cuts, speed segments, markers,
// the media library and camera regions. Enumerations stay strings here; the restore interprets
// them, so an unknown value never fails a document.

#include "core/JsonCoding.h"
#include "core/Result.h"
#include "model/CodableColor.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace kelvara {

struct VideoClipSnap {
    QString sourceURLPath;
    double sourceStartTime = 0;
    double sourceDuration = 0;
    QString label;

    Result<Json> toJson() const;
    static Result<VideoClipSnap> fromJson(const Json& json);
};

struct CutRegionSnap {
    double start = 0;
    double end = 0;

    Result<Json> toJson() const;
    static Result<CutRegionSnap> fromJson(const Json& json);
};

struct SpeedSegmentSnap {
    std::optional<QUuid> id; // always written; a record without one gets a new id on restore
    double startTime = 0;
    double endTime = 0;
    double speed = 1;
    bool easeIn = false;
    bool easeOut = false;

    Result<Json> toJson() const;
    static Result<SpeedSegmentSnap> fromJson(const Json& json);
};

struct TimelineMarkerSnap {
    double time = 0;
    QString label;
    CodableColor color;

    Result<Json> toJson() const;
    static Result<TimelineMarkerSnap> fromJson(const Json& json);
};

struct MediaLibraryItemSnap {
    QUuid id;
    QString urlPath;
    QString kind; // "image", "video" or "audio"
    QString name;
    double duration = 0;

    Result<Json> toJson() const;
    static Result<MediaLibraryItemSnap> fromJson(const Json& json);
};

struct CameraRegionSnap {
    QUuid id;
    double startTime = 0;
    double camInTime = 0;
    double camOutTime = 0;
    double endTime = 0;
    double rotationX = 0;
    double rotationY = 0;
    double rotationZ = 0;
    double scale = 1;
    double translateX = 0;
    double translateY = 0;
    double perspectiveDistance = 0;
    QString easing;

    Result<Json> toJson() const;
    static Result<CameraRegionSnap> fromJson(const Json& json);
};

} // namespace kelvara

#include "project/ProjectSnapshot.h"

#include "core/JsonFields.h"

namespace kelvara {

namespace {

using fields::field;

constexpr auto projectFields = std::tuple(field("version", &ProjectSnapshot::version),
    field("name", &ProjectSnapshot::name),
    field("savedAt", &ProjectSnapshot::savedAt),
    field("screenWidth", &ProjectSnapshot::screenWidth),
    field("screenHeight", &ProjectSnapshot::screenHeight),
    field("duration", &ProjectSnapshot::duration),
    field("hasSystemAudio", &ProjectSnapshot::hasSystemAudio),
    field("hasMicrophone", &ProjectSnapshot::hasMicrophone),
    field("cursorEvents", &ProjectSnapshot::cursorEvents),
    field("zoomRegions", &ProjectSnapshot::zoomRegions),
    field("webcamFullscreenRegions", &ProjectSnapshot::webcamFullscreenRegions),
    field("keyPressEvents", &ProjectSnapshot::keyPressEvents),
    field("keyPressTimestamps", &ProjectSnapshot::keyPressTimestamps),
    field("videoClips", &ProjectSnapshot::videoClips),
    field("cutRegions", &ProjectSnapshot::cutRegions),
    field("speedSegments", &ProjectSnapshot::speedSegments),
    field("timelineItems", &ProjectSnapshot::timelineItems),
    field("timelineMarkers", &ProjectSnapshot::timelineMarkers),
    field("mediaLibrary", &ProjectSnapshot::mediaLibrary),
    field("markIn", &ProjectSnapshot::markIn),
    field("markOut", &ProjectSnapshot::markOut),
    field("speed", &ProjectSnapshot::speed),
    field("canvas", &ProjectSnapshot::canvas),
    field("background", &ProjectSnapshot::background),
    field("cursor", &ProjectSnapshot::cursor),
    field("webcam", &ProjectSnapshot::webcam),
    field("webcam2", &ProjectSnapshot::webcam2),
    field("webcam2FullscreenRegions", &ProjectSnapshot::webcam2FullscreenRegions),
    field("zoom", &ProjectSnapshot::zoom),
    field("audio", &ProjectSnapshot::audio),
    field("export", &ProjectSnapshot::exportSettings),
    field("deviceFrame", &ProjectSnapshot::deviceFrame),
    field("camera", &ProjectSnapshot::camera),
    field("cameraRegions", &ProjectSnapshot::cameraRegions));

} // namespace

Result<Json> ProjectSnapshot::toJson() const
{
    return fields::encode(*this, QStringLiteral("ProjectSnapshot"), projectFields);
}

Result<ProjectSnapshot> ProjectSnapshot::fromJson(const Json& json)
{
    return fields::decode<ProjectSnapshot>(json, QStringLiteral("ProjectSnapshot"), projectFields);
}

} // namespace kelvara

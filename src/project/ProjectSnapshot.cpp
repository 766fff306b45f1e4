#include "project/ProjectSnapshot.h"

#include "core/JsonFields.h"

namespace kelvara {

namespace {

using fields::field;

constexpr auto canvasFields = std::tuple(field("padding", &CanvasSettingsSnap::padding),
    field("cornerRadius", &CanvasSettingsSnap::cornerRadius),
    field("shadowRadius", &CanvasSettingsSnap::shadowRadius),
    field("shadowOpacity", &CanvasSettingsSnap::shadowOpacity),
    field("insetPadding", &CanvasSettingsSnap::insetPadding));

constexpr auto backgroundFields = std::tuple(field("type", &BackgroundSettingsSnap::type),
    field("style", &BackgroundSettingsSnap::style),
    field("wallpaperPreset", &BackgroundSettingsSnap::wallpaperPreset),
    field("blur", &BackgroundSettingsSnap::blur),
    field("gradientColor1", &BackgroundSettingsSnap::gradientColor1),
    field("gradientColor2", &BackgroundSettingsSnap::gradientColor2),
    field("solidColor", &BackgroundSettingsSnap::solidColor),
    field("imageURLPath", &BackgroundSettingsSnap::imageURLPath),
    field("systemWallpaperPath", &BackgroundSettingsSnap::systemWallpaperPath));

constexpr auto cursorFields = std::tuple(field("enabled", &CursorSettingsSnap::enabled),
    field("size", &CursorSettingsSnap::size),
    field("smoothing", &CursorSettingsSnap::smoothing),
    field("highlight", &CursorSettingsSnap::highlight),
    field("highlightColor", &CursorSettingsSnap::highlightColor),
    field("clickAnimation", &CursorSettingsSnap::clickAnimation),
    field("pressEffect", &CursorSettingsSnap::pressEffect),
    field("autoHide", &CursorSettingsSnap::autoHide));

constexpr auto webcamFields = std::tuple(field("enabled", &WebcamSettingsSnap::enabled),
    field("position", &WebcamSettingsSnap::position),
    field("size", &WebcamSettingsSnap::size),
    field("roundness", &WebcamSettingsSnap::roundness),
    field("mirror", &WebcamSettingsSnap::mirror),
    field("backgroundRemoval", &WebcamSettingsSnap::backgroundRemoval),
    field("borderWidth", &WebcamSettingsSnap::borderWidth),
    field("borderOpacity", &WebcamSettingsSnap::borderOpacity),
    field("shadow", &WebcamSettingsSnap::shadow),
    field("opacity", &WebcamSettingsSnap::opacity),
    field("aspect", &WebcamSettingsSnap::aspect),
    field("borderColor", &WebcamSettingsSnap::borderColor),
    field("borderBeamEnabled", &WebcamSettingsSnap::borderBeamEnabled),
    field("borderBeamSpeed", &WebcamSettingsSnap::borderBeamSpeed),
    field("borderBeamColor", &WebcamSettingsSnap::borderBeamColor),
    field("shadowRadius", &WebcamSettingsSnap::shadowRadius),
    field("shadowOpacity", &WebcamSettingsSnap::shadowOpacity),
    field("shadowYOffset", &WebcamSettingsSnap::shadowYOffset),
    field("startOffset", &WebcamSettingsSnap::startOffset));

constexpr auto zoomFields = std::tuple(field("autoZoom", &ZoomSettingsSnap::autoZoom),
    field("zoomLevel", &ZoomSettingsSnap::zoomLevel),
    field("zoomAnimated", &ZoomSettingsSnap::zoomAnimated),
    field("glideEnabled", &ZoomSettingsSnap::glideEnabled),
    field("glideSpeed", &ZoomSettingsSnap::glideSpeed));

constexpr auto audioFields = std::tuple(field("systemVolume", &AudioSettingsSnap::systemVolume),
    field("micVolume", &AudioSettingsSnap::micVolume),
    field("noiseReduction", &AudioSettingsSnap::noiseReduction),
    field("autoAudioEnhance", &AudioSettingsSnap::autoAudioEnhance),
    field("volumeNormalization", &AudioSettingsSnap::volumeNormalization),
    field("voiceClarity", &AudioSettingsSnap::voiceClarity),
    field("micWasCapturedWithVoiceIsolation", &AudioSettingsSnap::micWasCapturedWithVoiceIsolation),
    field("clickSoundEnabled", &AudioSettingsSnap::clickSoundEnabled),
    field("clickSoundID", &AudioSettingsSnap::clickSoundID),
    field("clickSoundVolume", &AudioSettingsSnap::clickSoundVolume),
    field("keyboardSoundEnabled", &AudioSettingsSnap::keyboardSoundEnabled),
    field("keyboardSoundKitID", &AudioSettingsSnap::keyboardSoundKitID),
    field("keyboardSoundID", &AudioSettingsSnap::keyboardSoundID),
    field("keyboardSoundVolume", &AudioSettingsSnap::keyboardSoundVolume),
    field("zoomSoundEnabled", &AudioSettingsSnap::zoomSoundEnabled),
    field("zoomSoundID", &AudioSettingsSnap::zoomSoundID),
    field("zoomSoundVolume", &AudioSettingsSnap::zoomSoundVolume),
    field("keystrokeSoundEnabled", &AudioSettingsSnap::keystrokeSoundEnabled));

constexpr auto exportFields = std::tuple(field("format", &ExportSettingsSnap::format),
    field("quality", &ExportSettingsSnap::quality),
    field("aspectRatio", &ExportSettingsSnap::aspectRatio));

constexpr auto deviceFrameFields = std::tuple(field("frame", &DeviceFrameSettingsSnap::frame),
    field("showReflection", &DeviceFrameSettingsSnap::showReflection));

constexpr auto cameraFields = std::tuple(field("rotationX", &CameraSettingsSnap::rotationX),
    field("rotationY", &CameraSettingsSnap::rotationY),
    field("rotationZ", &CameraSettingsSnap::rotationZ),
    field("scale", &CameraSettingsSnap::scale),
    field("translateX", &CameraSettingsSnap::translateX),
    field("translateY", &CameraSettingsSnap::translateY),
    field("perspectiveDistance", &CameraSettingsSnap::perspectiveDistance));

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

Result<Json> CanvasSettingsSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("CanvasSettingsSnap"), canvasFields);
}

Result<CanvasSettingsSnap> CanvasSettingsSnap::fromJson(const Json& json)
{
    return fields::decode<CanvasSettingsSnap>(json, QStringLiteral("CanvasSettingsSnap"), canvasFields);
}

Result<Json> BackgroundSettingsSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("BackgroundSettingsSnap"), backgroundFields);
}

Result<BackgroundSettingsSnap> BackgroundSettingsSnap::fromJson(const Json& json)
{
    return fields::decode<BackgroundSettingsSnap>(json, QStringLiteral("BackgroundSettingsSnap"), backgroundFields);
}

Result<Json> CursorSettingsSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("CursorSettingsSnap"), cursorFields);
}

Result<CursorSettingsSnap> CursorSettingsSnap::fromJson(const Json& json)
{
    return fields::decode<CursorSettingsSnap>(json, QStringLiteral("CursorSettingsSnap"), cursorFields);
}

Result<Json> WebcamSettingsSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("WebcamSettingsSnap"), webcamFields);
}

Result<WebcamSettingsSnap> WebcamSettingsSnap::fromJson(const Json& json)
{
    return fields::decode<WebcamSettingsSnap>(json, QStringLiteral("WebcamSettingsSnap"), webcamFields);
}

Result<Json> ZoomSettingsSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("ZoomSettingsSnap"), zoomFields);
}

Result<ZoomSettingsSnap> ZoomSettingsSnap::fromJson(const Json& json)
{
    return fields::decode<ZoomSettingsSnap>(json, QStringLiteral("ZoomSettingsSnap"), zoomFields);
}

Result<Json> AudioSettingsSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("AudioSettingsSnap"), audioFields);
}

Result<AudioSettingsSnap> AudioSettingsSnap::fromJson(const Json& json)
{
    return fields::decode<AudioSettingsSnap>(json, QStringLiteral("AudioSettingsSnap"), audioFields);
}

Result<Json> ExportSettingsSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("ExportSettingsSnap"), exportFields);
}

Result<ExportSettingsSnap> ExportSettingsSnap::fromJson(const Json& json)
{
    return fields::decode<ExportSettingsSnap>(json, QStringLiteral("ExportSettingsSnap"), exportFields);
}

Result<Json> DeviceFrameSettingsSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("DeviceFrameSettingsSnap"), deviceFrameFields);
}

Result<DeviceFrameSettingsSnap> DeviceFrameSettingsSnap::fromJson(const Json& json)
{
    return fields::decode<DeviceFrameSettingsSnap>(json, QStringLiteral("DeviceFrameSettingsSnap"), deviceFrameFields);
}

Result<Json> CameraSettingsSnap::toJson() const
{
    return fields::encode(*this, QStringLiteral("CameraSettingsSnap"), cameraFields);
}

Result<CameraSettingsSnap> CameraSettingsSnap::fromJson(const Json& json)
{
    return fields::decode<CameraSettingsSnap>(json, QStringLiteral("CameraSettingsSnap"), cameraFields);
}

Result<Json> ProjectSnapshot::toJson() const
{
    return fields::encode(*this, QStringLiteral("ProjectSnapshot"), projectFields);
}

Result<ProjectSnapshot> ProjectSnapshot::fromJson(const Json& json)
{
    return fields::decode<ProjectSnapshot>(json, QStringLiteral("ProjectSnapshot"), projectFields);
}

Result<QByteArray> encodeProjectDocument(const ProjectSnapshot& snapshot)
{
    const Result<Json> json = snapshot.toJson();
    if (!json)
        return json.error();
    // Strings come from QString and are valid UTF-8; replacing guards against anything else.
    const std::string text = json->dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

Result<ProjectSnapshot> decodeProjectDocument(const QByteArray& bytes)
{
    Json json;
    try {
        json = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception& e) {
        return Error(QStringLiteral("project.json is not valid JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    return ProjectSnapshot::fromJson(json);
}

} // namespace kelvara

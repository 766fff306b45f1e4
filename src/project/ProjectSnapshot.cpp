#include "project/ProjectSnapshot.h"

#include "project/SnapCoding.h"

#include <cmath>

namespace kelvara {

namespace {

void writeOptionalBool(JsonWriter& w, std::string_view key, const std::optional<bool>& value)
{
    if (value)
        w.boolean(key, *value);
}

void writeOptionalString(JsonWriter& w, std::string_view key, const std::optional<QString>& value)
{
    if (value)
        w.string(key, *value);
}

void writeOptionalColor(JsonWriter& w, std::string_view key, const std::optional<CodableColor>& value)
{
    if (value)
        snap::writeColor(w, key, *value);
}

template <typename T>
void writeOptionalRecord(JsonWriter& w, std::string_view key, const std::optional<T>& value)
{
    if (value)
        w.nested(key, value->toJson());
}

template <typename T>
void writeOptionalRecords(JsonWriter& w, std::string_view key, const std::optional<std::vector<T>>& values)
{
    if (values)
        snap::writeArray(w, key, *values, [](const T& value) { return value.toJson(); });
}

} // namespace

Result<Json> CanvasSettingsSnap::toJson() const
{
    JsonWriter w(QStringLiteral("CanvasSettingsSnap"));
    w.number("padding", padding)
        .number("cornerRadius", cornerRadius)
        .number("shadowRadius", shadowRadius)
        .number("shadowOpacity", shadowOpacity)
        .number("insetPadding", insetPadding);
    return w.finish();
}

Result<CanvasSettingsSnap> CanvasSettingsSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("CanvasSettingsSnap"));
    CanvasSettingsSnap s;
    s.padding = r.number("padding");
    s.cornerRadius = r.number("cornerRadius");
    s.shadowRadius = r.number("shadowRadius");
    s.shadowOpacity = r.number("shadowOpacity");
    s.insetPadding = r.number("insetPadding");
    return r.finish(s);
}

Result<Json> BackgroundSettingsSnap::toJson() const
{
    JsonWriter w(QStringLiteral("BackgroundSettingsSnap"));
    w.string("type", type).string("style", style).string("wallpaperPreset", wallpaperPreset).number("blur", blur);
    snap::writeColor(w, "gradientColor1", gradientColor1);
    snap::writeColor(w, "gradientColor2", gradientColor2);
    snap::writeColor(w, "solidColor", solidColor);
    writeOptionalString(w, "imageURLPath", imageURLPath);
    writeOptionalString(w, "systemWallpaperPath", systemWallpaperPath);
    return w.finish();
}

Result<BackgroundSettingsSnap> BackgroundSettingsSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("BackgroundSettingsSnap"));
    BackgroundSettingsSnap s;
    s.type = r.string("type");
    s.style = r.string("style");
    s.wallpaperPreset = r.string("wallpaperPreset");
    s.blur = r.number("blur");
    s.gradientColor1 = snap::color(r, "gradientColor1");
    s.gradientColor2 = snap::color(r, "gradientColor2");
    s.solidColor = snap::color(r, "solidColor");
    s.imageURLPath = r.optionalString("imageURLPath");
    s.systemWallpaperPath = r.optionalString("systemWallpaperPath");
    return r.finish(std::move(s));
}

Result<Json> CursorSettingsSnap::toJson() const
{
    JsonWriter w(QStringLiteral("CursorSettingsSnap"));
    w.boolean("enabled", enabled).number("size", size).boolean("smoothing", smoothing).boolean("highlight", highlight);
    snap::writeColor(w, "highlightColor", highlightColor);
    w.boolean("clickAnimation", clickAnimation).boolean("pressEffect", pressEffect).boolean("autoHide", autoHide);
    return w.finish();
}

Result<CursorSettingsSnap> CursorSettingsSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("CursorSettingsSnap"));
    CursorSettingsSnap s;
    s.enabled = r.boolean("enabled");
    s.size = r.number("size");
    s.smoothing = r.boolean("smoothing");
    s.highlight = r.boolean("highlight");
    s.highlightColor = snap::color(r, "highlightColor");
    s.clickAnimation = r.boolean("clickAnimation");
    s.pressEffect = r.boolean("pressEffect");
    s.autoHide = r.boolean("autoHide");
    return r.finish(s);
}

Result<Json> WebcamSettingsSnap::toJson() const
{
    JsonWriter w(QStringLiteral("WebcamSettingsSnap"));
    w.boolean("enabled", enabled)
        .string("position", position)
        .number("size", size)
        .number("roundness", roundness)
        .boolean("mirror", mirror)
        .boolean("backgroundRemoval", backgroundRemoval)
        .number("borderWidth", borderWidth)
        .number("borderOpacity", borderOpacity)
        .boolean("shadow", shadow)
        .number("opacity", opacity);
    writeOptionalString(w, "aspect", aspect);
    writeOptionalColor(w, "borderColor", borderColor);
    writeOptionalBool(w, "borderBeamEnabled", borderBeamEnabled);
    w.optionalNumber("borderBeamSpeed", borderBeamSpeed);
    writeOptionalColor(w, "borderBeamColor", borderBeamColor);
    w.optionalNumber("shadowRadius", shadowRadius)
        .optionalNumber("shadowOpacity", shadowOpacity)
        .optionalNumber("shadowYOffset", shadowYOffset)
        .optionalNumber("startOffset", startOffset);
    return w.finish();
}

Result<WebcamSettingsSnap> WebcamSettingsSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("WebcamSettingsSnap"));
    WebcamSettingsSnap s;
    s.enabled = r.boolean("enabled");
    s.position = r.string("position");
    s.size = r.number("size");
    s.roundness = r.number("roundness");
    s.mirror = r.boolean("mirror");
    s.backgroundRemoval = r.boolean("backgroundRemoval");
    s.borderWidth = r.number("borderWidth");
    s.borderOpacity = r.number("borderOpacity");
    s.shadow = r.boolean("shadow");
    s.opacity = r.number("opacity");
    s.aspect = r.optionalString("aspect");
    s.borderColor = snap::optionalColor(r, "borderColor");
    s.borderBeamEnabled = r.optionalBoolean("borderBeamEnabled");
    s.borderBeamSpeed = r.optionalNumber("borderBeamSpeed");
    s.borderBeamColor = snap::optionalColor(r, "borderBeamColor");
    s.shadowRadius = r.optionalNumber("shadowRadius");
    s.shadowOpacity = r.optionalNumber("shadowOpacity");
    s.shadowYOffset = r.optionalNumber("shadowYOffset");
    s.startOffset = r.optionalNumber("startOffset");
    return r.finish(std::move(s));
}

Result<Json> ZoomSettingsSnap::toJson() const
{
    JsonWriter w(QStringLiteral("ZoomSettingsSnap"));
    w.boolean("autoZoom", autoZoom)
        .number("zoomLevel", zoomLevel)
        .boolean("zoomAnimated", zoomAnimated)
        .boolean("glideEnabled", glideEnabled)
        .number("glideSpeed", glideSpeed);
    return w.finish();
}

Result<ZoomSettingsSnap> ZoomSettingsSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("ZoomSettingsSnap"));
    ZoomSettingsSnap s;
    s.autoZoom = r.boolean("autoZoom");
    s.zoomLevel = r.number("zoomLevel");
    s.zoomAnimated = r.boolean("zoomAnimated");
    s.glideEnabled = r.boolean("glideEnabled");
    s.glideSpeed = r.number("glideSpeed");
    return r.finish(s);
}

Result<Json> AudioSettingsSnap::toJson() const
{
    JsonWriter w(QStringLiteral("AudioSettingsSnap"));
    w.number("systemVolume", systemVolume).number("micVolume", micVolume).boolean("noiseReduction", noiseReduction);
    writeOptionalBool(w, "autoAudioEnhance", autoAudioEnhance);
    writeOptionalBool(w, "volumeNormalization", volumeNormalization);
    writeOptionalBool(w, "voiceClarity", voiceClarity);
    writeOptionalBool(w, "micWasCapturedWithVoiceIsolation", micWasCapturedWithVoiceIsolation);
    w.boolean("clickSoundEnabled", clickSoundEnabled);
    writeOptionalString(w, "clickSoundID", clickSoundID);
    w.optionalNumber("clickSoundVolume", clickSoundVolume);
    writeOptionalBool(w, "keyboardSoundEnabled", keyboardSoundEnabled);
    writeOptionalString(w, "keyboardSoundKitID", keyboardSoundKitID);
    writeOptionalString(w, "keyboardSoundID", keyboardSoundID);
    w.optionalNumber("keyboardSoundVolume", keyboardSoundVolume);
    writeOptionalBool(w, "zoomSoundEnabled", zoomSoundEnabled);
    writeOptionalString(w, "zoomSoundID", zoomSoundID);
    w.optionalNumber("zoomSoundVolume", zoomSoundVolume);
    writeOptionalBool(w, "keystrokeSoundEnabled", keystrokeSoundEnabled);
    return w.finish();
}

Result<AudioSettingsSnap> AudioSettingsSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("AudioSettingsSnap"));
    AudioSettingsSnap s;
    s.systemVolume = r.number("systemVolume");
    s.micVolume = r.number("micVolume");
    s.noiseReduction = r.boolean("noiseReduction");
    s.autoAudioEnhance = r.optionalBoolean("autoAudioEnhance");
    s.volumeNormalization = r.optionalBoolean("volumeNormalization");
    s.voiceClarity = r.optionalBoolean("voiceClarity");
    s.micWasCapturedWithVoiceIsolation = r.optionalBoolean("micWasCapturedWithVoiceIsolation");
    s.clickSoundEnabled = r.boolean("clickSoundEnabled");
    s.clickSoundID = r.optionalString("clickSoundID");
    s.clickSoundVolume = r.optionalNumber("clickSoundVolume");
    s.keyboardSoundEnabled = r.optionalBoolean("keyboardSoundEnabled");
    s.keyboardSoundKitID = r.optionalString("keyboardSoundKitID");
    s.keyboardSoundID = r.optionalString("keyboardSoundID");
    s.keyboardSoundVolume = r.optionalNumber("keyboardSoundVolume");
    s.zoomSoundEnabled = r.optionalBoolean("zoomSoundEnabled");
    s.zoomSoundID = r.optionalString("zoomSoundID");
    s.zoomSoundVolume = r.optionalNumber("zoomSoundVolume");
    s.keystrokeSoundEnabled = r.optionalBoolean("keystrokeSoundEnabled");
    return r.finish(std::move(s));
}

Result<Json> ExportSettingsSnap::toJson() const
{
    JsonWriter w(QStringLiteral("ExportSettingsSnap"));
    w.string("format", format).string("quality", quality).string("aspectRatio", aspectRatio);
    return w.finish();
}

Result<ExportSettingsSnap> ExportSettingsSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("ExportSettingsSnap"));
    ExportSettingsSnap s;
    s.format = r.string("format");
    s.quality = r.string("quality");
    s.aspectRatio = r.string("aspectRatio");
    return r.finish(std::move(s));
}

Result<Json> DeviceFrameSettingsSnap::toJson() const
{
    JsonWriter w(QStringLiteral("DeviceFrameSettingsSnap"));
    w.string("frame", frame).boolean("showReflection", showReflection);
    return w.finish();
}

Result<DeviceFrameSettingsSnap> DeviceFrameSettingsSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("DeviceFrameSettingsSnap"));
    DeviceFrameSettingsSnap s;
    s.frame = r.string("frame");
    s.showReflection = r.boolean("showReflection");
    return r.finish(std::move(s));
}

Result<Json> CameraSettingsSnap::toJson() const
{
    JsonWriter w(QStringLiteral("CameraSettingsSnap"));
    w.number("rotationX", rotationX)
        .number("rotationY", rotationY)
        .number("rotationZ", rotationZ)
        .number("scale", scale)
        .number("translateX", translateX)
        .number("translateY", translateY)
        .number("perspectiveDistance", perspectiveDistance);
    return w.finish();
}

Result<CameraSettingsSnap> CameraSettingsSnap::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("CameraSettingsSnap"));
    CameraSettingsSnap s;
    s.rotationX = r.number("rotationX");
    s.rotationY = r.number("rotationY");
    s.rotationZ = r.number("rotationZ");
    s.scale = r.number("scale");
    s.translateX = r.number("translateX");
    s.translateY = r.number("translateY");
    s.perspectiveDistance = r.number("perspectiveDistance");
    return r.finish(s);
}

Result<Json> ProjectSnapshot::toJson() const
{
    JsonWriter w(QStringLiteral("ProjectSnapshot"));
    w.integer("version", version)
        .string("name", name)
        .date("savedAt", savedAt)
        .number("screenWidth", screenWidth)
        .number("screenHeight", screenHeight)
        .number("duration", duration)
        .boolean("hasSystemAudio", hasSystemAudio)
        .boolean("hasMicrophone", hasMicrophone);
    snap::writeListResult(w, "cursorEvents", cursorEventsToJson(cursorEvents));
    snap::writeListResult(w, "zoomRegions", zoomRegionsToJson(zoomRegions));
    if (webcamFullscreenRegions)
        snap::writeListResult(w, "webcamFullscreenRegions", webcamFullscreenRegionsToJson(*webcamFullscreenRegions));
    if (keyPressEvents)
        snap::writeListResult(w, "keyPressEvents", keyPressEventsToJson(*keyPressEvents));
    if (keyPressTimestamps) {
        Json list = Json::array();
        for (double t : *keyPressTimestamps) {
            if (!std::isfinite(t)) {
                w.fail("keyPressTimestamps", QStringLiteral("not a finite number"));
                break;
            }
            list.push_back(t);
        }
        w.value("keyPressTimestamps", std::move(list));
    }
    writeOptionalRecords(w, "videoClips", videoClips);
    writeOptionalRecords(w, "cutRegions", cutRegions);
    writeOptionalRecords(w, "speedSegments", speedSegments);
    writeOptionalRecords(w, "timelineItems", timelineItems);
    writeOptionalRecords(w, "timelineMarkers", timelineMarkers);
    writeOptionalRecords(w, "mediaLibrary", mediaLibrary);
    w.optionalNumber("markIn", markIn).optionalNumber("markOut", markOut).optionalNumber("speed", speed);
    writeOptionalRecord(w, "canvas", canvas);
    writeOptionalRecord(w, "background", background);
    writeOptionalRecord(w, "cursor", cursor);
    writeOptionalRecord(w, "webcam", webcam);
    writeOptionalRecord(w, "webcam2", webcam2);
    if (webcam2FullscreenRegions)
        snap::writeListResult(w, "webcam2FullscreenRegions", webcamFullscreenRegionsToJson(*webcam2FullscreenRegions));
    writeOptionalRecord(w, "zoom", zoom);
    writeOptionalRecord(w, "audio", audio);
    writeOptionalRecord(w, "export", exportSettings);
    writeOptionalRecord(w, "deviceFrame", deviceFrame);
    writeOptionalRecord(w, "camera", camera);
    writeOptionalRecords(w, "cameraRegions", cameraRegions);
    return w.finish();
}

Result<ProjectSnapshot> ProjectSnapshot::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("ProjectSnapshot"));
    ProjectSnapshot s;
    s.version = r.integer("version");
    s.name = r.string("name");
    s.savedAt = r.date("savedAt");
    s.screenWidth = r.number("screenWidth");
    s.screenHeight = r.number("screenHeight");
    s.duration = r.number("duration");
    s.hasSystemAudio = r.boolean("hasSystemAudio");
    s.hasMicrophone = r.boolean("hasMicrophone");
    s.cursorEvents = snap::list(r, "cursorEvents", &cursorEventsFromJson);
    s.zoomRegions = snap::list(r, "zoomRegions", &zoomRegionsFromJson);
    s.webcamFullscreenRegions = snap::optionalList(r, "webcamFullscreenRegions", &webcamFullscreenRegionsFromJson);
    s.keyPressEvents = snap::optionalList(r, "keyPressEvents", &keyPressEventsFromJson);
    if (r.ok() && r.has("keyPressTimestamps")) {
        const Json& list = r.array("keyPressTimestamps");
        std::vector<double> times;
        for (const Json& t : list) {
            if (!t.is_number() || !std::isfinite(t.get<double>())) {
                r.fail("keyPressTimestamps", QStringLiteral("expected finite numbers"));
                break;
            }
            times.push_back(t.get<double>());
        }
        if (r.ok())
            s.keyPressTimestamps = std::move(times);
    }
    s.videoClips = snap::optionalArray<VideoClipSnap>(r, "videoClips", &VideoClipSnap::fromJson);
    s.cutRegions = snap::optionalArray<CutRegionSnap>(r, "cutRegions", &CutRegionSnap::fromJson);
    s.speedSegments = snap::optionalArray<SpeedSegmentSnap>(r, "speedSegments", &SpeedSegmentSnap::fromJson);
    s.timelineItems = snap::optionalArray<TimelineItemSnap>(r, "timelineItems", &TimelineItemSnap::fromJson);
    s.timelineMarkers = snap::optionalArray<TimelineMarkerSnap>(r, "timelineMarkers", &TimelineMarkerSnap::fromJson);
    s.mediaLibrary = snap::optionalArray<MediaLibraryItemSnap>(r, "mediaLibrary", &MediaLibraryItemSnap::fromJson);
    s.markIn = r.optionalNumber("markIn");
    s.markOut = r.optionalNumber("markOut");
    s.speed = r.optionalNumber("speed");
    s.canvas = snap::optionalObject(r, "canvas", &CanvasSettingsSnap::fromJson);
    s.background = snap::optionalObject(r, "background", &BackgroundSettingsSnap::fromJson);
    s.cursor = snap::optionalObject(r, "cursor", &CursorSettingsSnap::fromJson);
    s.webcam = snap::optionalObject(r, "webcam", &WebcamSettingsSnap::fromJson);
    s.webcam2 = snap::optionalObject(r, "webcam2", &WebcamSettingsSnap::fromJson);
    s.webcam2FullscreenRegions = snap::optionalList(r, "webcam2FullscreenRegions", &webcamFullscreenRegionsFromJson);
    s.zoom = snap::optionalObject(r, "zoom", &ZoomSettingsSnap::fromJson);
    s.audio = snap::optionalObject(r, "audio", &AudioSettingsSnap::fromJson);
    s.exportSettings = snap::optionalObject(r, "export", &ExportSettingsSnap::fromJson);
    s.deviceFrame = snap::optionalObject(r, "deviceFrame", &DeviceFrameSettingsSnap::fromJson);
    s.camera = snap::optionalObject(r, "camera", &CameraSettingsSnap::fromJson);
    s.cameraRegions = snap::optionalArray<CameraRegionSnap>(r, "cameraRegions", &CameraRegionSnap::fromJson);
    return r.finish(std::move(s));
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

#pragma once

// The project document "project.json": one `ProjectSnapshot` object. Required keys must be present,
// non-null and of their type anywhere in the document, or the whole document fails; optional keys
// may be absent or null; unknown keys are ignored. Enumerations are kept as strings so that an
// unknown value never fails a document (the restore falls back per field).

#include "core/JsonCoding.h"
#include "core/Result.h"
#include "model/CodableColor.h"
#include "model/CursorEvent.h"
#include "model/KeyPressEvent.h"
#include "model/WebcamFullscreenRegion.h"
#include "model/ZoomRegion.h"
#include "project/ProjectDocument.h"
#include "project/TimelineItemSnap.h"
#include "project/TimelineSnaps.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvara {

struct CanvasSettingsSnap {
    double padding = 0;
    double cornerRadius = 0;
    double shadowRadius = 0;
    double shadowOpacity = 0;
    double insetPadding = 0;

    Result<Json> toJson() const;
    static Result<CanvasSettingsSnap> fromJson(const Json& json);
};

struct BackgroundSettingsSnap {
    QString type;
    QString style;
    QString wallpaperPreset;
    double blur = 0;
    CodableColor gradientColor1;
    CodableColor gradientColor2;
    CodableColor solidColor;
    std::optional<QString> imageURLPath;
    std::optional<QString> systemWallpaperPath;

    Result<Json> toJson() const;
    static Result<BackgroundSettingsSnap> fromJson(const Json& json);
};

struct CursorSettingsSnap {
    bool enabled = true;
    double size = 0;
    bool smoothing = false;
    bool highlight = false;
    CodableColor highlightColor;
    bool clickAnimation = false;
    bool pressEffect = false;
    bool autoHide = false;

    Result<Json> toJson() const;
    static Result<CursorSettingsSnap> fromJson(const Json& json);
};

struct WebcamSettingsSnap {
    bool enabled = true;
    QString position;
    double size = 0;
    double roundness = 0;
    bool mirror = false;
    bool backgroundRemoval = false;
    double borderWidth = 0;
    double borderOpacity = 0;
    bool shadow = false;
    double opacity = 0;
    std::optional<QString> aspect;
    std::optional<CodableColor> borderColor;
    std::optional<bool> borderBeamEnabled;
    std::optional<double> borderBeamSpeed;
    std::optional<CodableColor> borderBeamColor;
    std::optional<double> shadowRadius;
    std::optional<double> shadowOpacity;
    std::optional<double> shadowYOffset;
    std::optional<double> startOffset;

    Result<Json> toJson() const;
    static Result<WebcamSettingsSnap> fromJson(const Json& json);
};

struct ZoomSettingsSnap {
    bool autoZoom = false;
    double zoomLevel = 0;
    bool zoomAnimated = false;
    bool glideEnabled = false;
    double glideSpeed = 0;

    Result<Json> toJson() const;
    static Result<ZoomSettingsSnap> fromJson(const Json& json);
};

struct AudioSettingsSnap {
    double systemVolume = 0;
    double micVolume = 0;
    bool noiseReduction = false;
    std::optional<bool> autoAudioEnhance;
    std::optional<bool> volumeNormalization;
    std::optional<bool> voiceClarity;
    std::optional<bool> micWasCapturedWithVoiceIsolation;
    bool clickSoundEnabled = false;
    std::optional<QString> clickSoundID;
    std::optional<double> clickSoundVolume;
    std::optional<bool> keyboardSoundEnabled;
    std::optional<QString> keyboardSoundKitID;
    std::optional<QString> keyboardSoundID; // older key; read only, never written
    std::optional<double> keyboardSoundVolume;
    std::optional<bool> zoomSoundEnabled;
    std::optional<QString> zoomSoundID;
    std::optional<double> zoomSoundVolume;
    std::optional<bool> keystrokeSoundEnabled; // carries nothing; never written

    Result<Json> toJson() const;
    static Result<AudioSettingsSnap> fromJson(const Json& json);
};

struct ExportSettingsSnap {
    QString format;
    QString quality;
    QString aspectRatio;

    Result<Json> toJson() const;
    static Result<ExportSettingsSnap> fromJson(const Json& json);
};

struct DeviceFrameSettingsSnap {
    QString frame;
    bool showReflection = false;

    Result<Json> toJson() const;
    static Result<DeviceFrameSettingsSnap> fromJson(const Json& json);
};

struct CameraSettingsSnap {
    double rotationX = 0;
    double rotationY = 0;
    double rotationZ = 0;
    double scale = 1;
    double translateX = 0;
    double translateY = 0;
    double perspectiveDistance = 0;

    Result<Json> toJson() const;
    static Result<CameraSettingsSnap> fromJson(const Json& json);
};

struct ProjectSnapshot {
    static constexpr std::int64_t currentVersion = 2;

    std::int64_t version = currentVersion;
    QString name;
    QDateTime savedAt;
    double screenWidth = 0;
    double screenHeight = 0;
    double duration = 0;
    bool hasSystemAudio = false;
    bool hasMicrophone = false;
    std::vector<CursorEvent> cursorEvents;
    std::vector<ZoomRegion> zoomRegions;
    std::optional<std::vector<WebcamFullscreenRegion>> webcamFullscreenRegions;
    std::optional<std::vector<KeyPressEvent>> keyPressEvents;
    std::optional<std::vector<double>> keyPressTimestamps; // older form; read only
    std::optional<std::vector<VideoClipSnap>> videoClips;
    std::optional<std::vector<CutRegionSnap>> cutRegions;
    std::optional<std::vector<SpeedSegmentSnap>> speedSegments;
    std::optional<std::vector<TimelineItemSnap>> timelineItems;
    std::optional<std::vector<TimelineMarkerSnap>> timelineMarkers;
    std::optional<std::vector<MediaLibraryItemSnap>> mediaLibrary;
    std::optional<double> markIn;
    std::optional<double> markOut;
    std::optional<double> speed;
    std::optional<CanvasSettingsSnap> canvas;
    std::optional<BackgroundSettingsSnap> background;
    std::optional<CursorSettingsSnap> cursor;
    std::optional<WebcamSettingsSnap> webcam;
    std::optional<WebcamSettingsSnap> webcam2;
    std::optional<std::vector<WebcamFullscreenRegion>> webcam2FullscreenRegions;
    std::optional<ZoomSettingsSnap> zoom;
    std::optional<AudioSettingsSnap> audio;
    std::optional<ExportSettingsSnap> exportSettings; // key "export"
    std::optional<DeviceFrameSettingsSnap> deviceFrame;
    std::optional<CameraSettingsSnap> camera;
    std::optional<std::vector<CameraRegionSnap>> cameraRegions;

    // Not stored: the media paths opening refused to read; they are restored offline.
    QSet<QString> refusedMediaPaths;

    Result<Json> toJson() const;
    static Result<ProjectSnapshot> fromJson(const Json& json);
};

} // namespace kelvara

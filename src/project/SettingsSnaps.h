#pragma once

// The settings records of the project document: canvas, background, cursor, webcams, zoom, audio,
// export, device frame and the 3D camera. Each record's table (SettingsSnaps.cpp) lists its keys
// once, with where the editor model keeps each field, and saving, restoring and the coding all walk
// it. Enumerations are kept as strings so that an unknown value never fails a document; restoring
// leaves the model's value for a name that matches no case, and for an absent optional key.

#include "core/JsonCoding.h"
#include "core/Result.h"
#include "model/CameraTrack.h"
#include "model/CameraTransform.h"
#include "model/CodableColor.h"

#include <QString>

#include <optional>

namespace kelvara {

class EditorState;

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

// The "camera" record is the overall camera transform itself, under the same seven keys.
using CameraSettingsSnap = CameraTransform;

// One settings record of the model, read through its accessors.
template <typename Record>
Record makeSettingsSnap(const EditorState& state);

// Writes a settings record into the model through its setters, field by field in the record's order.
template <typename Record>
void applySettingsSnap(const Record& record, EditorState& state);

// A webcam slot's record; "startOffset" only when the slot starts after the screen recording.
WebcamSettingsSnap makeWebcamSettingsSnap(const CameraTrack& track);

// Writes the record into slot 0 or 1 of the editor's cameras, field by field (each assignment is
// one change of `cameras`); absent optional keys and unknown strings leave the slot's value.
void applyWebcamSettingsSnap(const WebcamSettingsSnap& snap, int slot, EditorState& state);

} // namespace kelvara

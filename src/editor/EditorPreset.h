#pragma once

// A named editor look: canvas, background, pointer, zoom, device frame, speed, 3D camera, audio
// levels and clean-up, sound effects and the first webcam. Plain value; stored as one JSON object
// with exactly its 65 field names as keys.

#include "core/JsonCoding.h"
#include "core/Result.h"
#include "model/CameraTransform.h"
#include "model/CodableColor.h"

#include <QString>
#include <QUuid>

#include <vector>

namespace kelvara {

class EditorState;

struct EditorPreset {
    QUuid id;
    QString name;
    double padding = 0.05;
    double cornerRadius = 12;
    double shadowRadius = 20;
    double shadowOpacity = 0.5;
    double insetPadding = 0;
    QString aspectRatio = QStringLiteral("Original");
    QString backgroundType = QStringLiteral("Wallpaper");
    QString wallpaperPreset = QStringLiteral("macOS");
    double backgroundBlur = 0;
    CodableColor solidColor{0.1, 0.1, 0.15, 1};
    CodableColor gradientColor1{0.15, 0.15, 0.25, 1};
    CodableColor gradientColor2{0.35, 0.25, 0.55, 1};
    QString backgroundStyle = QStringLiteral("Dark");
    bool cursorEnabled = true;
    double cursorSize = 3;
    bool cursorSmoothing = true;
    bool cursorHighlight = false;
    CodableColor cursorHighlightColor{1, 1, 0, 1};
    bool clickAnimation = false;
    bool cursorPressEffect = true;
    bool autoHideCursor = false;
    bool autoZoom = true;
    double zoomLevel = 2;
    bool zoomAnimated = true;
    bool glideEnabled = false;
    double glideSpeed = 0.5;
    QString deviceFrame = QStringLiteral("None");
    bool showReflection = false;
    double speed = 1;
    CameraTransform cameraTransform;
    double systemAudioVolume = 1;
    double micVolume = 1;
    bool autoAudioEnhance = false;
    bool noiseReduction = false;
    bool volumeNormalization = false;
    bool voiceClarity = false;
    bool clickSoundEnabled = false;
    QString clickSoundID = QStringLiteral("softTap");
    double clickSoundVolume = 0.6;
    bool keyboardSoundEnabled = false;
    QString keyboardSoundKitID = QStringLiteral("cherrybrown");
    double keyboardSoundVolume = 0.5;
    bool zoomSoundEnabled = false;
    QString zoomSoundID = QStringLiteral("zoomWhoosh");
    double zoomSoundVolume = 0.5;
    bool webcamEnabled = true;
    QString webcamPosition = QStringLiteral("Bottom Left");
    double webcamSize = 0.18;
    double webcamRoundness = 1;
    QString webcamAspect = QStringLiteral("Native");
    bool webcamMirror = false;
    bool webcamBackgroundRemoval = false;
    double webcamOpacity = 1;
    double webcamBorderWidth = 3;
    double webcamBorderOpacity = 0.3;
    CodableColor webcamBorderColor{1, 1, 1, 1};
    bool webcamBorderBeamEnabled = false;
    double webcamBorderBeamSpeed = 0.3;
    CodableColor webcamBorderBeamColor{0.4, 0.7, 1, 1};
    bool webcamShadow = true;
    double webcamShadowRadius = 12;
    double webcamShadowOpacity = 0.4;
    double webcamShadowYOffset = 4;

    // Made once; a fresh id, an empty name and every other field at its default.
    static const EditorPreset& defaultPreset();
    // "Default", "Presentation", "Social Media", "Clean", "Device Showcase", in this order.
    static const std::vector<EditorPreset>& builtInPresets();
    // The model's current look under `name`, with a new id.
    static EditorPreset fromEditorState(const EditorState& state, const QString& name);

    // Every one of the 65 keys; fails on a number that is not finite.
    Result<Json> toJson() const;
    // Needs a string "name"; every other key that is absent or unreadable takes the default
    // preset's value, an "id" that is no UUID gives a new one, unknown keys are ignored.
    static Result<EditorPreset> fromJson(const Json& json);
};

} // namespace kelvara

#pragma once

// A named editor look: canvas, background, pointer, zoom, device frame, speed, 3D camera, audio
// levels and clean-up, sound effects and the first webcam. Plain value; stored as one JSON object
// with "id", "name" and the look's keys.

#include "core/JsonCoding.h"
#include "core/Property.h"
#include "core/Result.h"
#include "model/CameraTransform.h"
#include "model/CodableColor.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <vector>

// The look a preset carries, one row per field in stored order. A row names the field (the preset's
// member, its key in presets and in the last-used look, and the editor model's property of that
// name), its type and default in the preset, and whether the last-used look remembers it. Webcam
// rows also name the field of the first camera slot (`CameraTrack`) that property reads.
// `editor/EditorLook.h` makes the table that capture, apply, the preset's coding and the last-used
// look all walk.
#define KELVARA_EDITOR_LOOK(FIELD, WEBCAM)                                                          \
    FIELD(padding, double, 0.05, lastUsed)                                                           \
    FIELD(cornerRadius, double, 12, lastUsed)                                                        \
    FIELD(shadowRadius, double, 20, lastUsed)                                                        \
    FIELD(shadowOpacity, double, 0.5, lastUsed)                                                      \
    FIELD(insetPadding, double, 0, lastUsed)                                                         \
    FIELD(aspectRatio, QString, QStringLiteral("Original"), presetOnly)                              \
    FIELD(backgroundType, QString, QStringLiteral("Wallpaper"), lastUsed)                            \
    FIELD(wallpaperPreset, QString, QStringLiteral("macOS"), lastUsed)                               \
    FIELD(backgroundBlur, double, 0, lastUsed)                                                       \
    FIELD(solidColor, CodableColor, (CodableColor{0.1, 0.1, 0.15, 1}), presetOnly)                   \
    FIELD(gradientColor1, CodableColor, (CodableColor{0.15, 0.15, 0.25, 1}), presetOnly)             \
    FIELD(gradientColor2, CodableColor, (CodableColor{0.35, 0.25, 0.55, 1}), presetOnly)             \
    FIELD(backgroundStyle, QString, QStringLiteral("Dark"), presetOnly)                              \
    FIELD(cursorEnabled, bool, true, lastUsed)                                                       \
    FIELD(cursorSize, double, 3, lastUsed)                                                           \
    FIELD(cursorSmoothing, bool, true, lastUsed)                                                     \
    FIELD(cursorHighlight, bool, false, lastUsed)                                                    \
    FIELD(cursorHighlightColor, CodableColor, (CodableColor{1, 1, 0, 1}), presetOnly)                \
    FIELD(clickAnimation, bool, false, lastUsed)                                                     \
    FIELD(cursorPressEffect, bool, true, lastUsed)                                                   \
    FIELD(autoHideCursor, bool, false, presetOnly)                                                   \
    FIELD(autoZoom, bool, true, lastUsed)                                                            \
    FIELD(zoomLevel, double, 2, lastUsed)                                                            \
    FIELD(zoomAnimated, bool, true, lastUsed)                                                        \
    FIELD(glideEnabled, bool, false, lastUsed)                                                       \
    FIELD(glideSpeed, double, 0.5, presetOnly)                                                       \
    FIELD(deviceFrame, QString, QStringLiteral("None"), lastUsed)                                    \
    FIELD(showReflection, bool, false, lastUsed)                                                     \
    FIELD(speed, double, 1, lastUsed)                                                                \
    FIELD(cameraTransform, CameraTransform, CameraTransform{}, presetOnly)                           \
    FIELD(systemAudioVolume, double, 1, presetOnly)                                                  \
    FIELD(micVolume, double, 1, presetOnly)                                                          \
    FIELD(autoAudioEnhance, bool, false, presetOnly)                                                 \
    FIELD(noiseReduction, bool, false, presetOnly)                                                   \
    FIELD(volumeNormalization, bool, false, presetOnly)                                              \
    FIELD(voiceClarity, bool, false, presetOnly)                                                     \
    FIELD(clickSoundEnabled, bool, false, presetOnly)                                                \
    FIELD(clickSoundID, QString, QStringLiteral("softTap"), presetOnly)                              \
    FIELD(clickSoundVolume, double, 0.6, presetOnly)                                                 \
    FIELD(keyboardSoundEnabled, bool, false, presetOnly)                                             \
    FIELD(keyboardSoundKitID, QString, QStringLiteral("cherrybrown"), presetOnly)                    \
    FIELD(keyboardSoundVolume, double, 0.5, presetOnly)                                              \
    FIELD(zoomSoundEnabled, bool, false, presetOnly)                                                 \
    FIELD(zoomSoundID, QString, QStringLiteral("zoomWhoosh"), presetOnly)                            \
    FIELD(zoomSoundVolume, double, 0.5, presetOnly)                                                  \
    WEBCAM(webcamEnabled, enabled, bool, true, presetOnly)                                           \
    WEBCAM(webcamPosition, position, QString, QStringLiteral("Bottom Left"), lastUsed)               \
    WEBCAM(webcamSize, size, double, 0.18, lastUsed)                                                 \
    WEBCAM(webcamRoundness, roundness, double, 1, lastUsed)                                          \
    WEBCAM(webcamAspect, aspect, QString, QStringLiteral("Native"), lastUsed)                        \
    WEBCAM(webcamMirror, mirror, bool, false, lastUsed)                                              \
    WEBCAM(webcamBackgroundRemoval, backgroundRemoval, bool, false, lastUsed)                        \
    WEBCAM(webcamOpacity, opacity, double, 1, lastUsed)                                              \
    WEBCAM(webcamBorderWidth, borderWidth, double, 3, lastUsed)                                      \
    WEBCAM(webcamBorderOpacity, borderOpacity, double, 0.3, lastUsed)                                \
    WEBCAM(webcamBorderColor, borderColor, CodableColor, (CodableColor{1, 1, 1, 1}), lastUsed)       \
    WEBCAM(webcamBorderBeamEnabled, borderBeamEnabled, bool, false, lastUsed)                        \
    WEBCAM(webcamBorderBeamSpeed, borderBeamSpeed, double, 0.3, lastUsed)                            \
    WEBCAM(webcamBorderBeamColor, borderBeamColor, CodableColor, (CodableColor{0.4, 0.7, 1, 1}), lastUsed) \
    WEBCAM(webcamShadow, shadow, bool, true, lastUsed)                                               \
    WEBCAM(webcamShadowRadius, shadowRadius, double, 12, lastUsed)                                   \
    WEBCAM(webcamShadowOpacity, shadowOpacity, double, 0.4, lastUsed)                                \
    WEBCAM(webcamShadowYOffset, shadowYOffset, double, 4, lastUsed)

namespace kelvara {

class EditorState;

struct EditorPreset {
    QUuid id;
    QString name;

#define KELVARA_PRESET_MEMBER(field, type, value, memory) type field = value;
#define KELVARA_PRESET_WEBCAM_MEMBER(field, trackField, type, value, memory) type field = value;
    KELVARA_EDITOR_LOOK(KELVARA_PRESET_MEMBER, KELVARA_PRESET_WEBCAM_MEMBER)
#undef KELVARA_PRESET_MEMBER
#undef KELVARA_PRESET_WEBCAM_MEMBER

    // Made once; a fresh id, an empty name and every other field at its default.
    static const EditorPreset& defaultPreset();
    // "Default", "Presentation", "Social Media", "Clean", "Device Showcase", in this order.
    static const std::vector<EditorPreset>& builtInPresets();
    // The model's current look under `name`, with a new id.
    static EditorPreset fromEditorState(const EditorState& state, const QString& name);

    // "id", "name", then every key of the look; fails on a number that is not finite.
    Result<Json> toJson() const;
    // Needs a string "name"; every other key that is absent or unreadable takes the default
    // preset's value, an "id" that is no UUID gives a new one, unknown keys are ignored.
    static Result<EditorPreset> fromJson(const Json& json);
};

// Calls `react` on every change of a setting of the editor look, for as long as `into` holds it.
void observeEditorLook(EditorState& state, ConnectionBag& into, const std::function<void()>& react);

} // namespace kelvara

#pragma once

// Everything the export renderer needs, detached from the editor model so the export can run in
// the background while editing goes on. The movies, zoom regions, pointer samples with their baked
// motion and the recorded screen size travel beside it as separate arguments of the export.

#include "model/CameraRegion.h"
#include "model/CameraTransform.h"
#include "model/CutRegion.h"
#include "model/EditorLookEnums.h"
#include "model/ExportEnums.h"
#include "model/ExportOverlayItem.h"
#include "model/SpeedSegment.h"
#include "model/VideoClip.h"
#include "model/WebcamFullscreenRegion.h"

#include <QString>
#include <QUrl>

#include <array>
#include <optional>
#include <vector>

namespace kelvara {

// One sound mixed into the export: an added audio clip or a sound-effect event.
struct ExportAudioTrack {
    QUrl url;
    // Where the sound starts: in source seconds (the clips end to end, before cuts and speed
    // changes) for `additionalAudioTracks`, in edited-timeline seconds for `sfxEvents`.
    double startTime = 0;
    double volume = 1;
    double trimStart = 0;               // skipped from the file's beginning
    std::optional<double> duration;     // how much is played; no value: no limit
    double fadeIn = 0;
    double fadeOut = 0;
};

// The second camera; each field means what the first camera's "webcam…" field of ExportConfig means.
struct CameraExportConfig {
    QString position;
    double size = 0;
    double roundness = 0;
    QString aspect;
    bool mirror = false;
    bool backgroundRemoval = false;
    double opacity = 0;
    double borderWidth = 0;
    double borderOpacity = 0;
    double borderColorR = 0;
    double borderColorG = 0;
    double borderColorB = 0;
    bool borderBeamEnabled = false;
    double borderBeamSpeed = 0;
    double borderBeamColorR = 0;
    double borderBeamColorG = 0;
    double borderBeamColorB = 0;
    bool shadow = false;
    double shadowRadius = 0;
    double shadowOpacity = 0;
    double shadowYOffset = 0;
    std::vector<WebcamFullscreenRegion> fullscreenRegions;
    double startOffset = 0;
};

struct ExportConfig {
    ExportFormat format = ExportFormat::mp4;
    ExportQuality quality = ExportQuality::original;
    GIFSize gifSize = GIFSize::standard;
    AspectRatio aspectRatio = AspectRatio::original;
    BackgroundStyle background = BackgroundStyle::none;
    // The editor's own colours where the background type asks for them (sRGB, 0–1): one solid
    // colour, or the two stops of a gradient from the top-left corner to the bottom-right one.
    // No value: the style's own colours.
    std::optional<std::array<double, 3>> backgroundSolidColor;
    std::optional<std::array<double, 3>> backgroundGradientStart;
    std::optional<std::array<double, 3>> backgroundGradientEnd;
    double backgroundBlur = 0;          // Gaussian radius, in recorded pixels
    double padding = 0;
    double cornerRadius = 0;
    // The screen's drop shadow (radius in recorded pixels; no shadow at opacity 0), the picture's
    // inset inside its rounded box (a fraction of its width) and the device bezel around it.
    double shadowRadius = 0;
    double shadowOpacity = 0;
    double insetPadding = 0;
    DeviceFrame deviceFrame = DeviceFrame::none;
    bool showReflection = false;        // a soft gloss on the device's bezel
    double speed = 1; // the whole export plays this much faster, on top of the speed segments
    CameraTransform cameraTransform;
    std::vector<CameraRegion> cameraRegions;
    std::vector<ExportVideoClip> videoClips;

    bool cursorEnabled = true;          // off: no pointer is drawn; clicks keep their ripple
    double cursorScale = 3;
    bool cursorSmoothing = true;
    bool clickHighlightEnabled = true;
    bool clickAnimation = false; // clicks ripple even without the highlight
    bool cursorPressEffect = true;
    bool autoHideCursor = false;
    double clickHighlightR = 1;
    double clickHighlightG = 1;
    double clickHighlightB = 0;
    double clickHighlightA = 1;
    bool zoomAnimated = true;
    bool glideEnabled = false;
    double glideSpeed = 0.5;

    // The cut list and the speed segments exactly as the editor plays them (source seconds, in the
    // editor's order). With the clips' total length they make the editor's time map: cuts take no
    // time, where speed segments overlap the later one wins, speeds below 0.1 play at 0.1.
    std::vector<CutRegion> cutRegions;
    std::vector<SpeedSegment> speedSegments;
    ExportCompression compression = ExportCompression::socialMedia;
    int frameRate = 60;

    std::optional<int> systemAudioTrackIndex = 0; // no value: no system audio
    std::optional<int> microphoneTrackIndex;      // no value: no microphone
    double systemAudioVolume = 1;
    double microphoneVolume = 1;
    std::optional<QUrl> preRenderedMicURL; // replaces the microphone track when set
    std::vector<ExportAudioTrack> additionalAudioTracks;
    std::vector<ExportAudioTrack> sfxEvents;

    // The first camera; its defaults differ from a new camera track's on purpose.
    bool webcamEnabled = true;
    double webcamStartOffset = 0;
    QString webcamPosition = QStringLiteral("Bottom Left");
    double webcamSize = 0.18;
    double webcamRoundness = 1;
    QString webcamAspect = QStringLiteral("Native");
    bool webcamMirror = false;
    bool webcamBackgroundRemoval = false; // the person cut out of the picture
    double webcamBorderWidth = 3;
    double webcamBorderOpacity = 0.3;
    double webcamBorderColorR = 1;
    double webcamBorderColorG = 1;
    double webcamBorderColorB = 1;
    bool webcamBorderBeamEnabled = false;
    double webcamBorderBeamSpeed = 1;
    double webcamBorderBeamColorR = 0.4;
    double webcamBorderBeamColorG = 0.7;
    double webcamBorderBeamColorB = 1;
    bool webcamShadow = true;
    double webcamShadowRadius = 12;
    double webcamShadowOpacity = 0.4;
    double webcamShadowYOffset = 4;
    double webcamOpacity = 1;
    std::vector<WebcamFullscreenRegion> webcamFullscreenRegions;

    std::optional<CameraExportConfig> camera2; // no value: no second camera
    std::optional<QUrl> backgroundImageURL;    // drawn for `customImage`
    // Drawn instead when that picture cannot be read: the style of the chosen wallpaper preset.
    std::optional<BackgroundStyle> backgroundImageFallback;
    std::vector<ExportOverlayItem> overlayItems;
};

} // namespace kelvara

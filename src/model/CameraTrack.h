#pragma once

// The settings and media of one webcam slot of the open project. Plain value; project storage
// writes its fields through its own records.

#include "model/EditorLookEnums.h"
#include "model/WebcamFullscreenRegion.h"

#include <QColor>
#include <QImage>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class Player; // the preview player of the camera movie (platform/player)

struct CameraTrack {
    bool enabled = true;
    std::optional<QUrl> url;
    std::shared_ptr<Player> player; // shared: copies of the track show the same player
    std::optional<QImage> thumbnail;
    double startOffset = 0; // seconds of the camera movie against the screen recording
    WebcamPosition position = WebcamPosition::bottomLeft;
    double size = 0.17;
    double roundness = 0.08;
    WebcamAspect aspect = WebcamAspect::portrait;
    bool mirror = false;
    bool backgroundRemoval = false;
    double opacity = 1.0;
    double borderWidth = 0;
    double borderOpacity = 0;
    QColor borderColor = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 1.0f);
    bool borderBeamEnabled = true;
    double borderBeamSpeed = 0.3;
    QColor borderBeamColor = QColor::fromRgbF(0.4f, 0.7f, 1.0f, 1.0f);
    bool shadow = true;
    double shadowRadius = 12;
    double shadowOpacity = 0.4;
    double shadowYOffset = 4;
    std::vector<WebcamFullscreenRegion> fullscreenRegions;
    std::optional<int> selectedFullscreenIndex;
};

} // namespace kelvara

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
#include "project/SettingsSnaps.h"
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

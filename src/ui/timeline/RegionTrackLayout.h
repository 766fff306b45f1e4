#pragma once

// The region tracks' bars (zoom, camera, webcam moments) and the zoom track's colours, level
// cycle, menu lists and texts as pure functions, so every rule is tested without a window.

#include <QColor>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace kelvara::timeline {

inline constexpr double regionTrackHeight = 36;
inline constexpr double regionBarHeight = 30;
inline constexpr double regionBarMinimumWidth = 8;
inline constexpr double regionHandleWidth = 6;
inline constexpr double regionMoveThreshold = 4;   // points before the bar's move drag starts
inline constexpr double regionResizeThreshold = 1; // points before an edge drag starts

inline constexpr std::array<double, 7> zoomLevelCycle{1.5, 2, 2.5, 3, 4, 5, 6};
inline constexpr std::array<double, 5> trackMenuZoomLevels{1.5, 2, 2.5, 3, 4};
inline constexpr std::array<double, 8> regionMenuZoomLevels{1.5, 2, 2.5, 3, 3.5, 4, 5, 6};
struct TransitionSpeed {
    double ramp;
    const char* label; // untranslated: shown through `transitionSpeedText`
};
inline constexpr std::array<TransitionSpeed, 5> zoomTransitionSpeeds{{
    {0, QT_TRANSLATE_NOOP("ZoomTrack", "Snap (none)")},
    {0.15, QT_TRANSLATE_NOOP("ZoomTrack", "Fast (0.15s)")},
    {0.3, QT_TRANSLATE_NOOP("ZoomTrack", "Snappy (0.30s)")},
    {0.6, QT_TRANSLATE_NOOP("ZoomTrack", "Smooth (0.60s)")},
    {1.0, QT_TRANSLATE_NOOP("ZoomTrack", "Cinematic (1.0s)")},
}};
// The menu text of a transition speed, in the user's language.
QString transitionSpeedText(const TransitionSpeed& speed);

// One bar on a track W wide showing D seconds: x and the exact width w of the edited span s…e,
// the drawn width bw = max(8, w) and the centre the drawn bar is laid about.
struct RegionBar {
    double x = 0;
    double w = 0;
    double bw = 0;
    double centreX = 0;
    double left() const { return centreX - bw / 2; }
    double right() const { return centreX + bw / 2; }
};
RegionBar regionBarGeometry(double s, double e, double D, double W);
// Whether the bar has room for its delete button, and where that button's 14-point frame sits.
bool regionBarShowsDelete(const RegionBar& bar);
QPointF regionDeleteButtonCentre(const RegionBar& bar, double trackHeight);
// 8 points above `roomyWidth` of exact width, else 6.
double regionLabelPointSize(const RegionBar& bar, double roomyWidth);

// What lies under a point of one bar, front layer first.
enum class RegionBarPart { none, body, deleteButton, leftHandle, rightHandle };
RegionBarPart regionBarPartAt(const RegionBar& bar, QPointF p, double trackHeight, bool showsDelete);

// Intensity 0…1 of a level and the bar's top and bottom colours.
double zoomIntensity(double level);
QColor zoomTopColour(double level);
QColor zoomBottomColour(double level);
double zoomGlowOpacity(double level);
double zoomGlowRadius(double level);

// The level a double click steps to: the next of the cycle after the level within 0.05, else 1.5.
double nextZoomLevel(double level);

// Texts.
QString zoomLevelText(double level);                 // "2.0x"
QString trackMenuLevelText(double level);           // "2.0x Zoom"
QString zoomRegionMenuTitle(double lengthSeconds);   // "Zoom Region (2.8s)"
// Which menu entries carry the check mark.
bool zoomLevelChecked(double regionLevel, double item);
bool zoomRampChecked(double zoomInRamp, double item);

// A camera region's label: its tilt and turn in whole degrees (toward zero), "Cam" when both are 0.
QString cameraRegionLabel(double rotationX, double rotationY);
QString cameraRegionMenuTitle(double lengthSeconds); // "Camera (3.0s)"

QString webcamFullscreenMenuTitle(double lengthSeconds); // "Webcam Fullscreen (2.5s)"
// The full-screen label's symbol size and whether the word shows, by the bar's exact width.
int webcamFullscreenSymbolSize(const RegionBar& bar);
bool webcamFullscreenShowsWord(const RegionBar& bar);

// Time offset of a drag: D × (x − startX) / W; 0 when the axis is unusable.
double regionDragOffset(double x, double startX, double D, double W);

} // namespace kelvara::timeline

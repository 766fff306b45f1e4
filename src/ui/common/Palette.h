#pragma once

// The editor's colours and sizes, once. Sizes are Qt device-independent pixels.

#include <QColor>
#include <QSize>

#include <array>

class QApplication;

namespace kelvara::palette {

// Pure white at `opacity` (0..1).
QColor white(double opacity);
QColor rgb(double r, double g, double b, double opacity = 1.0);

QColor accent(double opacity = 1.0);           // (0.30, 0.65, 0.75)
QColor editorBackground(double opacity = 1.0); // (0.09, 0.09, 0.11): window, toolbar and sidebar
QColor tabRailBackground();   // (0.08, 0.08, 0.08)
QColor cardFill();            // white 4 %
QColor cardBorder();          // white 6 %
QColor labelText();           // white 50 %
QColor valueText();           // white 55 %
QColor titleText();           // white 92 %
QColor toggleLabelText();     // white 75 %
QColor horizontalRule();      // white 6 %
QColor verticalRule();        // white 5 %
QColor projectDot();          // (0.35, 0.78, 0.48)

// Signals, at `opacity`.
QColor red(double opacity = 1.0);         // (1.0, 0.23, 0.19): recording, refusals, cuts
QColor destructive(double opacity = 1.0); // (1.0, 0.27, 0.23): delete and remove
QColor orange(double opacity = 1.0);      // (1.0, 0.58, 0.0)
QColor yellow(double opacity = 1.0);      // (1.0, 0.8, 0.0)
QColor cyan(double opacity = 1.0);        // (0.2, 0.78, 0.9)
QColor green(double opacity = 1.0);       // (0.20, 0.78, 0.35)
QColor grey(double opacity = 1.0);        // (0.56, 0.56, 0.58)
QColor black(double opacity);
QColor warningText();                     // (0.92, 0.43, 0.39)

// The grounds of the other windows.
QColor windowBackground();                // (0.11, 0.11, 0.13): settings, help, acknowledgments, window picker
QColor panelBackground(double opacity);   // (0.12, 0.12, 0.14): the bar while recording, the teleprompter
QColor pickerFooter();                    // (0.08, 0.08, 0.10)
QColor areaToolbar();                     // (0.1, 0.1, 0.12)
QColor settingsToggle();                  // (0.45, 0.35, 0.95)

// The recording windows' accent (window picker, area overlay) and the picker's chosen tile.
QColor recordingAccent();                 // (0.3, 0.6, 1.0)
QColor pickerSelection();                 // (0.2, 0.35, 0.6) at 40 %
// The recording bar's red and orange, in whole steps of 255 (the red is `red()` rounded so).
QColor recordingRed();                    // 255, 59, 48: the record button, the running dot, badges
QColor pausedOrange();                    // 255, 149, 0: the bar's paused dot and its notices

// The preview's editing aids and the canvas panels.
QColor selectionBlue(double opacity = 1.0);  // (0.3, 0.65, 0.85)
QColor spotlightAmber(double opacity);       // (0.95, 0.78, 0.3)
QColor webcamPlaceholder();                  // (0.2, 0.2, 0.2)
QColor editingRegionNote();                  // (0.75, 0.55, 0.95) at 85 %
QColor webcamTeal(double opacity = 1.0);     // (0.30, 0.75, 0.65)

// The timeline.
QColor playhead(double opacity = 1.0);       // (0.35, 0.75, 0.85)
QColor overlayLaneShade();                   // (0.12, 0.11, 0.15) at 60 %
struct ClipColours {
    QColor top;
    QColor bottom;
};
// The clip bars take these in turn.
const std::array<ClipColours, 4>& clipColours();
QColor systemAudioRow();                     // (0.15, 0.30, 0.28)
QColor microphoneRow();                      // (0.18, 0.22, 0.25)
QColor addedAudioRow();                      // (0.20, 0.22, 0.18)
QColor zoomTrack();                          // (0.17, 0.14, 0.11)
QColor cameraTrack();                        // (0.18, 0.14, 0.22)
QColor cameraBarTop(double opacity);         // (0.7, 0.5, 0.95)
QColor cameraBarBottom(double opacity);      // (0.45, 0.3, 0.85)
QColor cameraBarGlow();                      // (0.5, 0.3, 0.8) at 8 %
QColor webcamTrack();                        // (0.13, 0.20, 0.19)
QColor webcamBarTop(double opacity);         // (0.25, 0.70, 0.60)
QColor webcamBarBottom(double opacity);      // (0.15, 0.55, 0.50)

// The teleprompter's cue marks; the pause's orange also tells of a script that could not be read.
QColor cuePause();                           // (1.0, 0.6, 0.2)
QColor cueCut();                             // (1.0, 0.3, 0.3)
QColor cueBroll();                           // (0.4, 0.7, 1.0)
QColor cueSlow();                            // (0.6, 0.4, 1.0)
QColor cueEmphasis();                        // (0.3, 0.9, 0.5)

// Fusion with a dark palette built from the colours above, for the whole application; its alerts
// fit their titles (`fitAlertsToTheirTitles`).
void applyApplicationStyle(QApplication& app);

} // namespace kelvara::palette

namespace kelvara::metrics {

inline constexpr int toolbarHeight = 44;
inline constexpr int sidebarWidth = 320;
inline constexpr int tabRailWidth = 44;
inline constexpr int ruleThickness = 1;
inline constexpr QSize minimumEditorSize{900, 600};
inline constexpr QSize largestDefaultEditorSize{1440, 900};
inline constexpr int toolbarButtonSide = 30;
inline constexpr int tabButtonWidth = 36;
inline constexpr int tabButtonHeight = 32;
inline constexpr int cardRadius = 8;
inline constexpr double cardBorderWidth = 0.5;
inline constexpr int cardPaddingX = 10;
inline constexpr int cardPaddingY = 8;
inline constexpr int cardOuterSpacing = 2;

} // namespace kelvara::metrics

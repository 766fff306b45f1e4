#pragma once

// The editor's colours and sizes, once. Sizes are Qt device-independent pixels.

#include <QColor>
#include <QSize>

class QApplication;

namespace kelvara::palette {

// Pure white at `opacity` (0..1).
QColor white(double opacity);
QColor rgb(double r, double g, double b, double opacity = 1.0);

QColor accent();              // (0.30, 0.65, 0.75)
QColor editorBackground();    // (0.09, 0.09, 0.11): window, toolbar and sidebar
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

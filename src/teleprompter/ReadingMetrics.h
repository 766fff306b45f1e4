#pragma once

// Reading speed, scroll geometry and paging of the teleprompter as pure functions.

#include "teleprompter/Script.h"

#include <QString>

namespace kelvara {

inline constexpr double kDefaultScrollSpeed = 1.0;
inline constexpr double kDefaultFontSize = 18.0;
inline constexpr double kDefaultWindowOpacity = 1.0;

// Stored or edited settings may be anything; these give the values the prompter works with.
double usableScrollSpeed(double speed);     // 0.25 ... 4; not finite: 1
double usableFontSize(double fontSize);     // 8 ... 96 as is; otherwise 18
double usableWindowOpacity(double opacity); // 0.3 ... 1; not finite: 1

// "40s", "1m", "2m 30s" at 150 words a minute times the speed.
QString readingTimeText(int wordCount, double scrollSpeed);
// Estimated height of the script in a 280-point column, 1.5 × font size per line.
double contentHeight(qsizetype characterCount, double fontSize);
// Speed that covers `height` in the reading time; 0 for an empty script.
double pointsPerSecond(int wordCount, double scrollSpeed, double height);
double scrollProgress(TeleprompterScrollMode mode, double scrollOffset, double height, int currentPage,
                      int pageCount);
// The page that holds the scroll position; never past the last page.
int pageForScrollOffset(double scrollOffset, double height, int pageCount);
// The scroll position where a page begins.
double scrollOffsetForPage(int page, int pageCount, double height);

} // namespace kelvara

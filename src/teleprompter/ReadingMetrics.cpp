#include "teleprompter/ReadingMetrics.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {
constexpr double kWordsPerMinute = 150;
constexpr double kColumnWidth = 280;
constexpr double kCharacterWidthPerPoint = 0.55;
constexpr double kLineHeightPerPoint = 1.5;
} // namespace

double usableScrollSpeed(double speed)
{
    return std::isfinite(speed) ? std::clamp(speed, 0.25, 4.0) : kDefaultScrollSpeed;
}

double usableFontSize(double fontSize)
{
    return std::isfinite(fontSize) && fontSize >= 8 && fontSize <= 96 ? fontSize : kDefaultFontSize;
}

double usableWindowOpacity(double opacity)
{
    return std::isfinite(opacity) ? std::clamp(opacity, 0.3, 1.0) : kDefaultWindowOpacity;
}

QString readingTimeText(int wordCount, double scrollSpeed)
{
    const double minutes = wordCount / (usableScrollSpeed(scrollSpeed) * kWordsPerMinute);
    if (minutes < 1)
        return QString::number(static_cast<long long>(minutes * 60)) + QLatin1Char('s');
    const auto whole = static_cast<long long>(minutes);
    const auto seconds = static_cast<long long>((minutes - static_cast<double>(whole)) * 60);
    if (seconds < 1)
        return QString::number(whole) + QLatin1Char('m');
    return QString::number(whole) + QStringLiteral("m ") + QString::number(seconds) + QLatin1Char('s');
}

double contentHeight(qsizetype characterCount, double fontSize)
{
    const double size = usableFontSize(fontSize);
    const double perLine = std::max(1.0, std::trunc(kColumnWidth / (size * kCharacterWidthPerPoint)));
    return static_cast<double>(characterCount) / perLine * (size * kLineHeightPerPoint);
}

double pointsPerSecond(int wordCount, double scrollSpeed, double height)
{
    if (wordCount < 1 || !(scrollSpeed > 0))
        return 0;
    const double seconds = wordCount / (usableScrollSpeed(scrollSpeed) * kWordsPerMinute) * 60;
    if (!(seconds > 0))
        return 0;
    return height / seconds;
}

double scrollProgress(TeleprompterScrollMode mode, double scrollOffset, double height, int currentPage,
                      int pageCount)
{
    if (mode == TeleprompterScrollMode::manual)
        return pageCount > 0 ? (currentPage + 1.0) / pageCount : 0.0;
    if (scrollOffset > 0 && height > 0)
        return std::min(scrollOffset / height, 1.0);
    return 0;
}

int pageForScrollOffset(double scrollOffset, double height, int pageCount)
{
    if (pageCount <= 0 || !(height > 0))
        return 0;
    double ratio = scrollOffset / height;
    ratio = std::isnan(ratio) ? 0.0 : std::clamp(ratio, 0.0, 1.0);
    return std::min(pageCount - 1, static_cast<int>(ratio * pageCount));
}

double scrollOffsetForPage(int page, int pageCount, double height)
{
    return pageCount > 0 ? static_cast<double>(page) / pageCount * height : 0.0;
}

} // namespace kelvara

#include "ui/teleprompter/TeleprompterRules.h"

#include "core/Numbers.h"
#include "teleprompter/TeleprompterState.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// Where a span of `length` starting at `start` goes to lie within [low, low + room].
int keptWithin(int start, int length, int low, int room)
{
    return std::clamp(start, low, low + std::max(0, room - length));
}

QString tr(const char* text)
{
    return QCoreApplication::translate("TeleprompterView", text);
}

} // namespace

QRect teleprompterFrameBeside(const QRect& barFrame, const QRect& available, QSize size)
{
    if (!available.isValid())
        return QRect(barFrame.x() + barFrame.width() + kTeleprompterGapToBar, barFrame.y(), size.width(), size.height());
    const QSize fitted = size.boundedTo(available.size()).expandedTo(kTeleprompterMinimumSize);
    const int availableRight = available.x() + available.width();
    const int barRight = barFrame.x() + barFrame.width();
    const int rightOfBar = barRight + kTeleprompterGapToBar;
    const int leftOfBar = barFrame.x() - kTeleprompterGapToBar - fitted.width();
    const int roomRight = availableRight - rightOfBar;
    const int roomLeft = barFrame.x() - kTeleprompterGapToBar - available.x();
    // Right when it fits, else left when that fits, else the side with more room (covering
    // less of the bar once kept on the screen).
    int left = rightOfBar;
    if (roomRight < fitted.width() && (roomLeft >= fitted.width() || roomLeft > roomRight))
        left = leftOfBar;
    return QRect(keptWithin(left, fitted.width(), available.x(), available.width()),
                 keptWithin(barFrame.y(), fitted.height(), available.y(), available.height()), fitted.width(),
                 fitted.height());
}

TeleprompterMainArea teleprompterMainArea(bool isCountingDown, bool isRecording, bool isLive,
                                          TeleprompterScrollMode mode)
{
    if (isCountingDown)
        return TeleprompterMainArea::countdown;
    if (!isRecording && !isLive)
        return TeleprompterMainArea::editor;
    return mode == TeleprompterScrollMode::manual ? TeleprompterMainArea::pages : TeleprompterMainArea::scrolling;
}

TeleprompterKeyAction teleprompterKeyAction(int key, TeleprompterScrollMode mode, bool isLive, bool isCountingDown)
{
    if (!isLive)
        return TeleprompterKeyAction::none;
    if (mode == TeleprompterScrollMode::manual) {
        if (isCountingDown)
            return TeleprompterKeyAction::none;
        switch (key) {
        case Qt::Key_Space:
        case Qt::Key_Right:
        case Qt::Key_Down:
            return TeleprompterKeyAction::nextPage;
        case Qt::Key_Left:
        case Qt::Key_Up:
            return TeleprompterKeyAction::previousPage;
        default:
            return TeleprompterKeyAction::none;
        }
    }
    switch (key) {
    case Qt::Key_Space:
        return TeleprompterKeyAction::togglePause;
    case Qt::Key_Up:
        return TeleprompterKeyAction::faster;
    case Qt::Key_Down:
        return TeleprompterKeyAction::slower;
    default:
        return TeleprompterKeyAction::none;
    }
}

bool applyTeleprompterKey(TeleprompterState& state, int key)
{
    switch (teleprompterKeyAction(key, state.scrollMode(), state.isLive(), state.isCountingDown())) {
    case TeleprompterKeyAction::none:
        return false;
    case TeleprompterKeyAction::nextPage:
        state.nextPage();
        break;
    case TeleprompterKeyAction::previousPage:
        state.previousPage();
        break;
    case TeleprompterKeyAction::togglePause:
        state.isPaused = !state.isPaused();
        break;
    case TeleprompterKeyAction::faster:
        state.scrollSpeed = std::min(state.scrollSpeed() + 0.25, 4.0);
        break;
    case TeleprompterKeyAction::slower:
        state.scrollSpeed = std::max(state.scrollSpeed() - 0.25, 0.25);
        break;
    }
    return true;
}

QString speedReadout(double speed)
{
    return printfFormat("%.1fx", speed);
}

QString opacityReadout(double opacity)
{
    const double percent = opacity * 100;
    return QString::asprintf("%lld%%", std::isfinite(percent) ? static_cast<long long>(std::trunc(percent)) : 0LL);
}

TeleprompterStatusTexts teleprompterStatusTexts(const TeleprompterState& state)
{
    if (state.scrollMode() == TeleprompterScrollMode::manual) {
        return {tr("Page %1/%2").arg(state.currentPage() + 1).arg(static_cast<qsizetype>(state.pages().size())),
                tr("Manual")};
    }
    return {QString::asprintf("%lld%%", static_cast<long long>(std::trunc(state.progress() * 100))),
            tr("%1 speed").arg(speedReadout(state.scrollSpeed()))};
}

PageBarModel pageBarModel(int currentPage, int pageCount)
{
    PageBarModel model;
    model.label = tr("Page %1 of %2").arg(currentPage + 1).arg(pageCount);
    model.previousEnabled = currentPage >= 1;
    model.nextEnabled = currentPage < pageCount - 1;
    if (pageCount <= 12) {
        model.dots = pageCount;
        model.currentDot = currentPage;
    }
    return model;
}

} // namespace kelvara

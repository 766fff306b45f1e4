#pragma once

// The teleprompter window's rules as pure functions: where it goes beside the recording bar, which
// main area it shows, what a key does, and the texts of its status row and page bar.

#include "teleprompter/Script.h"

#include <QRect>
#include <QSize>
#include <QString>

namespace kelvara {

class TeleprompterState;

inline constexpr QSize kTeleprompterWindowSize{320, 500};
inline constexpr QSize kTeleprompterMinimumSize{260, 400};
inline constexpr QSize kTeleprompterMaximumSize{600, 900};
inline constexpr int kTeleprompterGapToBar = 8;

// The window's frame beside the recording bar: right of it when it fits within `available`, else
// left of it when that fits, else on the roomier side; tops level; then moved (and shrunk, never
// below the minimum) to lie on `available`.
QRect teleprompterFrameBeside(const QRect& barFrame, const QRect& available, QSize size = kTeleprompterWindowSize);

enum class TeleprompterMainArea { countdown, editor, scrolling, pages };
TeleprompterMainArea teleprompterMainArea(bool isCountingDown, bool isRecording, bool isLive,
                                          TeleprompterScrollMode mode);

enum class TeleprompterKeyAction { none, nextPage, previousPage, togglePause, faster, slower };
// `key` is a Qt::Key. Keys act only on a live prompter, and page keys not during a countdown.
TeleprompterKeyAction teleprompterKeyAction(int key, TeleprompterScrollMode mode, bool isLive, bool isCountingDown);
// Carries out the key's action on the state; false when the key is not the prompter's.
bool applyTeleprompterKey(TeleprompterState& state, int key);

// "Page 3/7" and "Manual", or "45%" and "1.5x speed".
struct TeleprompterStatusTexts {
    QString left;
    QString right;
};
TeleprompterStatusTexts teleprompterStatusTexts(const TeleprompterState& state);
// "1.0x" and "85%" beside the sliders.
QString speedReadout(double speed);
QString opacityReadout(double opacity);

struct PageBarModel {
    QString label;           // "Page 1 of 4"
    bool previousEnabled = false;
    bool nextEnabled = false;
    int dots = 0;            // one per page up to 12, none above
    int currentDot = -1;
};
PageBarModel pageBarModel(int currentPage, int pageCount);

} // namespace kelvara

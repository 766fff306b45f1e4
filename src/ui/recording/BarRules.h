#pragma once

// The recording bar's rules that need no window: which face a status shows, when Record may be
// pressed, what the source buttons show after a pick, display names, where bubbles go, and the
// one-answer guard of the pickers.

#include "editor/RecordingStatus.h"
#include "platform/capture/ScreenContent.h"
#include "recording/CaptureSource.h"
#include "recording/RecordingManager.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

// `starting`: the recording face, saying the take is starting, with Stop and Discard already at
// hand (carried out as soon as the take has begun).
enum class BarFace { idle, starting, recording, finishing };
BarFace faceForStatus(RecordingStatus status);

// Record may be pressed while idle with a source chosen and no start under way.
bool recordEnabled(bool hasSource, RecordingStatus status, bool starting);

SourceMode modeOfSource(const CaptureSource& source);
// The mode the source buttons show once a pick has ended: the kind of the source that will really
// be recorded (a cancelled pick leaves the earlier source), the picked mode only without any.
SourceMode sourceModeAfterPick(SourceMode picked, const std::optional<CaptureSource>& selected);

// "Display 2 — 2560×1440": the screen's name when one matches, else the position from 1.
QString displayMenuTitle(const ScreenDisplay& display, int position, const QString& screenName);

enum class CameraBubbleSlot { primary, secondary };
// A new bubble: 200×200, 24 from the right and bottom of the available area; the second to the
// left of the first, 16 apart.
QRect cameraBubbleRect(const QRect& available, CameraBubbleSlot slot);

// The level meter's fill: 0..1; below 0 and not-a-number count as 0.
double meterFill(double level);

// The badge text of a zone count; empty without zones.
QString blurBadgeText(std::size_t count);

// The drawing surface's two hint lines for `existing` zones and `drawn` new ones.
std::pair<QString, QString> blurDrawingHint(std::size_t existing, std::size_t drawn);

// A picker's caller is answered exactly once: opening a new pick first answers the waiting one
// with none, and an answer from an earlier pick (a late callback of a panel already replaced)
// is ignored. Main thread.
template <typename T>
class PendingPick {
public:
    using Answer = std::function<void(std::optional<T>)>;

    ~PendingPick() { cancel(); }

    // Answers a waiting caller with none, then waits for this one; returns the pick's ticket.
    std::uint64_t open(Answer answer)
    {
        cancel();
        m_answer = std::move(answer);
        return ++m_ticket;
    }
    // Answers the caller of `ticket`; false when that pick has already been answered or replaced.
    bool answer(std::uint64_t ticket, std::optional<T> value)
    {
        if (ticket != m_ticket || !m_answer)
            return false;
        Answer answer = std::exchange(m_answer, nullptr);
        answer(std::move(value));
        return true;
    }
    void cancel()
    {
        if (m_answer) {
            Answer answer = std::exchange(m_answer, nullptr);
            answer(std::nullopt);
        }
    }
    bool isWaiting() const { return static_cast<bool>(m_answer); }
    std::uint64_t ticket() const { return m_ticket; }

private:
    Answer m_answer;
    std::uint64_t m_ticket = 0;
};

} // namespace kelvara

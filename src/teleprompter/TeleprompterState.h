#pragma once

// The one teleprompter model: the script and its reading settings (kept in the user defaults under
// "teleprompter.*"), the metrics derived from them, and the live scroll and page state of a
// recording. Main thread only.

#include "core/Property.h"
#include "core/Result.h"
#include "platform/system/UserDefaults.h"
#include "teleprompter/ReadingMetrics.h"
#include "teleprompter/Script.h"

#include <QMetaObject>
#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace kelvara {

// A script holds at most this much text (as UTF-8) however it comes: imported, dropped, pasted or
// typed. A script is text someone reads aloud.
inline constexpr qint64 kMaxScriptFileBytes = 1024 * 1024;

// Whether `text` fits in a script.
bool fitsInScript(const QString& text);
// What the user is told when text was refused because the script would grow beyond the limit.
QString scriptTooLargeMessage();

// A regular file of at most `kMaxScriptFileBytes`, as UTF-8, or UTF-16/32 with a byte-order mark.
// Blocking I/O: call it off the main thread where the file may be slow.
Result<QString> readScriptFile(const QString& path);
// Text bytes as `readScriptFile` decodes them (unreadable for anything else).
Result<QString> decodeScriptText(const QByteArray& bytes);

class TeleprompterState {
public:
    static constexpr std::chrono::milliseconds kSaveDelay{500};
    // How often the scroll timer ticks; each tick scrolls by the time that really passed.
    static constexpr int kTicksPerSecond = 60;
    // Monotonic seconds; a test steps its own.
    using Clock = std::function<double()>;

    explicit TeleprompterState(UserDefaults& defaults = UserDefaults::standard());
    // Writes a pending script save before going.
    ~TeleprompterState();
    TeleprompterState(const TeleprompterState&) = delete;
    TeleprompterState& operator=(const TeleprompterState&) = delete;

    Property<QString> scriptText;
    Property<double> scrollSpeed;
    Property<double> fontSize;
    Property<bool> isVisible;
    Property<double> windowOpacity;
    Property<TeleprompterScrollMode> scrollMode;
    Property<bool> isAutoScrolling{false};
    Property<double> scrollOffset{0.0};
    Property<bool> isPaused{false};
    Property<int> countdownValue{0};
    Property<bool> isCountingDown{false};
    Property<int> currentPage{0};
    Property<bool> isLive{false};
    // Why the script could not be kept in the settings at its last save; empty when it was.
    Property<QString, Equality::never> saveProblem{QString()};

    int wordCount() const;
    QString readingTimeText() const;
    double contentHeight() const;
    double pointsPerSecond() const;
    double progress() const;
    const std::vector<ScriptSegment>& segments() const;
    const std::vector<QString>& pages() const;
    QString currentPageText() const;

    void nextPage();
    void previousPage();
    int pageForScrollOffset() const;

    // Goes live for a recording; a blank script leaves the prompter idle.
    void start();
    void startScrolling();
    // The window was hidden: the timer stops, the scroll stays engaged.
    void suspendScrolling();
    void resumeScrollingIfNeeded();
    void setScrollMode(TeleprompterScrollMode mode);
    // Leaves the live state and writes a pending script save at once.
    void stop();
    void resetPosition();
    // Replaces the script with a text file (`readScriptFile`); on failure nothing changes.
    Status importScript(const QString& path);
    void scheduleSave();
    void flushPendingSave();

    // One tick of the continuous scroll: the time since the last tick at the reading speed.
    void advanceScroll();
    void setClock(Clock clock) { m_clock = std::move(clock); }
    bool hasScrollTimer() const { return m_scrollTimer != nullptr; }
    bool hasPendingSave() const;
    // Changes with every assignment of the script: views keyed by it redo their work only then.
    quint64 scriptRevision() const { return m_scriptRevision; }

private:
    struct WordCountCache {
        quint64 revision = 0;
        int words = 0;
        qsizetype characters = 0;
    };
    struct SegmentCache {
        quint64 revision = 0;
        std::vector<ScriptSegment> segments;
    };
    struct PagesCache {
        quint64 revision = 0;
        double fontSize = 0;
        std::vector<QString> pages;
    };

    const WordCountCache& textCounts() const;
    int pageCount() const;
    void createScrollTimer();
    void stopScrollTimer();
    double now() const;
    // Scrolls by the time since the last tick when `moving`, and makes now the last tick.
    void scrollUntilNow(bool moving);
    void writeScript();

    UserDefaults& m_defaults;
    std::unique_ptr<QTimer> m_scrollTimer;
    Clock m_clock;
    // When the scroll last moved, or was engaged or held; none while no timer runs.
    std::optional<double> m_lastTick;
    std::unique_ptr<QTimer> m_countdownTimer;
    std::unique_ptr<QTimer> m_saveTimer;
    QMetaObject::Connection m_quitConnection;
    // Counts every assignment of the script; the caches hold the revision they were made for.
    quint64 m_scriptRevision = 0;
    mutable std::optional<WordCountCache> m_wordCountCache;
    mutable std::optional<SegmentCache> m_segmentCache;
    mutable std::optional<PagesCache> m_pagesCache;
};

} // namespace kelvara

#include "teleprompter/TeleprompterState.h"

#include "core/Text.h"
#include "core/FileDescriptor.h"
#include "core/SystemError.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelvara {

namespace {

namespace Key {
const QString scriptText = QStringLiteral("teleprompter.scriptText");
const QString scrollSpeed = QStringLiteral("teleprompter.scrollSpeed");
const QString fontSize = QStringLiteral("teleprompter.fontSize");
const QString isVisible = QStringLiteral("teleprompter.isVisible");
const QString windowOpacity = QStringLiteral("teleprompter.windowOpacity");
const QString scrollMode = QStringLiteral("teleprompter.scrollMode");
} // namespace Key

// A script is text someone reads aloud; anything larger is not one.
constexpr qint64 kMaxScriptBytes = 8 * 1024 * 1024;

std::optional<double> storedNumber(const UserDefaults& defaults, const QString& key)
{
    const auto value = defaults.object(key);
    if (!value)
        return std::nullopt;
    switch (value->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value->toDouble();
    default:
        return std::nullopt;
    }
}

Result<QString> readScriptFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking so a FIFO cannot hold the main thread; only regular files are read.
    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return systemError(errno, path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return systemError(errno, path);
    if (!S_ISREG(info.st_mode))
        return Error(ErrorKind::unsupported, QStringLiteral("Not a regular file: %1").arg(path));
    if (info.st_size > kMaxScriptBytes)
        return Error(ErrorKind::tooLarge, QStringLiteral("The script file is too large: %1").arg(path));
    QByteArray bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return systemError(errno, path);
        }
        if (got == 0)
            break;
        if (bytes.size() + got > kMaxScriptBytes)
            return Error(ErrorKind::tooLarge, QStringLiteral("The script file is too large: %1").arg(path));
        bytes.append(buffer, got);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return Error(ErrorKind::unreadable, QStringLiteral("The script file is not UTF-8 text: %1").arg(path));
    return text;
}

} // namespace

TeleprompterState::TeleprompterState(UserDefaults& defaults)
    : scriptText(defaults.string(Key::scriptText).value_or(QString()))
    , scrollSpeed(usableScrollSpeed(storedNumber(defaults, Key::scrollSpeed).value_or(kDefaultScrollSpeed)))
    , fontSize(usableFontSize(storedNumber(defaults, Key::fontSize).value_or(kDefaultFontSize)))
    // The window is closed at launch, whatever was stored when the last run ended.
    , isVisible(false)
    , windowOpacity(usableWindowOpacity(storedNumber(defaults, Key::windowOpacity).value_or(kDefaultWindowOpacity)))
    , scrollMode(defaults.string(Key::scrollMode) == QStringLiteral("manual") ? TeleprompterScrollMode::manual
                                                                             : TeleprompterScrollMode::automatic)
    , m_defaults(defaults)
{
    constexpr auto every = AfterChange::everyAssignment;
    scriptText.setAfterChange(every, [this](const QString&) { scheduleSave(); });
    // A pause holds the scroll from the moment it is set, not from the next tick.
    isPaused.setAfterChange(AfterChange::whenChanged,
                            [this](const bool& wasPaused) { scrollUntilNow(isAutoScrolling() && !wasPaused); });
    scrollSpeed.setAfterChange(every, [this](const double&) { m_defaults.setDouble(Key::scrollSpeed, scrollSpeed()); });
    fontSize.setAfterChange(every, [this](const double&) { m_defaults.setDouble(Key::fontSize, fontSize()); });
    isVisible.setAfterChange(every, [this](const bool&) { m_defaults.setBool(Key::isVisible, isVisible()); });
    windowOpacity.setAfterChange(every,
                                 [this](const double&) { m_defaults.setDouble(Key::windowOpacity, windowOpacity()); });
    scrollMode.setAfterChange(
        every, [this](const TeleprompterScrollMode&) { m_defaults.setString(Key::scrollMode, toRawString(scrollMode())); });
    if (auto* app = QCoreApplication::instance())
        m_quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, [this] { flushPendingSave(); });
}

TeleprompterState::~TeleprompterState()
{
    QObject::disconnect(m_quitConnection);
    flushPendingSave();
}

const TeleprompterState::WordCountCache& TeleprompterState::textCounts() const
{
    if (!m_wordCountCache || m_wordCountCache->text != scriptText())
        m_wordCountCache = WordCountCache{scriptText(), countWords(scriptText()), characterCount(scriptText())};
    return *m_wordCountCache;
}

int TeleprompterState::wordCount() const
{
    return textCounts().words;
}

QString TeleprompterState::readingTimeText() const
{
    return kelvara::readingTimeText(wordCount(), scrollSpeed());
}

double TeleprompterState::contentHeight() const
{
    return kelvara::contentHeight(textCounts().characters, fontSize());
}

double TeleprompterState::pointsPerSecond() const
{
    return kelvara::pointsPerSecond(wordCount(), scrollSpeed(), contentHeight());
}

double TeleprompterState::progress() const
{
    return scrollProgress(scrollMode(), scrollOffset(), contentHeight(), currentPage(), pageCount());
}

const std::vector<ScriptSegment>& TeleprompterState::segments() const
{
    if (!m_segmentCache || m_segmentCache->text != scriptText())
        m_segmentCache = SegmentCache{scriptText(), parseSegments(scriptText())};
    return m_segmentCache->segments;
}

const std::vector<QString>& TeleprompterState::pages() const
{
    if (!m_pagesCache || m_pagesCache->text != scriptText() || m_pagesCache->fontSize != fontSize())
        m_pagesCache = PagesCache{scriptText(), fontSize(), paginate(scriptText(), usableFontSize(fontSize()))};
    return m_pagesCache->pages;
}

int TeleprompterState::pageCount() const
{
    return static_cast<int>(pages().size());
}

QString TeleprompterState::currentPageText() const
{
    const int page = currentPage();
    return page >= 0 && page < pageCount() ? pages()[static_cast<std::size_t>(page)] : QString();
}

void TeleprompterState::nextPage()
{
    if (currentPage() < pageCount() - 1)
        currentPage = currentPage() + 1;
}

void TeleprompterState::previousPage()
{
    if (currentPage() >= 1)
        currentPage = currentPage() - 1;
}

int TeleprompterState::pageForScrollOffset() const
{
    return kelvara::pageForScrollOffset(scrollOffset(), contentHeight(), pageCount());
}

void TeleprompterState::start()
{
    if (isBlank(scriptText()))
        return;
    isLive = true;
    isCountingDown = false;
    countdownValue = 0;
    if (scrollMode() == TeleprompterScrollMode::automatic)
        startScrolling();
}

void TeleprompterState::startScrolling()
{
    isAutoScrolling = true;
    isPaused = false;
    createScrollTimer();
}

void TeleprompterState::createScrollTimer()
{
    stopScrollTimer();
    // Owned by the state, so no tick outlives it.
    m_scrollTimer = std::make_unique<QTimer>();
    m_scrollTimer->setTimerType(Qt::PreciseTimer);
    m_scrollTimer->setInterval(1000 / kTicksPerSecond);
    QObject::connect(m_scrollTimer.get(), &QTimer::timeout, [this] { advanceScroll(); });
    m_lastTick = now();
    m_scrollTimer->start();
}

double TeleprompterState::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void TeleprompterState::advanceScroll()
{
    // The timer's interval is whole milliseconds and its ticks come late under load: a fixed step
    // per tick would drift from the reading speed shown.
    scrollUntilNow(isAutoScrolling() && !isPaused());
}

void TeleprompterState::scrollUntilNow(bool moving)
{
    if (!m_scrollTimer || !m_lastTick)
        return;
    const double t = now();
    const double passed = std::max(0.0, t - *m_lastTick);
    m_lastTick = t;
    if (moving)
        scrollOffset = scrollOffset() + pointsPerSecond() * passed;
}

void TeleprompterState::suspendScrolling()
{
    stopScrollTimer();
}

void TeleprompterState::resumeScrollingIfNeeded()
{
    if (!isLive() || !isAutoScrolling() || scrollMode() != TeleprompterScrollMode::automatic || m_scrollTimer)
        return;
    createScrollTimer();
}

void TeleprompterState::setScrollMode(TeleprompterScrollMode mode)
{
    if (mode == scrollMode())
        return;
    if (mode == TeleprompterScrollMode::manual)
        currentPage = pageForScrollOffset();
    else
        scrollOffset = scrollOffsetForPage(currentPage(), pageCount(), contentHeight());
    scrollMode = mode;
    if (!isLive())
        return;
    if (mode == TeleprompterScrollMode::manual) {
        isAutoScrolling = false;
        stopScrollTimer();
    } else {
        startScrolling();
    }
}

void TeleprompterState::stop()
{
    isAutoScrolling = false;
    isPaused = false;
    isCountingDown = false;
    isLive = false;
    m_countdownTimer.reset();
    stopScrollTimer();
    flushPendingSave();
}

void TeleprompterState::resetPosition()
{
    scrollOffset = 0.0;
    currentPage = 0;
}

Status TeleprompterState::importScript(const QString& path)
{
    auto text = readScriptFile(path);
    if (!text)
        return text.error();
    scriptText = std::move(*text);
    return {};
}

void TeleprompterState::scheduleSave()
{
    if (!m_saveTimer) {
        m_saveTimer = std::make_unique<QTimer>();
        m_saveTimer->setSingleShot(true);
        m_saveTimer->setInterval(kSaveDelay);
        QObject::connect(m_saveTimer.get(), &QTimer::timeout, [this] { writeScript(); });
    }
    m_saveTimer->start();
}

bool TeleprompterState::hasPendingSave() const
{
    return m_saveTimer && m_saveTimer->isActive();
}

void TeleprompterState::flushPendingSave()
{
    if (hasPendingSave()) {
        m_saveTimer->stop();
        writeScript();
    }
}

void TeleprompterState::writeScript()
{
    m_defaults.setString(Key::scriptText, scriptText());
}

void TeleprompterState::stopScrollTimer()
{
    m_scrollTimer.reset();
    m_lastTick.reset();
}

} // namespace kelvara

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
        defaults.noteUnusable(key);
        return std::nullopt;
    }
}

Error tooLargeError()
{
    return Error(ErrorKind::tooLarge, QStringLiteral("The script file is larger than 1 MB and was not imported."));
}

} // namespace

bool fitsInScript(const QString& text)
{
    // Each UTF-16 unit is one to three bytes of UTF-8: most texts are decided without encoding.
    if (text.size() > kMaxScriptFileBytes)
        return false;
    if (text.size() * 3 <= kMaxScriptFileBytes)
        return true;
    return text.toUtf8().size() <= kMaxScriptFileBytes;
}

QString scriptTooLargeMessage()
{
    return QCoreApplication::translate("kelvara::TeleprompterState",
                                       "A script can hold at most 1 MB of text; the text was not added.");
}

Result<QString> decodeScriptText(const QByteArray& bytes)
{
    // A byte-order mark names UTF-16 or UTF-32; anything else must be UTF-8.
    const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // A NUL is no text character; UTF-16 without a mark decodes to them.
    if (decoder.hasError() || text.contains(QChar(0)))
        return Error(ErrorKind::unreadable,
                     QStringLiteral("The script file is not text in UTF-8 or UTF-16 and was not imported."));
    return text;
}

Result<QString> readScriptFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking so a FIFO cannot hold the reader; only regular files are read.
    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return systemError(errno, path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return systemError(errno, path);
    if (!S_ISREG(info.st_mode))
        return Error(ErrorKind::unsupported, QStringLiteral("Not a regular file: %1").arg(path));
    if (info.st_size > kMaxScriptFileBytes)
        return tooLargeError();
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
        // The file may grow while it is read.
        if (bytes.size() + got > kMaxScriptFileBytes)
            return tooLargeError();
        bytes.append(buffer, got);
    }
    return decodeScriptText(bytes);
}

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
    scriptText.setAfterChange(every, [this](const QString&) {
        ++m_scriptRevision;
        scheduleSave();
    });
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
    // Keyed by the script's revision: comparing texts would cost the script's length on every tick.
    if (!m_wordCountCache || m_wordCountCache->revision != m_scriptRevision)
        m_wordCountCache = WordCountCache{m_scriptRevision, countWords(scriptText()), characterCount(scriptText())};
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
    if (!m_segmentCache || m_segmentCache->revision != m_scriptRevision)
        m_segmentCache = SegmentCache{m_scriptRevision, parseSegments(scriptText())};
    return m_segmentCache->segments;
}

const std::vector<QString>& TeleprompterState::pages() const
{
    if (!m_pagesCache || m_pagesCache->revision != m_scriptRevision || m_pagesCache->fontSize != fontSize())
        m_pagesCache = PagesCache{m_scriptRevision, fontSize(), paginate(scriptText(), usableFontSize(fontSize()))};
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
    if (m_defaults.setString(Key::scriptText, scriptText()))
        saveProblem = QString();
    else
        saveProblem = QCoreApplication::translate("kelvara::TeleprompterState",
                                                  "The script could not be kept for the next start: %1")
                          .arg(m_defaults.lastWriteError());
}

void TeleprompterState::stopScrollTimer()
{
    m_scrollTimer.reset();
    m_lastTick.reset();
}

} // namespace kelvara

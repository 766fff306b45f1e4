#include "privacy/SensitiveTextDetector.h"

#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/ocr/RecognitionPool.h"
#include "privacy/PictureChanges.h"
#include "privacy/SensitiveTextMatching.h"
#include "privacy/TextTracks.h"

#include <QThread>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace kelvara {

namespace {

constexpr double progressStep = 0.005;
// How often a wait for a recognition looks at the task's cancellation.
constexpr auto cancellationPoll = std::chrono::milliseconds(20);

Error cancelledError()
{
    return Error(ErrorKind::cancelled, QStringLiteral("The scan was cancelled."));
}

Error noMemoryForFrame()
{
    return Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory to read a frame of the recording."));
}

// How long a steady scroll's incoming rows may wait to be read: the reading before, moved with the
// scroll, stands for the frames in between, and what came in since is blurred from that reading on.
constexpr double scrollReadingInterval = 0.3;

// Whether a line cut at the scrolled area's edge still shows half of its height, as a line must to
// be read; lines not cut do.
bool readableWhenCut(const RecognizedLine& line)
{
    constexpr double readableShare = 0.5;
    double whole = 0;
    std::optional<QRectF> shown;
    for (const RecognizedGlyph& glyph : line.glyphs) {
        whole = std::max(whole, glyph.readHeight > 0 ? glyph.readHeight : glyph.box.height());
        shown = shown ? shown->united(glyph.box) : glyph.box;
    }
    return shown && shown->height() >= readableShare * whole;
}

struct ReadFrame {
    double time = 0;
    std::shared_ptr<const SensitiveTextMatcher::FrameMatches> matches; // shared by repeated readings
    bool carried = false; // the reading before moved with a scroll; its incoming rows are not read
};

struct PendingRecognition {
    double time = 0;
    bool repeat = false;  // the picture shows what the one read before did: its reading holds
    bool carried = false; // the picture shows the one read before scrolled: its reading, moved, holds
    QSize size;           // of the picture
    PictureChange change; // against the picture read before; whole or partial
    // A picture read whole though it differs from the one read before only as this says (a page
    // come to rest): lines read before and missed now are kept as they are for a partial reading.
    std::optional<PictureChange> comparedChange;
    QImage picture;       // the grey picture as read, upright
    std::vector<std::future<RecognitionResult>> results; // the whole picture's, or one per band

    bool ready() const
    {
        return repeat || carried || std::all_of(results.begin(), results.end(), [](const auto& result) {
                   return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
               });
    }
};

} // namespace

LumaGrid lumaThumbnail(const QImage& frame)
{
    LumaGrid grid(std::size_t(lumaGridColumns * lumaGridRows), 0);
    QImage image = frame;
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32
        && image.format() != QImage::Format_ARGB32)
        image = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    if (w < 1 || h < 1)
        return grid;
    // Every other pixel of every other row, or sparser in large frames (some 30 samples across a
    // cell): the cells are large and only their mean counts.
    const int cell = std::min(w / lumaGridColumns, h / lumaGridRows);
    const int step = (w >= 4 * lumaGridColumns && h >= 4 * lumaGridRows) ? std::max(2, cell / 30) : 1;
    for (int row = 0; row < lumaGridRows; ++row) {
        const int y0 = row * h / lumaGridRows;
        const int y1 = std::max(y0 + 1, (row + 1) * h / lumaGridRows);
        for (int column = 0; column < lumaGridColumns; ++column) {
            const int x0 = column * w / lumaGridColumns;
            const int x1 = std::max(x0 + 1, (column + 1) * w / lumaGridColumns);
            std::uint64_t b = 0, g = 0, r = 0, n = 0;
            for (int y = std::min(y0, h - 1); y < std::min(y1, h); y += step) {
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = std::min(x0, w - 1); x < std::min(x1, w); x += step) {
                    b += qBlue(line[x]);
                    g += qGreen(line[x]);
                    r += qRed(line[x]);
                    ++n;
                }
            }
            const auto mean = [n](std::uint64_t sum) { return (sum + n / 2) / n; };
            grid[std::size_t(row * lumaGridColumns + column)] =
                std::uint8_t((29 * mean(b) + 150 * mean(g) + 77 * mean(r)) >> 8);
        }
    }
    return grid;
}

QImage greyPicture(const QImage& frame)
{
    const auto format = frame.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return frame.convertToFormat(QImage::Format_Grayscale8);
    // The library's own conversion goes through colour management, several times slower, and
    // every chosen frame is turned grey.
    QImage grey(frame.size(), QImage::Format_Grayscale8);
    if (grey.isNull())
        return grey;
    const int w = frame.width();
    for (int y = 0; y < frame.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < w; ++x)
            out[x] = uchar((29 * qBlue(in[x]) + 150 * qGreen(in[x]) + 77 * qRed(in[x]) + 128) >> 8);
    }
    return grey;
}

GridDifference thumbnailDifference(const LumaGrid& a, const LumaGrid& b)
{
    if (a.empty() || a.size() != b.size())
        return {255, 255.0};
    int largest = 0;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        largest = std::max(largest, d);
        sum += std::uint64_t(d);
    }
    return {largest, double(sum) / double(a.size())};
}

namespace {

// A cell that changes by this many levels between frames is stirring; a frame whose cells change
// by at most `quietCell` is quiet (what compression noise leaves). Sparse text scrolling slowly (a
// dark terminal) stirs the cells by a few levels a frame, under the motion test, with a quiet frame
// now and then where the rows happen to line up again.
constexpr int stirCell = 3;
constexpr int quietCell = 1;
// Stirred frames that make a motion, which a caret blinking is not. A motion ends with two quiet
// frames in a row.
constexpr int stirFramesBeforeRest = 2;

// A decoded frame with what every frame needs before the scan chooses what to read.
struct AnalysedFrame {
    VideoFrame frame;
    LumaGrid thumb;
    std::optional<RowProfile> profile; // made when the frame differs from the one before
};

// Decodes frames and makes their thumbnails and row profiles a few frames ahead, on a thread of its
// own: the frame loop, which alone chooses what the engines read, would otherwise do it all in
// turn, and the engines would wait for it.
class FrameLookahead {
public:
    FrameLookahead(VideoFrameReader& reader, bool profiles) : m_reader(reader), m_profiles(profiles)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~FrameLookahead()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_stopRequested = true;
        m_changed.notify_all();
        m_thread.join();
    }
    FrameLookahead(const FrameLookahead&) = delete;
    FrameLookahead& operator=(const FrameLookahead&) = delete;

    // The next frame; none once the reader has no more, or memory ran short (`outOfMemory`). The
    // reader is left alone once none has come back.
    std::optional<AnalysedFrame> next()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_ready.empty() || m_done; });
        if (m_ready.empty())
            return std::nullopt;
        AnalysedFrame frame = std::move(m_ready.front());
        m_ready.pop_front();
        m_changed.notify_all();
        return frame;
    }
    bool outOfMemory() const
    {
        std::lock_guard lock(m_mutex);
        return m_outOfMemory;
    }

private:
    // Frames held ready: a few, as each is a whole picture.
    static constexpr std::size_t ahead = 2;

    void run()
    {
        bool outOfMemory = false;
        try {
            std::optional<LumaGrid> previous;
            for (;;) {
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [&] { return m_ready.size() < ahead || m_stopping; });
                    if (m_stopping)
                        break;
                }
                std::optional<VideoFrame> frame = m_reader.nextFrame([this] { return m_stopRequested.load(); });
                if (!frame)
                    break;
                AnalysedFrame analysed;
                if (!frame->image.isNull()) {
                    analysed.thumb = lumaThumbnail(frame->image);
                    if (m_profiles && previous && thumbnailDifference(analysed.thumb, *previous).largestCell > quietCell)
                        analysed.profile = rowProfile(frame->image);
                    previous = analysed.thumb;
                }
                analysed.frame = std::move(*frame);
                std::lock_guard lock(m_mutex);
                m_ready.push_back(std::move(analysed));
                m_changed.notify_all();
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        std::lock_guard lock(m_mutex);
        m_outOfMemory = outOfMemory;
        m_done = true;
        m_changed.notify_all();
    }

    VideoFrameReader& m_reader;
    const bool m_profiles;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<AnalysedFrame> m_ready;
    bool m_stopping = false;
    std::atomic<bool> m_stopRequested{false};
    bool m_done = false;
    bool m_outOfMemory = false;
    std::thread m_thread;
};

} // namespace

RecognitionSchedule::RecognitionSchedule(const SensitiveTextOptions& options) : m_options(options) {}

RecognitionSchedule::Decision RecognitionSchedule::next(double t, const LumaGrid& thumb, bool unexplained)
{
    Decision decision;
    bool moving = false;
    if (!m_lastOCRThumb) {
        decision.current = true;
        m_quietFrames = 1;
    } else {
        const GridDifference change = thumbnailDifference(thumb, *m_lastOCRThumb);
        const GridDifference motion = m_previousThumb ? thumbnailDifference(thumb, *m_previousThumb) : GridDifference{};
        moving = motion.largestCell >= m_options.motionMaxCell || motion.meanCell >= m_options.motionMean;
        const bool changed = change.largestCell >= m_options.changeMaxCell || change.meanCell >= m_options.changeMean;
        const double elapsed = t - m_lastOCRTime;
        // Before a picture that changed is read, the last still picture before it is, so a blur
        // starts moving where the text did; also when the change shows only a frame or two after
        // the motion began, or only once the motion has ended. A still frame amid a motion, soon
        // after a reading, adds nothing.
        const bool stillUnread = m_lastStillTime && !m_lastStillRead && *m_lastStillTime > m_lastOCRTime
                                 && (*m_lastStillTime == m_previousTime
                                     || *m_lastStillTime - m_lastOCRTime >= m_options.minOCRInterval);
        if ((changed && elapsed >= m_options.minOCRInterval) || (unexplained && moving)) {
            decision.lastStill = stillUnread;
            decision.current = true;
        } else if (m_wasMoving && !moving && change.largestCell >= m_options.motionMaxCell) {
            decision.lastStill = stillUnread;
            decision.current = true;
        } else if (!m_wasMoving && m_stirredFrames >= stirFramesBeforeRest && m_quietFrames == 0
                   && motion.largestCell <= quietCell && change.largestCell >= stirCell) {
            // A slow motion, too slow for the motion test, came to rest where it left a mark: read
            // it there, or its blur would glide on to the next heartbeat while the text stands still.
            decision.current = true;
        } else if (elapsed >= m_options.heartbeat) {
            decision.current = true;
        }
        m_wasMoving = moving;
        if (motion.largestCell >= stirCell)
            ++m_stirredFrames;
        m_quietFrames = motion.largestCell <= quietCell ? m_quietFrames + 1 : 0;
        if (m_quietFrames >= 2)
            m_stirredFrames = 0; // the motion is over
        m_movingFrames = moving ? m_movingFrames + 1 : 0;
        // A scroll or a flick, not one frame's change (a line appearing, a click).
        if (m_movingFrames >= 2 || m_stirredFrames >= stirFramesBeforeRest)
            m_unsettled = true;
        // The first quiet frame after a motion is read whole, once: the readings amid the motion
        // read only what changed, and a line one of them missed would stay unread while the page
        // stands still.
        if (m_unsettled && m_quietFrames >= 1) {
            decision.current = true;
            decision.settled = true;
            m_unsettled = false;
        }
    }
    if (decision.current) {
        m_lastOCRTime = t;
        m_lastOCRThumb = thumb;
    }
    if (!moving) {
        m_lastStillTime = t;
        m_lastStillRead = decision.current;
    }
    m_previousThumb = thumb;
    m_previousTime = t;
    m_previousRecognised = decision.current;
    return decision;
}

SensitiveTextDetector::SensitiveTextDetector(Options options, TextRecognizerSettings recognition)
    : m_options(std::move(options)), m_recognition(recognition)
{
}

Result<std::vector<SensitiveDetection>> SensitiveTextDetector::detect(const QString& moviePath,
                                                                      const std::function<void(double)>& progress,
                                                                      const TaskHandle& task, Statistics* statistics) const
{
    Statistics local;
    const Error noMemory(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory to scan the recording."));
    try {
        auto found = scan(moviePath, progress, task, statistics ? *statistics : local);
        // Wherever memory ran short (the decoder, a frame, the worker), the scan says the same.
        if (!found && found.error().is(ErrorKind::outOfMemory))
            return noMemory;
        return found;
    } catch (const std::bad_alloc&) {
        return noMemory;
    }
}

Result<std::vector<SensitiveDetection>> SensitiveTextDetector::scan(const QString& moviePath,
                                                                    const std::function<void(double)>& progress,
                                                                    const TaskHandle& task, Statistics& stats) const
{
    auto info = MovieAsset::probe(moviePath);
    if (!info)
        return info.error();
    const auto track = info->firstVideoTrack();
    if (!track)
        return std::vector<SensitiveDetection>{};
    const double duration = info->duration.value_or(track->duration.value_or(0));
    if (!(duration > 0) || !std::isfinite(duration))
        return std::vector<SensitiveDetection>{};

    VideoReaderOptions readerOptions;
    readerOptions.videoTrack = track->kindIndex;
    // The frame loop waits for each frame's colour conversion: large frames share it out.
    constexpr double fullHdPixels = 1920.0 * 1080.0;
    readerOptions.conversionThreads =
        std::clamp(int(double(track->naturalSize.width()) * track->naturalSize.height() / fullHdPixels), 1, 4);
    // Decoding keeps well ahead of recognition with two threads. A thread per core would reserve
    // an allocation arena (64 MB of address space) and a stack each: most of what a capped
    // address space allows.
    readerOptions.threadCount = 2;
    auto reader = VideoFrameReader::open(moviePath, readerOptions);
    if (!reader)
        return reader.error();

    if (m_options.detectPhoneNumbers)
        if (auto phones = phoneNumbersAvailable(); !phones)
            return phones.error();
    const int threads = m_threads > 0 ? m_threads : std::max(1, QThread::idealThreadCount());
    auto pool = RecognitionPool::create(threads, m_recognition, [&task] { return task.isCancelled(); });
    if (!pool)
        return pool.error().is(ErrorKind::cancelled) ? cancelledError() : pool.error();
    // Pictures for the engines wait here at most one round of the threads ahead. Only they count:
    // most chosen frames of a scroll stand on the reading before, and counted alike they kept all
    // but a few engines idle.
    const std::size_t maximumPending = std::size_t(threads) + 2;
    // Readings that stand on the one before hold no picture; a bound all the same.
    const std::size_t maximumStanding = 8 * maximumPending;

    SensitiveTextMatcher matcher(m_options);
    std::vector<ReadFrame> read; // followed once every frame is read: phone regions need all of them
    std::deque<PendingRecognition> pending;
    RecognitionSchedule schedule(m_options);
    stats = {};

    // Reads rows of a picture (all of it when `band` is none); the pictures the engines get are
    // counted for measuring.
    auto submit = [&](const QImage& picture, double time, std::optional<RowBand> band) {
        const QRect area = band ? QRect(0, band->top, picture.width(), band->height()) : picture.rect();
        const QSize prepared = TextRecognizer::preparedSize(area.size(), m_recognition);
        stats.preparedPixels += double(prepared.width()) * prepared.height();
        stats.enginePictures.push_back({time, area});
        return (*pool)->submit(band ? picture.copy(area) : picture);
    };
    auto wait = [&](std::future<RecognitionResult>& result) -> RecognitionResult {
        while (result.wait_for(cancellationPoll) != std::future_status::ready)
            if (task.isCancelled())
                return cancelledError();
        return result.get();
    };
    // The lines of the picture read last, where partial readings carry them from, and that picture.
    std::vector<RecognizedLine> lastLines;
    QImage lastPicture;
    // What of a line must be blurred: its addresses and keywords, and the digits of a line that may
    // hold a phone number.
    auto sensitiveParts = [&](const RecognizedLine& line) {
        QStringList parts;
        for (const auto& found : matcher.collect({line})) {
            for (const auto& hit : found.emails)
                parts << hit.text;
            for (const auto& hit : found.keywords)
                parts << hit.text;
            if (found.numbers) {
                QString digits;
                for (QChar c : line.text)
                    if (c.isDigit())
                        digits += c;
                parts << digits;
            }
        }
        return parts;
    };
    // The stretch of a line from its first sensitive character to its last; none without any.
    auto sensitiveCore = [&](const RecognizedLine& line) -> std::optional<RecognizedLine> {
        const auto hits = matcher.finish(matcher.collect({line}));
        int first = int(line.text.size());
        int last = 0;
        for (const auto& glyph : line.glyphs) {
            const QPointF centre = glyph.box.center();
            if (std::any_of(hits.begin(), hits.end(), [&](const TextHit& hit) { return hit.rect.contains(centre); })) {
                first = std::min(first, glyph.start);
                last = std::max(last, glyph.start + glyph.length);
            }
        }
        if (first >= last)
            return std::nullopt;
        RecognizedLine core;
        core.text = line.text.mid(first, last - first);
        for (const auto& glyph : line.glyphs) {
            if (glyph.start >= first && glyph.start + glyph.length <= last) {
                core.glyphs.push_back(glyph);
                core.glyphs.back().start -= first;
            }
        }
        return core;
    };
    // A sensitive line read before that this reading lost, although most of its ink is still there,
    // unmoved or moved with a scroll, is partly covered (by the pointer, a tooltip, a fixed header
    // it scrolls under) or was missed by the engine: it is kept where it now lies, so its blur stays
    // while it can be partly read.
    auto keepCovered = [&](const PendingRecognition& now, const std::vector<RowBand>& bands,
                           std::vector<RecognizedLine>& lines) {
        constexpr double coveredShare = 0.45; // of its ink unchanged
        const bool scrolling = !now.change.scrolled.isEmpty();
        const int height = now.picture.height();
        const std::size_t readCount = lines.size();
        for (const RecognizedLine& whole : lastLines) {
            // Only its sensitive part counts: the engine may have taken in specks beyond the panel's
            // edge or a header, and the whole line's box would then not move with the scroll.
            const auto core = sensitiveCore(whole);
            if (!core)
                continue;
            const RecognizedLine& line = *core;
            const auto moved = moveLines({line}, now.change, now.picture.size());
            if (moved.size() != 1)
                continue; // scrolled away
            const RecognizedLine& there = moved.front();
            if (now.change.kind == PictureChange::Kind::partial && !linesOutsideBands({there}, bands, height).empty())
                continue; // carried over already
            const QRectF box = there.boxForRange(0, int(there.text.size())).value_or(QRectF());
            const QRectF before = line.boxForRange(0, int(line.text.size())).value_or(QRectF());
            const bool shifted = std::abs(box.bottom() - before.bottom()) * height > 0.5
                                 || std::abs(box.top() - before.top()) * height > 0.5;
            // A scroll moves other text over where a line stood, with much the same ink: while the
            // page scrolls only lines that moved with it are kept, checked where they moved to.
            if (scrolling && !shifted)
                continue;
            // A line cut at the scrolled area's edge while the page stands still is read again as
            // it shows; one leaving under the edge as the page scrolls is kept cut to what is left.
            const bool cut = std::any_of(there.glyphs.begin(), there.glyphs.end(),
                                         [](const RecognizedGlyph& g) { return g.readHeight > 0; });
            if (cut && !scrolling)
                continue;
            if (cut && !readableWhenCut(there))
                continue;
            const QStringList parts = sensitiveParts(line);
            if (parts.isEmpty())
                continue;
            QStringList readThere;
            for (std::size_t i = 0; i < readCount; ++i) {
                const auto other = lines[i].boxForRange(0, int(lines[i].text.size()));
                if (other && other->top() < box.bottom() && box.top() < other->bottom())
                    readThere += sensitiveParts(lines[i]);
            }
            // Read again, also when one character differs: a line cut at the edge it scrolls over
            // is misread now and then, and the two readings would stand as two findings of it.
            const QString found = readThere.join(QLatin1Char(' '));
            const auto readAgain = [&](const QString& part) {
                return found.contains(part)
                       || std::any_of(readThere.begin(), readThere.end(),
                                      [&](const QString& other) { return isNearReading(other, part); });
            };
            if (std::all_of(parts.begin(), parts.end(), readAgain))
                continue;
            // Where what is left of it was: a line that moved, moved by the scroll, give or take the
            // row text drawn at fractions of a pixel rounds to.
            std::optional<double> kept;
            const int shift = shifted ? now.change.shift : 0;
            for (const int s : shifted ? std::vector<int>{shift, shift - 1, shift + 1} : std::vector<int>{0}) {
                const auto share = keptInkShare(lastPicture, now.picture, box.translated(0, -double(s) / height), s);
                if (share && (!kept || *share > *kept))
                    kept = share;
            }
            if (!kept || *kept < coveredShare)
                continue;
            if (!cut) {
                lines.push_back(there);
                continue;
            }
            // Characters already gone under the edge keep their columns, flat at the edge: the blur
            // spans the whole finding while any of it can be read.
            RecognizedLine leaving;
            leaving.text = there.text;
            for (const RecognizedGlyph& glyph : line.glyphs) {
                const auto shown = std::find_if(there.glyphs.begin(), there.glyphs.end(),
                                                [&](const RecognizedGlyph& g) { return g.start == glyph.start; });
                if (shown != there.glyphs.end()) {
                    leaving.glyphs.push_back(*shown);
                } else {
                    RecognizedGlyph gone = glyph;
                    gone.box = QRectF(glyph.box.left(), now.change.shift < 0 ? box.top() : box.bottom(), glyph.box.width(), 0);
                    gone.readHeight = glyph.readHeight > 0 ? glyph.readHeight : glyph.box.height();
                    leaving.glyphs.push_back(gone);
                }
            }
            lines.push_back(std::move(leaving));
        }
    };
    // Small text in some fonts has its "@" read as another letter: a newly read line that looks
    // like an address but for it is read again alone, enlarged, ahead of the pictures waiting.
    // The second reading replaces the line when it finds an address there.
    auto rereadDoubtful = [&](const QImage& picture, double time, std::vector<RecognizedLine>& lines,
                              std::size_t from) -> Status {
        constexpr double enlargement = 2;
        if (!m_options.detectEmails)
            return ok();
        const double w = picture.width();
        const double h = picture.height();
        struct Second {
            std::size_t line;
            QRect area;
            std::future<RecognitionResult> result;
        };
        std::vector<Second> seconds;
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (!mayHoldMisreadAddress(lines[i].text))
                continue;
            const auto box = lines[i].boxForRange(0, int(lines[i].text.size()));
            if (!box)
                continue;
            const double margin = box->height() * h;
            const QRect area = QRect(QPoint(int(std::floor(box->left() * w - margin)), int(std::floor(box->top() * h - margin / 2))),
                                     QPoint(int(std::ceil(box->right() * w + margin)), int(std::ceil(box->bottom() * h + margin / 2))))
                                   .intersected(picture.rect());
            if (area.isEmpty())
                continue;
            QImage larger = picture.copy(area).scaled(area.size() * enlargement, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (larger.isNull())
                return noMemoryForFrame();
            const QSize prepared = TextRecognizer::preparedSize(larger.size(), m_recognition);
            stats.preparedPixels += double(prepared.width()) * prepared.height();
            stats.enginePictures.push_back({time, area});
            seconds.push_back({i, area, (*pool)->submit(std::move(larger), true)});
        }
        std::vector<std::pair<std::size_t, std::vector<RecognizedLine>>> replacements;
        for (Second& second : seconds) {
            RecognitionResult again = wait(second.result);
            if (!again)
                return again.error();
            const QRectF area(second.area);
            const auto rows = lines[second.line].boxForRange(0, int(lines[second.line].text.size()));
            std::vector<RecognizedLine> found;
            for (RecognizedLine& line : *again) {
                for (auto& glyph : line.glyphs)
                    glyph.box = QRectF((area.left() + glyph.box.left() * area.width()) / w,
                                       (area.top() + glyph.box.top() * area.height()) / h,
                                       glyph.box.width() * area.width() / w, glyph.box.height() * area.height() / h);
                const auto box = line.boxForRange(0, int(line.text.size()));
                if (box && rows && box->center().y() > rows->top() && box->center().y() < rows->bottom())
                    found.push_back(std::move(line));
            }
            const auto matches = matcher.collect(found);
            if (std::any_of(matches.begin(), matches.end(), [](const auto& m) { return !m.emails.empty(); }))
                replacements.emplace_back(second.line, std::move(found));
        }
        // From the last, so earlier indexes stay valid.
        for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
            lines.erase(lines.begin() + std::ptrdiff_t(it->first));
            lines.insert(lines.begin() + std::ptrdiff_t(it->first), std::make_move_iterator(it->second.begin()),
                         std::make_move_iterator(it->second.end()));
        }
        return ok();
    };
    // Takes the oldest recognition's result, in the order the frames were chosen.
    auto followOldest = [&]() -> Status {
        PendingRecognition oldest = std::move(pending.front());
        pending.pop_front();
        const double time = oldest.time;
        if (oldest.repeat) {
            auto same = read.empty() ? std::make_shared<const SensitiveTextMatcher::FrameMatches>() : read.back().matches;
            read.push_back({time, std::move(same), false});
            stats.recognisedTimes.push_back(time);
            return ok();
        }
        if (oldest.carried) {
            // The reading before stays the one later pictures are compared with.
            auto moved = moveLines(lastLines, oldest.change, oldest.size);
            std::erase_if(moved, [](const RecognizedLine& line) { return !readableWhenCut(line); });
            read.push_back({time, std::make_shared<const SensitiveTextMatcher::FrameMatches>(matcher.collect(moved)), true});
            stats.recognisedTimes.push_back(time);
            return ok();
        }
        std::vector<RecognizedLine> lines;
        std::vector<RowBand> bands;
        if (oldest.change.kind == PictureChange::Kind::whole) {
            RecognitionResult whole = wait(oldest.results.front());
            if (!whole)
                return whole.error();
            lines = std::move(*whole);
            if (Status again = rereadDoubtful(oldest.picture, time, lines, 0); !again)
                return again;
        } else {
            const int height = oldest.picture.height();
            const auto moved = moveLines(lastLines, oldest.change, oldest.picture.size());
            bands = widenBands(moved, oldest.change.bands, height);
            if (bands != oldest.change.bands) {
                // A band cut through a line read before: the grown bands are read instead.
                oldest.results.clear();
                for (const RowBand& band : bands)
                    oldest.results.push_back(submit(oldest.picture, time, band));
            }
            lines = linesOutsideBands(moved, bands, height);
            const std::size_t carried = lines.size();
            for (std::size_t i = 0; i < bands.size(); ++i) {
                RecognitionResult part = wait(oldest.results[i]);
                if (!part)
                    return part.error();
                auto inBand = linesInPicture(std::move(*part), bands[i], height);
                lines.insert(lines.end(), std::make_move_iterator(inBand.begin()), std::make_move_iterator(inBand.end()));
            }
            if (Status again = rereadDoubtful(oldest.picture, time, lines, carried); !again)
                return again;
        }
        // The pointer or a tooltip changes a few rows; a picture read whole changed too much to
        // tell a covered line from one that has gone, unless it was read whole only because it came
        // to rest.
        if (oldest.change.kind == PictureChange::Kind::partial) {
            keepCovered(oldest, bands, lines);
        } else if (oldest.comparedChange) {
            const int height = oldest.picture.height();
            oldest.change = *oldest.comparedChange;
            oldest.change.kind = PictureChange::Kind::partial;
            keepCovered(oldest, {RowBand{0, height}}, lines);
        }
        read.push_back({time, std::make_shared<const SensitiveTextMatcher::FrameMatches>(matcher.collect(lines)), false});
        lastLines = std::move(lines);
        lastPicture = std::move(oldest.picture);
        stats.recognisedTimes.push_back(time);
        return ok();
    };
    // Boxes are fractions of the picture as shown, so a turned movie is read turned upright.
    const int rotation = (*reader)->rotationDegrees();
    // The last picture handed to the engines: a chosen frame that shows the same (a still screen at
    // its heartbeat, the last still frame before a change) repeats its reading, one that differs
    // in some rows has only those read.
    QImage lastRead;
    double lastReadTime = 0;
    bool lastCarried = false; // the last chosen frame stood on the reading before it
    bool lastReadWhole = false; // the engines read all of `lastRead`
    // `mayCarry`: a steady scroll's frame may stand on the reading before, moved. `whole`: read it
    // all, unless the engines read all of the same picture last.
    auto recognise = [&](const QImage& frame, double time, bool mayCarry, bool whole) -> Status {
        QImage picture = greyPicture(frame);
        if (rotation != 0 && !picture.isNull())
            picture = picture.transformed(QTransform().rotate(rotation));
        if (picture.isNull())
            return noMemoryForFrame();
        PendingRecognition next;
        next.time = time;
        next.change = comparePictures(lastRead, picture);
        if (!m_partialReading && next.change.kind == PictureChange::Kind::partial)
            next.change = PictureChange{};
        if (whole && next.change.kind != PictureChange::Kind::whole
            && !(lastReadWhole && next.change.kind == PictureChange::Kind::same)) {
            next.comparedChange = next.change;
            next.change = PictureChange{};
        }
        next.size = picture.size();
        if (next.change.kind == PictureChange::Kind::same) {
            next.repeat = true;
        } else if (mayCarry && time - lastReadTime < scrollReadingInterval
                   && readsOnlyScrollEdges(next.change, picture.height())) {
            next.carried = true;
            lastCarried = true;
        } else {
            lastCarried = false;
            if (next.change.kind == PictureChange::Kind::whole)
                next.results.push_back(submit(picture, time, std::nullopt));
            else
                for (const RowBand& band : next.change.bands)
                    next.results.push_back(submit(picture, time, band));
            if (!next.results.empty())
                stats.engineTimes.push_back(time);
            lastReadWhole = next.change.kind == PictureChange::Kind::whole;
            lastRead = picture;
            lastReadTime = time;
            next.picture = std::move(picture);
        }
        pending.push_back(std::move(next));
        const auto engineWork = [&] {
            return std::size_t(std::count_if(pending.begin(), pending.end(),
                                             [](const PendingRecognition& p) { return !p.results.empty(); }));
        };
        while (engineWork() > maximumPending || pending.size() > maximumStanding
               || (!pending.empty() && pending.front().ready())) {
            if (Status followed = followOldest(); !followed)
                return followed;
        }
        return ok();
    };
    // Whatever way the scan ends, running recognitions stop before the pool is joined.
    struct StopPool {
        RecognitionPool& pool;
        ~StopPool() { pool.cancel(); }
    } stopPool{**pool};

    std::optional<VideoFrame> previous;
    std::optional<VideoFrame> lastStill;
    double lastReported = 0;
    // How the picture scrolled from frame to frame while it moved: blurs follow it between readings.
    // Turned movies are left to the readings alone.
    std::vector<PageScroll> scrolls;
    LumaGrid previousThumb;
    std::optional<RowProfile> previousProfile; // of `previous`, once measured
    std::optional<double> previousShift;
    // Declared after the reader, so it stops before the reader goes.
    std::optional<FrameLookahead> lookahead;
    try {
        lookahead.emplace(**reader, rotation == 0);
    } catch (const std::system_error&) {
        return noMemoryForFrame(); // no room for its thread's stack
    }
    while (true) {
        if (task.isCancelled())
            return cancelledError();
        std::optional<AnalysedFrame> analysed = lookahead->next();
        if (!analysed) {
            if (lookahead->outOfMemory())
                return noMemoryForFrame();
            break;
        }
        std::optional<VideoFrame> frame = std::move(analysed->frame);
        if (frame->image.isNull())
            return noMemoryForFrame();
        ++stats.decodedFrames;
        const double t = frame->time;
        LumaGrid thumb = std::move(analysed->thumb);
        bool unexplained = false;
        if (rotation == 0 && previous && thumbnailDifference(thumb, previousThumb).largestCell > quietCell) {
            if (!previousProfile)
                previousProfile = rowProfile(previous->image);
            RowProfile profile = analysed->profile ? std::move(*analysed->profile) : rowProfile(frame->image);
            const auto scroll = measureScroll(*previousProfile, profile, previousShift);
            if (scroll) {
                const double w = frame->image.width();
                const double h = frame->image.height();
                const QRect& a = scroll->area;
                scrolls.push_back({previous->time, t, QRectF(a.x() / w, a.y() / h, a.width() / w, a.height() / h),
                                   scroll->shift / h});
            }
            unexplained = !scroll && previousShift;
            previousShift = scroll ? std::optional<double>(scroll->shift) : std::nullopt;
            previousProfile = std::move(profile);
        } else {
            // A quiet frame right after a scroll: the page rests where the scroll put it.
            if (previous && !scrolls.empty() && scrolls.back().time == previous->time)
                scrolls.back().still = t;
            previousProfile.reset();
            previousShift.reset();
        }
        const auto decision = schedule.next(t, thumb, unexplained);
        previousThumb = std::move(thumb);
        if (decision.lastStill && lastStill) {
            if (Status s = recognise(lastStill->image, lastStill->time, true, false); !s)
                return s.error();
        }
        if (decision.current) {
            if (Status s = recognise(frame->image, t, !decision.settled, decision.settled); !s)
                return s.error();
        }
        if (schedule.lastFrameStill())
            lastStill = frame;
        previous = std::move(frame);
        const double p = std::min(1.0, t / duration);
        if (p - lastReported >= progressStep) {
            if (progress)
                progress(p);
            lastReported = p;
        }
    }
    if ((*reader)->status() == ReaderStatus::failed)
        return (*reader)->error();
    if (task.isCancelled())
        return cancelledError();
    // What is on screen at the end is read, also the rows a scroll brought in since the last reading.
    if (previous && (schedule.lastFrameUnread() || lastCarried)) {
        if (Status s = recognise(previous->image, previous->time, false, false); !s)
            return s.error();
    }
    while (!pending.empty())
        if (Status s = followOldest(); !s)
            return s.error();

    std::vector<TextTrack> active;
    std::vector<TextTrack> finished;
    // A text first seen in a reading may have shown since the last reading that read its rows. In
    // a scroll, the engines may not have read it, cut at the edge it came in over, in the reading
    // before either: then it may have shown since the reading before that.
    std::optional<double> lastEngineReading;
    std::optional<double> engineReadingBefore;
    bool carriedSince = false; // since the last engine reading
    for (std::size_t i = 0; i < read.size(); ++i) {
        const ReadFrame& frame = read[i];
        if (i + 1 < read.size() && read[i + 1].time == frame.time)
            continue; // the last frame carried, then read
        const std::optional<double> previousReading = carriedSince ? engineReadingBefore : lastEngineReading;
        updateTracks(matcher.finish(*frame.matches), active, finished, frame.time, m_options,
                     previousReading ? previousReading : lastEngineReading, scrolls);
        if (frame.carried) {
            carriedSince = true;
        } else {
            engineReadingBefore = lastEngineReading;
            lastEngineReading = frame.time;
            carriedSince = false;
        }
    }
    for (auto& open : active)
        finished.push_back(std::move(open));
    active.clear();
    if (progress)
        progress(1.0);
    std::vector<SensitiveDetection> detections;
    detections.reserve(finished.size());
    for (const auto& closed : finished)
        detections.push_back(makeDetection(closed, m_options, duration, scrolls));
    std::stable_sort(detections.begin(), detections.end(),
                     [](const SensitiveDetection& a, const SensitiveDetection& b) { return a.startTime < b.startTime; });
    return detections;
}

} // namespace kelvara

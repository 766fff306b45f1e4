// The Wayland recording against the tests' stand-in screen-cast portal (tests/support/portal),
// which offers what Debian's wlroots portal does not: single windows, the pointer as data beside
// the picture, and streams that end or change size on the test's word.

#include "recording/ScreenCaptureService.h"

#include "CaptureCalls.h"
#include "capture/CursorTracker.h"
#include "platform/capture/PortalScreenGrabber.h"
#include "platform/capture/ScreenCastPortal.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/system/UserDefaults.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingSession.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "support/portal/FakePortalControl.h"
#include "wayland/WaylandSession.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHashFunctions>
#include <QScreen>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace kelvara {
namespace {

namespace fake = test::fakecast;

bool near(QRgb pixel, fake::Colour colour, int tolerance = 40)
{
    return std::abs(qRed(pixel) - colour.red) <= tolerance && std::abs(qGreen(pixel) - colour.green) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue) <= tolerance;
}

// The step a picture shows, read on its middle row; -1 when it shows none.
int stepOf(const QImage& image)
{
    int step = 0;
    for (int bit = 0; bit < fake::kBars; ++bit) {
        const QRgb pixel = image.pixel((2 * bit + 1) * image.width() / (2 * fake::kBars), image.height() / 2);
        if (near(pixel, fake::kOne))
            step |= 1 << bit;
        else if (!near(pixel, fake::kZero))
            return -1;
    }
    return step;
}

struct RecordedPictures {
    std::vector<int> steps;
    std::vector<QImage> images;
};

RecordedPictures readMovie(const QString& path)
{
    RecordedPictures pictures;
    auto reader = VideoFrameReader::open(path);
    EXPECT_TRUE(reader);
    if (!reader)
        return pictures;
    while (auto frame = reader.value()->nextFrame()) {
        pictures.steps.push_back(stepOf(frame->image));
        pictures.images.push_back(frame->image);
    }
    return pictures;
}

// Every picture of the stand-in is a step, sent at half the take's rate: each is in the movie, in
// order; a step can be missing only where the take lost ticks, which it counts as dropped frames
// (a busy machine loses some: they are seen, and counted).
void expectEveryStepInOrder(const std::vector<int>& steps, std::int64_t dropped = 0)
{
    ASSERT_GE(steps.size(), 10u);
    std::int64_t missing = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        ASSERT_GE(steps[i], 0) << "picture " << i << " is not the stream's";
        if (i > 0) {
            ASSERT_GE(steps[i], steps[i - 1]) << "picture " << i << " goes back";
            missing += std::max(0, steps[i] - steps[i - 1] - 1);
        }
    }
    std::printf("steps %d…%d in %zu pictures, %lld missing, %lld frames dropped\n", steps.front(), steps.back(), steps.size(),
                (long long)missing, (long long)dropped);
    EXPECT_LE(missing, dropped) << "steps are missing where no tick was lost";
    EXPECT_GE(steps.back() - steps.front(), 2) << "the stream ran on during the take";
}


class FakePortalCaptureTest : public test::TempHomeTest {
protected:
    QObject context;

    void SetUp() override
    {
        test::TempHomeTest::SetUp();
        UserDefaults::resetStandard(QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("defaults.json")));
    }

    static QDBusMessage control(const QString& method, const QVariantList& arguments = {})
    {
        return fake::control(method, arguments);
    }

    static void placePointer(QPoint at, fake::Shape shape = fake::Shape::arrow)
    {
        control(QStringLiteral("SetPointer"), {at.x(), at.y(), uint(shape)});
    }

    static QVariantMap lastSelection()
    {
        const QDBusMessage reply = control(QStringLiteral("LastSelection"));
        return reply.arguments().isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(reply.arguments().first());
    }

    static CaptureStartRequest request(CaptureSource source)
    {
        CaptureStartRequest request;
        request.source = std::move(source);
        request.framesPerSecond = fake::kTakeRate;
        return request;
    }

    static ScreenDisplay output()
    {
        return ScreenDisplay{1, QStringLiteral("HEADLESS-1"), QRect(QPoint(0, 0), fake::kMonitorSize), true};
    }

    static CaptureSource window() { return CaptureSource::ofWindow(RecordingManager::systemChosenWindow()); }

    // Stops the take, which ends well with a movie of the window's size.
    void stopAndExpectMovieSize(ScreenCaptureService& service, const QString& movie)
    {
        const CaptureStopResult stopped = test::stopCapture(service, &context);
        ASSERT_EQ(stopped.movieURL, movie);
        EXPECT_FALSE(stopped.failure);
        const auto info = MovieAsset::probe(movie);
        ASSERT_TRUE(info);
        ASSERT_TRUE(info->firstVideoTrack());
        EXPECT_EQ(info->firstVideoTrack()->naturalSize, fake::kWindowSize);
    }

    static qulonglong counter(const QString& name) { return control(name).arguments().value(0).toULongLong(); }

    // Waits until the stream has sent `count` more buffers with the pointer alone than `from`
    // (read before the move: the stream may send it before a later read).
    static void waitForPointerUpdates(qulonglong count, qulonglong from)
    {
        ASSERT_TRUE(test::waitUntil([&] { return counter(QStringLiteral("PointerUpdates")) >= from + count; }, std::chrono::seconds(60)))
            << "buffers with the pointer alone: " << counter(QStringLiteral("PointerUpdates")) << " of " << from + count;
    }

    // Waits until the stream has sent `count` more pictures than `from`, by default than now (for
    // a screen that keeps changing; for one change of a still screen, read `from` before it).
    static void waitForPictures(qulonglong count, std::optional<qulonglong> from = {})
    {
        const qulonglong until = from.value_or(counter(QStringLiteral("Pictures"))) + count;
        ASSERT_TRUE(test::waitUntil([&] { return counter(QStringLiteral("Pictures")) >= until; }, std::chrono::seconds(60)))
            << "pictures: " << counter(QStringLiteral("Pictures")) << " of " << until;
    }
};

// Kept in the order taken, with the host time each came.
class PointerLog {
public:
    void add(const StreamPointer& pointer)
    {
        std::lock_guard lock(m_mutex);
        m_samples.push_back(pointer);
    }
    std::vector<StreamPointer> samples() const
    {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }
    bool has(QPoint at, bool visible = true) const
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_samples.begin(), m_samples.end(),
                           [&](const StreamPointer& p) { return p.position == at && p.visible == visible; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<StreamPointer> m_samples;
};

// Holds the frame handler, which runs on the stream's own thread, so that the take is busy and
// the stream's buffers wait.
class FrameHold {
public:
    ScreenGrabber::FrameHandler handler()
    {
        return [this](const ScreenFrame&) {
            std::unique_lock lock(m_mutex);
            if (!m_hold)
                return;
            m_holding = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return !m_hold; });
            m_holding = false;
        };
    }
    // The system's capture with each frame passing this hold before the take gets it.
    ScreenCaptureBackend backend()
    {
        ScreenCaptureBackend held = systemScreenCaptureBackend();
        held.startFrames = [start = held.startFrames, this](const ScreenGrabSettings& settings, ScreenGrabber::FrameHandler frames,
                                                            ScreenGrabber::EndHandler ended) {
            return start(settings, [hold = handler(), frames](const ScreenFrame& frame) {
                hold(frame);
                frames(frame);
            }, std::move(ended));
        };
        return held;
    }
    // Returns once the handler is held.
    bool hold()
    {
        std::unique_lock lock(m_mutex);
        m_hold = true;
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_holding; });
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_hold = false;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_holding = false;
};

// A window grab whose pointer goes to `log`.
Result<std::unique_ptr<PortalScreenGrabber>> startWindowGrab(PointerLog& log, ScreenGrabber::FrameHandler frames = [](const ScreenFrame&) {})
{
    PortalGrabSettings settings;
    settings.target.kind = ScreenGrabTarget::Kind::window;
    return PortalScreenGrabber::start(settings, std::move(frames), {}, [&log](const StreamPointer& p) { log.add(p); });
}

TEST_F(FakePortalCaptureTest, ThePointerPathOfADisplayTakeFollowsThePointerDataAndThePictureHasNoPointer)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    const std::vector<QPoint> path{{100, 100}, {300, 150}, {500, 400}, {1000, 600}};
    placePointer(path.front());
    ScreenCaptureService service;
    CursorTracker tracker(service.timeline());
    const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(output())), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    EXPECT_EQ(lastSelection().value(QStringLiteral("cursor_mode")).toUInt(), 4u) << "the pointer asked for as data";
    ASSERT_TRUE(test::waitForFirstFrame(service));
    tracker.startTracking();
    ASSERT_TRUE(tracker.isMonitoring());

    // Samples are in the desktop's points with y growing upward from the bottom of the display.
    auto seen = [&](QPoint at) {
        const auto events = tracker.eventsSoFar();
        return std::any_of(events.begin(), events.end(), [&](const CursorEvent& e) {
            return e.x == at.x() && e.y == fake::kMonitorSize.height() - at.y();
        });
    };
    ASSERT_TRUE(test::waitUntil([&] { return seen(path.front()); }));
    std::vector<double> movedAt{0};
    for (size_t i = 1; i < path.size(); ++i) {
        movedAt.push_back(hostSeconds());
        placePointer(path[i]);
        ASSERT_TRUE(test::waitUntil([&] { return seen(path[i]); })) << "the move to " << path[i].x() << "," << path[i].y() << " was not seen";
    }
    tracker.stopTracking();
    const CaptureStopResult stopped = test::stopCapture(service, &context);
    ASSERT_EQ(stopped.movieURL, movie.value());

    // Each place is recorded from its move on, never before, and until the next place is.
    const std::vector<CursorEvent> events = tracker.events();
    ASSERT_FALSE(events.empty());
    const auto at = [&](const CursorEvent& e, size_t i) {
        return e.x == path[i].x() && e.y == fake::kMonitorSize.height() - path[i].y();
    };
    std::vector<double> firstSeen;
    for (size_t i = 0; i < path.size(); ++i) {
        const auto first = std::find_if(events.begin(), events.end(), [&](const CursorEvent& e) { return at(e, i); });
        ASSERT_NE(first, events.end()) << path[i].x() << "," << path[i].y() << " is not in the pointer path";
        firstSeen.push_back(first->timestamp);
    }
    for (size_t i = 0; i < path.size(); ++i) {
        const double from = i == 0 ? -1e9 : service.timeline()->movieTime(movedAt[i]).value_or(0);
        const double until = i + 1 < path.size() ? firstSeen[i + 1] : 1e9;
        for (const CursorEvent& e : events)
            if (at(e, i)) {
                EXPECT_GE(e.timestamp, from) << "at " << path[i].x() << "," << path[i].y() << " before the pointer got there";
                EXPECT_LE(e.timestamp, until) << "at " << path[i].x() << "," << path[i].y() << " after the pointer left";
            }
    }
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_GE(events[i].timestamp, events[i - 1].timestamp);

    // The pointer is drawn later from the path, never into the recorded pictures.
    const RecordedPictures pictures = readMovie(movie.value());
    ASSERT_FALSE(pictures.images.empty());
    for (size_t i = 0; i < pictures.images.size(); ++i)
        for (const QPoint& at : path)
            ASSERT_FALSE(near(pictures.images[i].pixel(at + QPoint(4, 4)), fake::kBakedPointer)) << "a pointer in picture " << i;
}

TEST_F(FakePortalCaptureTest, AWindowTakeRecordsTheWindowsPicturesInOrderAtItsSize)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    ScreenCaptureService service;
    const auto movie = test::startCapture(service, request(window()), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    const QVariantMap selection = lastSelection();
    EXPECT_EQ(selection.value(QStringLiteral("types")).toUInt(), 2u) << "a window asked for";
    EXPECT_FALSE(selection.value(QStringLiteral("multiple")).toBool());
    ASSERT_TRUE(test::waitForFirstFrame(service));
    // The pointer path is in the window's own points, y growing upward from its bottom.
    CursorTracker tracker(service.timeline());
    tracker.startTracking();
    placePointer(fake::kWindowPosition + QPoint(100, 50));
    EXPECT_TRUE(test::waitUntil([&] {
        const auto events = tracker.eventsSoFar();
        return std::any_of(events.begin(), events.end(),
                           [](const CursorEvent& e) { return e.x == 100 && e.y == fake::kWindowSize.height() - 50; });
    }));
    tracker.stopTracking();
    waitForPictures(3 * fake::kDefaultRate / 2);
    stopAndExpectMovieSize(service, movie.value());
    if (HasFatalFailure())
        return;
    expectEveryStepInOrder(readMovie(movie.value()).steps, service.lastDropCounts().droppedVideoFrames);
    test::expectDropsAreTheEmptyTicks(movie.value(), service, fake::kTakeRate);
    // No warning that our own windows show: a window take has none of them.
    const auto warnings = service.lastRecordingWarnings();
    EXPECT_EQ(std::find(warnings.begin(), warnings.end(), PortalScreenGrabber::ownWindowsVisibleText()), warnings.end());
    // The next window take is offered the same window without asking.
    EXPECT_TRUE(UserDefaults::standard().string(QStringLiteral("recording.screenCastRestoreToken.window")).has_value());
}

TEST_F(FakePortalCaptureTest, AWindowStreamGivesThePointerInTheWindowAndItsShapes)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    placePointer(fake::kWindowPosition + QPoint(50, 60));
    PointerLog log;
    auto grabber = startWindowGrab(log);
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    EXPECT_TRUE(grabber.value()->pointerAvailable());
    EXPECT_EQ(grabber.value()->size(), fake::kWindowSize);
    ASSERT_TRUE(test::waitUntil([&] { return log.has({50, 60}); })) << "the pointer in the window's own pixels";

    // Out of the window: not shown there. Back in with another shape: that shape, once.
    placePointer(fake::kWindowPosition + QPoint(-20, 30));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto samples = log.samples();
        return !samples.empty() && !samples.back().visible;
    }));
    // The shape changes back and forth; a shape is sent once, in the buffer where it changed.
    constexpr int kChanges = 8;
    for (int i = 1; i <= kChanges; ++i) {
        const QPoint at(100 + 20 * i, 380 - 12 * i);
        placePointer(fake::kWindowPosition + at, i % 2 ? fake::Shape::cross : fake::Shape::arrow);
        ASSERT_TRUE(test::waitUntil([&] { return log.has(at); }));
    }
    grabber.value().reset();

    std::vector<StreamPointer> shapes;
    for (const StreamPointer& sample : log.samples())
        if (!sample.shape.isNull())
            shapes.push_back(sample);
    ASSERT_EQ(shapes.size(), size_t(1 + kChanges)) << "the arrow, then each change once";
    for (size_t i = 0; i < shapes.size(); ++i) {
        const QImage& shape = shapes[i].shape;
        ASSERT_EQ(shape.size(), QSize(fake::kShapeSide, fake::kShapeSide));
        if (i % 2) {
            EXPECT_EQ(shapes[i].hotSpot, QPoint(fake::kShapeSide / 2, fake::kShapeSide / 2));
            EXPECT_EQ(QColor(shape.pixel(fake::kShapeSide / 2, fake::kShapeSide / 2)), QColor(Qt::red));
            EXPECT_EQ(qAlpha(shape.pixel(2, 2)), 0) << "the shape keeps its transparency";
        } else {
            EXPECT_EQ(shapes[i].hotSpot, QPoint(0, 0));
            EXPECT_EQ(QColor(shape.pixel(4, 4)), QColor(Qt::white));
        }
    }
}

// A new shape comes once, in the buffer where it changed. Buffers that wait while the take is
// busy are taken together, the newest picture only; the shape in an older one is kept even so.
TEST_F(FakePortalCaptureTest, AShapeThatChangesWhileTheTakeIsBusyIsKept)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    placePointer(fake::kWindowPosition + QPoint(50, 60));
    FrameHold frames;
    PointerLog log;
    auto grabber = startWindowGrab(log, frames.handler());
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return log.has({50, 60}); }));
    ASSERT_TRUE(frames.hold());
    // The new shape alone, the picture after it with the shape again, and one more picture.
    placePointer(fake::kWindowPosition + QPoint(100, 120), fake::Shape::cross);
    waitForPictures(2);
    frames.release();
    ASSERT_TRUE(test::waitUntil([&] { return log.has({100, 120}); }));
    grabber.value().reset();

    std::vector<StreamPointer> shapes;
    for (const StreamPointer& sample : log.samples())
        if (!sample.shape.isNull())
            shapes.push_back(sample);
    ASSERT_EQ(shapes.size(), 2u) << "the arrow, then the cross";
    EXPECT_EQ(shapes[1].position, QPoint(100, 120));
    EXPECT_EQ(QColor(shapes[1].shape.pixel(fake::kShapeSide / 2, fake::kShapeSide / 2)), QColor(Qt::red));
}

// Moves that wait in the queue while the take is busy keep the times they were made at, as the
// buffers' headers say, so a path recorded under load does not bunch at the moment it is read.
TEST_F(FakePortalCaptureTest, PointerMovesThatWaitWhileTheTakeIsBusyKeepTheirOwnTimes)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    placePointer(fake::kWindowPosition + QPoint(50, 60));
    FrameHold frames;
    PointerLog log;
    auto grabber = startWindowGrab(log, frames.handler());
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return log.has({50, 60}); }));
    // The screen stays still: only the moves come, each in a buffer of its own.
    control(QStringLiteral("SetFrozen"), {true});
    ASSERT_TRUE(frames.hold());
    // Each move in a buffer of its own, between the times before it was asked for and after it was sent.
    struct Move {
        QPoint at;
        double before = 0;
        double after = 0;
    };
    std::vector<Move> moves{{{100, 110}}, {{150, 160}}, {{200, 210}}};
    for (Move& move : moves) {
        move.before = hostSeconds();
        const qulonglong sent = counter(QStringLiteral("PointerUpdates"));
        placePointer(fake::kWindowPosition + move.at);
        ASSERT_TRUE(test::waitUntil([&] { return counter(QStringLiteral("PointerUpdates")) > sent; }, std::chrono::seconds(30)))
            << "the move to " << move.at.x() << "," << move.at.y() << " was not sent";
        move.after = hostSeconds();
    }
    frames.release();
    ASSERT_TRUE(test::waitUntil([&] { return log.has(moves.back().at); }));
    grabber.value().reset();
    control(QStringLiteral("SetFrozen"), {false});

    const auto samples = log.samples();
    for (const Move& move : moves) {
        const auto sample = std::find_if(samples.begin(), samples.end(), [&](const StreamPointer& p) { return p.position == move.at; });
        ASSERT_NE(sample, samples.end()) << move.at.x();
        EXPECT_GE(sample->hostTime, move.before) << "the move to " << move.at.x() << "," << move.at.y();
        EXPECT_LE(sample->hostTime, move.after) << "the move to " << move.at.x() << "," << move.at.y() << " is stamped "
                                                << sample->hostTime - move.after << " s after it was sent";
    }
}

// What the stream's own thread saw, in its order: the step of each frame handed on and each
// pointer sample.
class StreamLog {
public:
    struct Entry {
        bool frame = false;
        int step = -1;     // a frame's
        QPoint position;   // a pointer sample's
    };
    void frame(const ScreenFrame& frame)
    {
        const QImage view(frame.bgra, frame.width, frame.height, qsizetype(frame.bytesPerLine), QImage::Format_RGB32);
        const int step = stepOf(view);
        std::lock_guard lock(m_mutex);
        m_entries.push_back({true, step, {}});
    }
    void pointer(const StreamPointer& pointer)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({false, -1, pointer.position});
    }
    std::vector<Entry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    int lastStep() const
    {
        std::lock_guard lock(m_mutex);
        for (auto e = m_entries.rbegin(); e != m_entries.rend(); ++e)
            if (e->frame)
                return e->step;
        return -1;
    }
    // The frames handed on after the pointer was first seen at `at`.
    std::vector<int> stepsAfterPointerAt(QPoint at) const
    {
        std::lock_guard lock(m_mutex);
        const auto seen = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return !e.frame && e.position == at; });
        std::vector<int> steps;
        for (auto e = seen; e != m_entries.end(); ++e)
            if (e->frame)
                steps.push_back(e->step);
        return steps;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// GNOME sends a picture only when the screen changes and the pointer alone on every move. A
// change followed at once by moves, while the take is busy, leaves buffers waiting that end with
// the pointer alone: the change is in the frame of the first tick after they are read, not lost
// until the screen next changes.
TEST_F(FakePortalCaptureTest, AScreenChangeFollowedByPointerMovesWhileTheTakeIsBusyIsInTheNextFrame)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    placePointer(fake::kWindowPosition + QPoint(50, 60));
    FrameHold hold;
    StreamLog log;
    PortalGrabSettings settings;
    settings.target.kind = ScreenGrabTarget::Kind::window;
    settings.framesPerSecond = fake::kTakeRate;
    auto grabber = PortalScreenGrabber::start(
        settings, [&log, held = hold.handler()](const ScreenFrame& frame) { log.frame(frame); held(frame); }, {},
        [&log](const StreamPointer& pointer) { log.pointer(pointer); });
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_TRUE(grabber.value()->pointerAvailable());

    // The screen stands still on its last picture, which the take shows.
    ASSERT_TRUE(test::waitUntil([&] { return log.lastStep() >= 0; }));
    control(QStringLiteral("SetFrozen"), {true});
    const int still = int(counter(QStringLiteral("Pictures"))) - 1;
    ASSERT_TRUE(test::waitUntil([&] { return log.lastStep() == still; })) << "the still screen's step " << still;

    // The take is busy; meanwhile the screen changes once and the pointer moves three times.
    ASSERT_TRUE(hold.hold());
    control(QStringLiteral("ChangeStillScreen"));
    waitForPictures(1, qulonglong(still + 1));
    ASSERT_EQ(counter(QStringLiteral("Pictures")), qulonglong(still + 2)) << "one picture for the change";
    const QPoint lastMove(140, 120);
    for (const QPoint at : {QPoint(80, 90), QPoint(110, 100), lastMove}) {
        const qulonglong updates = counter(QStringLiteral("PointerUpdates"));
        placePointer(fake::kWindowPosition + at);
        waitForPointerUpdates(1, updates);
        ASSERT_FALSE(HasFatalFailure());
    }
    hold.release();

    ASSERT_TRUE(test::waitUntil([&] { return log.stepsAfterPointerAt(lastMove).size() >= 3; }))
        << "no frames after the last move was read";
    const std::vector<int> after = log.stepsAfterPointerAt(lastMove);
    EXPECT_EQ(after.front(), still + 1) << "the first tick after the buffers were read shows the change";
    EXPECT_EQ(after.back(), still + 1) << "and the take keeps it";
    control(QStringLiteral("SetFrozen"), {false});
}

// Ticks that pass while the take is busy are frames the movie lacks, counted as the X11 grab
// counts its missed ticks (the take's dropped frames and its drop warning come from them).
TEST_F(FakePortalCaptureTest, TicksThatPassWhileTheTakeIsBusyAreCountedAsMissed)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    FrameHold frames;
    PortalGrabSettings settings;
    settings.framesPerSecond = fake::kTakeRate;
    auto grabber = PortalScreenGrabber::start(settings, frames.handler());
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return grabber.value()->statistics().framesDelivered > 0; }));
    const std::int64_t missedBefore = grabber.value()->statistics().ticksMissed;
    ASSERT_TRUE(frames.hold());
    // Half a second: some thirty ticks. (The stream stops too once its buffers all wait.)
    const double until = hostSeconds() + 0.5;
    ASSERT_TRUE(test::waitUntil([&] { return hostSeconds() >= until; }));
    frames.release();
    const std::int64_t delivered = grabber.value()->statistics().framesDelivered;
    ASSERT_TRUE(test::waitUntil([&] { return grabber.value()->statistics().framesDelivered > delivered; }));
    EXPECT_GE(grabber.value()->statistics().ticksMissed - missedBefore, fake::kTakeRate / 6);
}

TEST_F(FakePortalCaptureTest, AWindowStreamThatEndsStopsTheTakeWithAClearMessageAndKeepsTheMovie)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    test::SourceEnds ends;
    ScreenCaptureService service;
    service.setDelegate(&ends);
    const auto movie = test::startCapture(service, request(window()), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    waitForPictures(fake::kDefaultRate);

    // The window closes under the take.
    control(QStringLiteral("EndStreams"));
    test::expectStreamEndReported(ends, service);
    if (HasFatalFailure())
        return;

    const CaptureStopResult stopped = test::stopCapture(service, &context);
    ASSERT_EQ(stopped.movieURL, movie.value());
    const auto steps = readMovie(movie.value()).steps;
    expectEveryStepInOrder(steps, service.lastDropCounts().droppedVideoFrames);
    EXPECT_EQ(std::int64_t(steps.size()), service.writerState()->framesAppended()) << "every picture taken is in the movie";
    test::expectDropsAreTheEmptyTicks(movie.value(), service, fake::kTakeRate);
}

TEST_F(FakePortalCaptureTest, AStreamThatChangesSizeIsScaledIntoTheFirstSizeOnBlack)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    ScreenCaptureService service;
    const auto movie = test::startCapture(service, request(window()), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    waitForPictures(fake::kDefaultRate);
    // The window becomes half as high: it fills the movie's width, centred between black bands.
    control(QStringLiteral("ResizeStreams"), {fake::kWindowSize.width(), fake::kWindowSize.height() / 2});
    waitForPictures(fake::kDefaultRate);
    stopAndExpectMovieSize(service, movie.value());  // the first size
    if (HasFatalFailure())
        return;
    const RecordedPictures pictures = readMovie(movie.value());
    expectEveryStepInOrder(pictures.steps, service.lastDropCounts().droppedVideoFrames);
    const QPoint top(fake::kWindowSize.width() / 2, fake::kWindowSize.height() / 8);
    ASSERT_TRUE(near(pictures.images.front().pixel(top), fake::kBackground, 12)) << "the window's grey before";
    EXPECT_TRUE(near(pictures.images.back().pixel(top), {0, 0, 0}, 12)) << "black above the smaller window after";
    EXPECT_TRUE(near(pictures.images.back().pixel(fake::kWindowSize.width() / 2, fake::kWindowSize.height() * 3 / 10), fake::kBackground, 12))
        << "the smaller window's own grey in the middle";
}

// The window's picture is scaled into the movie's first size and centred; its pointer goes with
// it, so that the pointer path stays on the window.
TEST_F(FakePortalCaptureTest, AResizedWindowsPointerGoesWhereItsPictureIsInTheMovie)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    placePointer(fake::kWindowPosition + QPoint(50, 60));
    PointerLog log;
    auto grabber = startWindowGrab(log);
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return log.has({50, 60}); }));
    EXPECT_EQ(latestStreamPointer().monitor, QRect(QPoint(0, 0), fake::kWindowSize));

    // Half as high: the whole width, a black band of a quarter of the height above.
    control(QStringLiteral("ResizeStreams"), {fake::kWindowSize.width(), fake::kWindowSize.height() / 2});
    placePointer(fake::kWindowPosition + QPoint(100, 50));
    EXPECT_TRUE(test::waitUntil([&] { return log.has({100, 50 + fake::kWindowSize.height() / 4}); }));
    // Half as wide and twice as high: half the size, centred.
    control(QStringLiteral("ResizeStreams"), {fake::kWindowSize.width() / 2, fake::kWindowSize.height() * 2});
    placePointer(fake::kWindowPosition + QPoint(200, 400));
    EXPECT_TRUE(test::waitUntil([&] { return log.has({fake::kWindowSize.width() * 3 / 8 + 100, 200}); }));
    EXPECT_EQ(latestStreamPointer().monitor, QRect(QPoint(0, 0), fake::kWindowSize)) << "the movie's picture throughout";
}

// Pictures the stream sends faster than the take's rate are not lost frames: the take hands on
// the newest at each of its ticks and misses none of the stream's steps (four pictures a step).
TEST_F(FakePortalCaptureTest, AStreamFasterThanTheTakeGivesEveryStepAndNoDrops)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    control(QStringLiteral("SetRate"), {2 * fake::kTakeRate, 4});
    ScreenCaptureService service;
    const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(output())), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    const qulonglong before = control(QStringLiteral("Pictures")).arguments().value(0).toULongLong();
    waitForPictures(3 * fake::kTakeRate);
    const CaptureStopResult stopped = test::stopCapture(service, &context);
    ASSERT_EQ(stopped.movieURL, movie.value());
    const qulonglong sent = control(QStringLiteral("Pictures")).arguments().value(0).toULongLong() - before;

    const auto steps = readMovie(movie.value()).steps;
    expectEveryStepInOrder(steps, service.lastDropCounts().droppedVideoFrames);
    EXPECT_GT(sent, steps.size()) << "the stream sent more pictures than the take has frames";
}

// A tick that brings no new picture hands the one before again, named as the same picture, so the
// movie's writer encodes it again without a copy or a conversion; every new picture is named anew,
// and a name never stands for two pictures.
TEST_F(FakePortalCaptureTest, AFrameRepeatingThePictureBeforeIsNamedAsItAndANewPictureAnew)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    // The stand-in streams at half the take's rate: about every other frame repeats the one before.
    std::mutex mutex;
    struct Seen {
        int step;
        std::uint64_t picture;
        std::size_t pixels;  // a hash of the rows
    };
    std::vector<Seen> frames;
    PortalGrabSettings settings;
    settings.framesPerSecond = fake::kTakeRate;
    auto grabber = PortalScreenGrabber::start(settings, [&](const ScreenFrame& frame) {
        const QImage image(frame.bgra, frame.width, frame.height, qsizetype(frame.bytesPerLine), QImage::Format_RGB32);
        std::size_t pixels = 0;
        for (int y = 0; y < frame.height; ++y)
            pixels = qHashBits(frame.bgra + y * frame.bytesPerLine, std::size_t(frame.width) * 4, pixels);
        std::lock_guard lock(mutex);
        frames.push_back({stepOf(image), frame.picture, pixels});
    });
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    waitForPictures(fake::kDefaultRate);
    grabber.value().reset();
    ASSERT_GT(frames.size(), std::size_t(fake::kDefaultRate));
    std::size_t repeats = 0;
    std::map<std::uint64_t, std::set<std::size_t>> pixelsOfPicture;
    std::set<std::uint64_t> picturesSeen;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_GE(frames[i].step, 0) << "frame " << i;
        ASSERT_NE(frames[i].picture, 0u) << "frame " << i;
        pixelsOfPicture[frames[i].picture].insert(frames[i].pixels);
        if (i == 0)
            continue;
        const bool sameStep = frames[i].step == frames[i - 1].step;
        // The stand-in shows each step in one picture: the same step is the picture before again.
        EXPECT_EQ(frames[i].picture == frames[i - 1].picture, sameStep) << "frame " << i;
        // A new picture's name is new, never one of an earlier picture.
        if (!sameStep) {
            EXPECT_FALSE(picturesSeen.count(frames[i].picture)) << "frame " << i;
        }
        picturesSeen.insert(frames[i - 1].picture);
        repeats += sameStep;
    }
    for (const auto& [picture, pixels] : pixelsOfPicture)
        EXPECT_EQ(pixels.size(), 1u) << "picture " << picture << " names " << pixels.size() << " different pictures";
    EXPECT_GT(repeats, frames.size() / 4) << "the take repeated too few pictures to tell";
}

// GNOME and KDE keep the cursor id at 1 and send a bitmap only when the shape changes; the shapes
// of the desktop's cursor theme are named as the X11 desktop names them, and a bitmap of no
// pixels hides the pointer.
TEST_F(FakePortalCaptureTest, ShapesAreTakenFromTheBitmapsAndNamedByTheCursorTheme)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/cursors/xterm")))
        << "Adwaita's cursors are not installed (adwaita-icon-theme)";
    placePointer(fake::kWindowPosition + QPoint(50, 60));
    PointerLog log;
    auto grabber = startWindowGrab(log);
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return log.has({50, 60}); }));
    struct Step {
        QPoint at;
        fake::Shape shape;
        bool visible;
        QByteArray name;
    };
    const std::vector<Step> steps{{{100, 100}, fake::Shape::text, true, "xterm"},
                                  {{120, 110}, fake::Shape::hand, true, "hand2"},
                                  {{140, 120}, fake::Shape::hidden, false, ""},
                                  {{160, 130}, fake::Shape::text, true, "xterm"},
                                  {{180, 140}, fake::Shape::cross, true, ""}};
    for (const Step& step : steps) {
        placePointer(fake::kWindowPosition + step.at, step.shape);
        ASSERT_TRUE(test::waitUntil([&] { return log.has(step.at, step.visible); })) << step.at.x();
    }
    grabber.value().reset();
    std::vector<QByteArray> names;
    for (const StreamPointer& sample : log.samples())
        if (!sample.shape.isNull())
            names.push_back(sample.shapeName);
    EXPECT_EQ(names, (std::vector<QByteArray>{"", "xterm", "hand2", "xterm", ""})) << "the square first, the hidden pointer no shape";
}

// A display take's pointer path carries the cursor types the shapes name.
TEST_F(FakePortalCaptureTest, ADisplayTakesPointerPathHasTheCursorTypesOfTheShapes)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/cursors/xterm")))
        << "Adwaita's cursors are not installed (adwaita-icon-theme)";
    placePointer({100, 100}, fake::Shape::text);
    ScreenCaptureService service;
    CursorTracker tracker(service.timeline());
    const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(output())), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    tracker.startTracking();
    const auto typeAt = [&](QPoint at) -> std::optional<CursorType> {
        const auto events = tracker.eventsSoFar();
        for (auto e = events.rbegin(); e != events.rend(); ++e)
            if (e->x == at.x() && e->y == fake::kMonitorSize.height() - at.y())
                return e->cursorType;
        return std::nullopt;
    };
    ASSERT_TRUE(test::waitUntil([&] { return typeAt({100, 100}) == CursorType::iBeam; }));
    placePointer({400, 300}, fake::Shape::hand);
    EXPECT_TRUE(test::waitUntil([&] { return typeAt({400, 300}) == CursorType::pointingHand; }));
    placePointer({500, 300}, fake::Shape::cross);
    EXPECT_TRUE(test::waitUntil([&] { return typeAt({500, 300}) == CursorType::arrow; })) << "a shape of no theme: the arrow";
    tracker.stopTracking();
    test::stopCapture(service, &context);
}

// The second of two displays side by side. The portal may give its place, give none, or say 0,0
// (the wlroots portal, for every output): the area is cut by the display chosen, whatever it says.
TEST_F(FakePortalCaptureTest, AnAreaOnTheSecondDisplayIsCutThroughThatDisplayWhateverThePortalSaysOfItsPlace)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    struct Case {
        const char* positions;
        QRect display;  // a display scaled twice streams twice its size
    };
    const QRect beside(QPoint(fake::kMonitorSize.width(), 0), fake::kMonitorSize);
    const QRect scaled(QPoint(fake::kMonitorSize.width(), 0), fake::kMonitorSize / 2);
    for (const Case& c : {Case{"given", beside}, Case{"zero", beside}, Case{"none", beside}, Case{"zero", scaled}}) {
        SCOPED_TRACE(std::string(c.positions) + (c.display == scaled ? " scaled" : ""));
        control(QStringLiteral("SetPositions"), {QString::fromLatin1(c.positions)});
        control(QStringLiteral("SetChooser"), {1, false});
        const ScreenDisplay second{2, QStringLiteral("HEADLESS-2"), c.display, false};
        // The stream's (320,180)-(960,540): a quarter of the width in from each side.
        const double scale = double(c.display.width()) / fake::kMonitorSize.width();
        const QRect area(c.display.topLeft() + QPoint(int(320 * scale), int(180 * scale)), QSize(int(640 * scale), int(360 * scale)));
        ScreenCaptureService service;
        const auto movie = test::startCapture(service, request(CaptureSource::ofArea(second, area)), &context);
        ASSERT_TRUE(movie) << movie.error().message.toStdString();
        ASSERT_TRUE(test::waitForFirstFrame(service));
        waitForPictures(10);
        test::stopCapture(service, &context);
        const RecordedPictures pictures = readMovie(movie.value());
        ASSERT_FALSE(pictures.images.empty());
        const QImage& last = pictures.images.back();
        ASSERT_EQ(last.size(), QSize(640, 360)) << "the stream's own pixels";
        // The band over the stream's middle fifth (rows 288…432) lies at rows 108…252 of the cut.
        for (const int y : {100, 256})
            EXPECT_TRUE(near(last.pixel(40, y), fake::kBackground, 12)) << "row " << y;
        for (const int y : {112, 248}) {
            const QRgb pixel = last.pixel(40, y);
            EXPECT_TRUE(near(pixel, fake::kOne, 12) || near(pixel, fake::kZero, 12)) << "row " << y;
        }
    }
}

// The portal's chooser names the monitor, the bar its display: each display keeps a token of its
// own, so a display chosen in the bar is never silently the monitor of another display's token.
// A revoked token asks the chooser again; a cancelled chooser ends the start with a clear message.
TEST_F(FakePortalCaptureTest, EachDisplayKeepsItsOwnRestoreTokenAndARevokedOneAsksAgain)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    const ScreenDisplay first = output();
    const ScreenDisplay second{2, QStringLiteral("HEADLESS-2"), QRect(QPoint(fake::kMonitorSize.width(), 0), fake::kMonitorSize), false};
    struct Take {
        const ScreenDisplay& display;
        int chooserPicks;
        bool revokeFirst;
        bool chooserAsks;
    };
    const std::vector<Take> takes{{first, 0, false, true}, {first, 0, false, false}, {second, 1, false, true},
                                  {second, 0, false, false}, {first, 1, false, false}, {first, 0, true, true}};
    int choosers = 0;
    for (size_t i = 0; i < takes.size(); ++i) {
        const Take& take = takes[i];
        SCOPED_TRACE(i);
        if (take.revokeFirst)
            control(QStringLiteral("RevokeTokens"));
        control(QStringLiteral("SetChooser"), {take.chooserPicks, false});
        ScreenCaptureService service;
        const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(take.display)), &context);
        ASSERT_TRUE(movie) << movie.error().message.toStdString();
        test::stopCapture(service, &context);
        const QVariantList answer = control(QStringLiteral("Choosers")).arguments();
        ASSERT_EQ(answer.size(), 2);
        EXPECT_EQ(answer[0].toInt(), choosers + (take.chooserAsks ? 1 : 0)) << "whether the chooser asked";
        choosers = answer[0].toInt();
        EXPECT_EQ(answer[1].toInt(), take.display.id - 1) << "the monitor of the display chosen in the bar";
    }

    // A cancelled chooser: the start ends with the message, and no movie is left.
    control(QStringLiteral("RevokeTokens"));
    control(QStringLiteral("SetChooser"), {0, true});
    ScreenCaptureService service;
    const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(first)), &context);
    ASSERT_FALSE(movie);
    EXPECT_EQ(movie.error().message, ScreenCastSession::cancelledText());
    EXPECT_FALSE(service.isRecording());
    control(QStringLiteral("SetChooser"), {0, false});
}

// A desktop without PipeWire has no screen-cast back-end: the message names what is missing.
TEST_F(FakePortalCaptureTest, WithoutPipeWireTheStartSaysPipeWireIsMissing)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    control(QStringLiteral("SetAbsent"), {true});
    const QByteArray before = qgetenv("PIPEWIRE_RUNTIME_DIR");
    qputenv("PIPEWIRE_RUNTIME_DIR", QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("no-pipewire")).toLocal8Bit());
    ScreenCaptureService service;
    const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(output())), &context);
    if (before.isNull())
        qunsetenv("PIPEWIRE_RUNTIME_DIR");
    else
        qputenv("PIPEWIRE_RUNTIME_DIR", before);
    control(QStringLiteral("SetAbsent"), {false});
    ASSERT_FALSE(movie);
    EXPECT_TRUE(movie.error().message.contains(QStringLiteral("PipeWire"))) << movie.error().message.toStdString();
    EXPECT_TRUE(movie.error().message.contains(QStringLiteral("not running"))) << movie.error().message.toStdString();
    EXPECT_FALSE(service.isRecording());
}

// Two displays of different sizes, as GNOME's often are: a second of 1024x768 to the first's
// right. The pointer moved inside an area drawn on the second, and inside the second display when
// the screen-sharing dialog picks it for a display take of the first, lands in the movie where it
// is in the picture; the take keeps the size of the display its pictures came from.
TEST_F(FakePortalCaptureTest, ThePointerOnTheSecondOfTwoDisplaysLandsWhereItIsInTheMovie)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    const QRect secondPlace(QPoint(fake::kMonitorSize.width(), 0), QSize(1024, 768));
    control(QStringLiteral("SetSecondMonitorSize"), {secondPlace.width(), secondPlace.height()});
    control(QStringLiteral("SetChooser"), {1, false});
    const ScreenDisplay second{2, QStringLiteral("HEADLESS-2"), secondPlace, false};
    const QRect area(secondPlace.topLeft() + QPoint(342, 200), QSize(341, 300));
    // As the recording maps the path: by the primary display the toolkit knows.
    ASSERT_TRUE(QGuiApplication::primaryScreen());
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    struct Take {
        const char* name;
        CaptureSource source;
        QRect picture;  // the desktop's part the movie shows
    };
    for (const Take& take : {Take{"area on the second display", CaptureSource::ofArea(second, area), area},
                             Take{"the first display, the second picked in the dialog", CaptureSource::ofDisplay(output()), secondPlace}}) {
        SCOPED_TRACE(take.name);
        placePointer(take.picture.center());
        ScreenCaptureService service;
        CursorTracker tracker(service.timeline());
        const auto movie = test::startCapture(service, request(take.source), &context);
        ASSERT_TRUE(movie) << movie.error().message.toStdString();
        ASSERT_TRUE(test::waitForFirstFrame(service));
        tracker.startTracking();
        // A still screen: each move goes in a buffer of its own.
        control(QStringLiteral("SetFrozen"), {true});
        const std::vector<QPoint> path{take.picture.topLeft() + QPoint(10, 20), take.picture.center(),
                                       take.picture.bottomRight() - QPoint(30, 15)};
        double lastSent = 0;
        for (const QPoint& at : path) {
            const qulonglong sent = counter(QStringLiteral("PointerUpdates"));
            lastSent = hostSeconds();
            placePointer(at);
            ASSERT_TRUE(test::waitUntil([&] { return counter(QStringLiteral("PointerUpdates")) > sent; }));
        }
        // The samples' space: the primary display's bottom-left corner, y up.
        const auto read = [&](QPoint at) {
            const auto events = tracker.eventsSoFar();
            return std::any_of(events.begin(), events.end(), [&](const CursorEvent& e) {
                return e.timestamp >= service.timeline()->movieTime(lastSent).value_or(0) && e.x == at.x() - primary.x()
                       && e.y == primary.y() + primary.height() - at.y();
            });
        };
        EXPECT_TRUE(test::waitUntil([&] { return read(path.back()); })) << "the last move is not in the path where it is on the desktop";
        tracker.stopTracking();
        control(QStringLiteral("SetFrozen"), {false});
        const CaptureStopResult stopped = test::stopCapture(service, &context);
        ASSERT_EQ(stopped.movieURL, movie.value());

        const auto info = MovieAsset::probe(movie.value());
        ASSERT_TRUE(info && info->firstVideoTrack());
        // The movie is even, an odd pixel left out.
        EXPECT_EQ(info->firstVideoTrack()->naturalSize, QSize(take.picture.width() & ~1, take.picture.height() & ~1)) << "the movie";
        const CaptureSource recorded = recordedCaptureSource(take.source, service.lastRecordingDisplay());
        EXPECT_EQ(sourcePointSize(recorded), QSizeF(take.picture.size())) << "the size the take keeps for its pointer path";
        const std::vector<CursorEvent> mapped = mapCursorEventsToSource(tracker.events(), recorded, primary);
        for (const QPoint& at : path) {
            // The source's own points, y up from its bottom.
            const QPointF expected(at.x() - take.picture.x(), take.picture.y() + take.picture.height() - at.y());
            const bool found = std::any_of(mapped.begin(), mapped.end(), [&](const CursorEvent& e) {
                return std::abs(e.x - expected.x()) <= 1 && std::abs(e.y - expected.y()) <= 1;
            });
            // The places the path holds, each once.
            std::set<std::pair<int, int>> places;
            for (const CursorEvent& e : mapped)
                places.insert({int(e.x), int(e.y)});
            std::string seen;
            for (const auto& [x, y] : places)
                seen += " " + std::to_string(x) + "," + std::to_string(y);
            EXPECT_TRUE(found) << "the pointer at " << at.x() << "," << at.y() << " is not at " << expected.x() << ","
                               << expected.y() << " in the movie; the path holds" << seen;
        }
    }
}

// Moves that wait in the stream while the take is busy writing (a loaded machine) are each in the
// path the take records, at the time the stream sent them, not bunched where they were read.
TEST_F(FakePortalCaptureTest, PointerMovesWhileTheTakeIsBusyAreInItsPathAtTheirOwnTimes)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    placePointer({100, 100});
    // The program's own capture, its writer held up by the test.
    FrameHold hold;
    ScreenCaptureService service(hold.backend());
    CursorTracker tracker(service.timeline());
    const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(output())), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    tracker.startTracking();
    ASSERT_TRUE(test::waitUntil([&] { return !tracker.eventsSoFar().empty(); }));
    // A still screen: each move goes in a buffer of its own.
    control(QStringLiteral("SetFrozen"), {true});
    ASSERT_TRUE(hold.hold());
    struct Move {
        QPoint at;
        double before = 0;
        double after = 0;
    };
    std::vector<Move> moves;
    for (int i = 0; i < 8; ++i)
        moves.push_back({QPoint(200 + 80 * i, 150 + 40 * i)});
    for (Move& move : moves) {
        const qulonglong sent = counter(QStringLiteral("PointerUpdates"));
        move.before = hostSeconds();
        placePointer(move.at);
        ASSERT_TRUE(test::waitUntil([&] { return counter(QStringLiteral("PointerUpdates")) > sent; }, std::chrono::seconds(30)))
            << "the move to " << move.at.x() << "," << move.at.y() << " was not sent";
        move.after = hostSeconds();
    }
    hold.release();
    const auto seen = [&](QPoint at) {
        const auto events = tracker.eventsSoFar();
        return std::any_of(events.begin(), events.end(),
                           [&](const CursorEvent& e) { return e.x == at.x() && e.y == fake::kMonitorSize.height() - at.y(); });
    };
    EXPECT_TRUE(test::waitUntil([&] { return seen(moves.back().at); })) << "the last move is not in the path";
    tracker.stopTracking();
    control(QStringLiteral("SetFrozen"), {false});
    test::stopCapture(service, &context);

    const std::vector<CursorEvent> events = tracker.events();
    for (const Move& move : moves) {
        const auto first = std::find_if(events.begin(), events.end(), [&](const CursorEvent& e) {
            return e.x == move.at.x() && e.y == fake::kMonitorSize.height() - move.at.y();
        });
        ASSERT_NE(first, events.end()) << "the move to " << move.at.x() << "," << move.at.y() << " is not in the path";
        const double from = service.timeline()->movieTime(move.before).value_or(-1);
        const double until = service.timeline()->movieTime(move.after).value_or(-1);
        EXPECT_GE(first->timestamp, from) << "the move to " << move.at.x() << "," << move.at.y() << " before it was sent";
        EXPECT_LE(first->timestamp, until) << "the move to " << move.at.x() << "," << move.at.y() << " is stamped "
                                           << first->timestamp - until << " s after it was sent";
    }
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_GE(events[i].timestamp, events[i - 1].timestamp);
}

// GNOME sends some new shapes in two steps: the new hot spot with the old bitmap, the new bitmap a
// moment later, and on a still screen nothing after. A take busy writing (a loaded machine) reads
// both together; the pointer rests 1.5 s meanwhile. The path holds the new shape for the rest, as
// the editor's preview draws it, not the half-sent one before it.
TEST_F(FakePortalCaptureTest, AShapeSentInTwoStepsIsTheOneRecordedForTheRestThatFollows)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/cursors/xterm")))
        << "Adwaita's cursors are not installed (adwaita-icon-theme)";
    control(QStringLiteral("SetShapesInTwoSteps"), {true});
    placePointer({100, 100}, fake::Shape::text);
    FrameHold hold;
    ScreenCaptureService service(hold.backend());
    CursorTracker tracker(service.timeline());
    const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(output())), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    tracker.startTracking();
    const QPoint link(400, 300);
    const auto isAt = [](const CursorEvent& e, QPoint at) { return e.x == at.x() && e.y == fake::kMonitorSize.height() - at.y(); };
    ASSERT_TRUE(test::waitUntil([&] {
        const auto events = tracker.eventsSoFar();
        return !events.empty() && isAt(events.back(), {100, 100}) && events.back().cursorType == CursorType::iBeam;
    })) << "the text field's I-beam before the move";

    control(QStringLiteral("SetFrozen"), {true});
    ASSERT_TRUE(hold.hold());
    const qulonglong sent = counter(QStringLiteral("PointerUpdates"));
    const double movedAt = hostSeconds();
    placePointer(link, fake::Shape::hand);
    ASSERT_TRUE(test::waitUntil([&] { return counter(QStringLiteral("PointerUpdates")) >= sent + 2; }, std::chrono::seconds(30)))
        << "the stream did not send the shape's two steps";
    // The user's rest, the take busy all along.
    test::waitUntil([&] { return hostSeconds() >= movedAt + 1.5; }, std::chrono::seconds(10));
    const double restEnd = hostSeconds();
    hold.release();
    ASSERT_TRUE(test::waitUntil([&] {
        const auto events = tracker.eventsSoFar();
        return std::any_of(events.begin(), events.end(), [&](const CursorEvent& e) { return isAt(e, link); });
    })) << "the move is not in the path";
    tracker.stopTracking();
    control(QStringLiteral("SetFrozen"), {false});
    test::stopCapture(service, &context);

    // The shape the path holds at the end of the rest: its last sample before then.
    const double until = service.timeline()->movieTime(restEnd).value_or(-1);
    std::optional<CursorEvent> last;
    for (const CursorEvent& e : tracker.events())
        if (e.timestamp <= until)
            last = e;
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(isAt(*last, link)) << "the path's last place in the rest is " << last->x << "," << last->y;
    EXPECT_EQ(last->cursorType, CursorType::pointingHand) << "the rest on the link is recorded as " << toRaw(last->cursorType);
}

// A user passes over more controls than the stream has buffers while the take is busy writing (a
// loaded machine): the portal drives the stream and reuses its buffers whether or not the take has
// handed them back, and each new shape comes once, in the buffer where it changed. Every place
// and every shape is in the path the take records.
TEST_F(FakePortalCaptureTest, ShapesSentWhileTheTakeIsBusyForLongerThanTheStreamsBuffersLastAreEachRecorded)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/cursors/xterm")))
        << "Adwaita's cursors are not installed (adwaita-icon-theme)";
    // Each shape whole in one buffer.
    control(QStringLiteral("SetShapesInTwoSteps"), {false});
    placePointer({100, 100}, fake::Shape::arrow);
    FrameHold hold;
    ScreenCaptureService service(hold.backend());
    CursorTracker tracker(service.timeline());
    const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(output())), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    tracker.startTracking();
    const auto isAt = [](const CursorEvent& e, QPoint at) { return e.x == at.x() && e.y == fake::kMonitorSize.height() - at.y(); };
    ASSERT_TRUE(test::waitUntil([&] {
        const auto events = tracker.eventsSoFar();
        return std::any_of(events.begin(), events.end(), [&](const CursorEvent& e) { return isAt(e, {100, 100}); });
    }));

    // A still screen: each move goes in a buffer of its own, a text field and a link in turn.
    control(QStringLiteral("SetFrozen"), {true});
    ASSERT_TRUE(hold.hold());
    struct Stop {
        QPoint at;
        fake::Shape shape;
        CursorType type;
    };
    std::vector<Stop> stops;
    for (int i = 0; i < 24; ++i)
        stops.push_back(i % 2 == 0 ? Stop{QPoint(150 + 30 * i, 200 + 10 * i), fake::Shape::text, CursorType::iBeam}
                                   : Stop{QPoint(150 + 30 * i, 200 + 10 * i), fake::Shape::hand, CursorType::pointingHand});
    for (const Stop& stop : stops) {
        const qulonglong sent = counter(QStringLiteral("PointerUpdates"));
        placePointer(stop.at, stop.shape);
        ASSERT_TRUE(test::waitUntil([&] { return counter(QStringLiteral("PointerUpdates")) > sent; }, std::chrono::seconds(30)))
            << "the move to " << stop.at.x() << "," << stop.at.y() << " was not sent";
    }
    hold.release();
    EXPECT_TRUE(test::waitUntil([&] {
        const auto events = tracker.eventsSoFar();
        return std::any_of(events.begin(), events.end(), [&](const CursorEvent& e) { return isAt(e, stops.back().at); });
    })) << "the last move is not in the path";
    tracker.stopTracking();
    control(QStringLiteral("SetFrozen"), {false});
    test::stopCapture(service, &context);

    const std::vector<CursorEvent> events = tracker.events();
    int lost = 0;
    for (const Stop& stop : stops) {
        std::optional<CursorType> type;
        for (const CursorEvent& e : events)
            if (isAt(e, stop.at))
                type = e.cursorType;
        if (type != stop.type)
            ++lost;
        EXPECT_EQ(type, stop.type) << "the stop at " << stop.at.x() << "," << stop.at.y() << " is recorded as "
                                   << (type ? toRaw(*type) : std::string_view("nothing"));
    }
    std::printf("%d of %zu stops not recorded with their shape\n", lost, stops.size());
}

// A portal that hands over its stream's first picture black, whole and not marked damaged, and the
// screen's own a frame later: the take begins with the screen's picture, not a black one.
TEST_F(FakePortalCaptureTest, ABlackFirstPictureFollowedByTheScreensOwnIsNotRecorded)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    control(QStringLiteral("SetFirstPictureBlack"), {true});
    // A slow stream: the black picture would stand for many of the take's frames.
    control(QStringLiteral("SetRate"), {5, 1});
    // The take is writing before the first picture comes: a still screen sends none until it changes.
    control(QStringLiteral("SetFrozen"), {true});
    ScreenCaptureService service;
    const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(output())), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    control(QStringLiteral("SetFrozen"), {false});
    ASSERT_TRUE(test::waitForFirstFrame(service));
    waitForPictures(15);
    const CaptureStopResult stopped = test::stopCapture(service, &context);
    ASSERT_EQ(stopped.movieURL, movie.value());
    const RecordedPictures pictures = readMovie(movie.value());
    ASSERT_FALSE(pictures.images.empty());
    EXPECT_FALSE(near(pictures.images.front().pixel(10, 10), fake::Colour{0, 0, 0}, 4)) << "the take begins black";
    expectEveryStepInOrder(pictures.steps, service.lastDropCounts().droppedVideoFrames);
}

} // namespace
} // namespace kelvara

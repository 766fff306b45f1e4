#include "platform/capture/CaptureClock.h"
#include "platform/capture/ScreenContent.h"
#include "platform/capture/ScreenGrabber.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <QImage>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelvara {
namespace {

using test::TestWindow;

// What a grabber delivered: every frame's time and a copy of the latest picture.
class FrameLog {
public:
    ScreenGrabber::FrameHandler handler()
    {
        return [this](const ScreenFrame& frame) {
            QImage copy = QImage(frame.bgra, frame.width, frame.height, qsizetype(frame.bytesPerLine), QImage::Format_RGB32).copy();
            std::lock_guard lock(m_mutex);
            m_latest = std::move(copy);
            m_times.push_back(frame.hostTime);
        };
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_times.size();
    }
    std::vector<double> times() const
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    // The latest picture once two more frames than `seen` have come, so it was taken after
    // whatever the test did before asking.
    QImage pictureAfter(std::size_t seen) const
    {
        if (!test::waitUntil([&] { return count() >= seen + 2; }))
            return {};
        std::lock_guard lock(m_mutex);
        return m_latest;
    }
    QImage nextPicture() const { return pictureAfter(count()); }

private:
    mutable std::mutex m_mutex;
    QImage m_latest;
    std::vector<double> m_times;
};

std::uint32_t rgb(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xffffff;
}

ScreenGrabSettings areaSettings(const QRect& rect, int rate = 30)
{
    ScreenGrabSettings settings;
    settings.target = {ScreenGrabTarget::Kind::area, rect, 0};
    settings.framesPerSecond = rate;
    settings.ownWindows = std::make_shared<OwnWindowList>();
    return settings;
}

TEST(ScreenContentTest, ListsDisplaysAndWindowsTopmostFirst)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    TestWindow lower(QRect(10, 20, 40, 30));  // small windows are listed; the service filters them
    lower.setTitle("Kelvara \xe2\x98\x83 lower", true);
    lower.setClass("kelvara-test", "KelvaraTest");
    lower.setProcessID(std::uint32_t(::getpid()));
    TestWindow upper(QRect(300, 200, 120, 90));
    upper.setTitle("plain title", false);
    TestWindow hidden(QRect(0, 0, 60, 60), test::white, false);

    auto content = fetchScreenContent();
    ASSERT_TRUE(content) << content.error().message.toStdString();

    ASSERT_FALSE(content->displays.empty());
    EXPECT_TRUE(content->displays.front().primary);
    EXPECT_FALSE(content->displays.front().name.isEmpty());
    EXPECT_EQ(content->displays.front().geometry, QRect(0, 0, 1920, 1080));

    const auto find = [&](std::uint32_t id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < content->windows.size(); ++i)
            if (content->windows[i].id == id)
                return i;
        return std::nullopt;
    };
    const auto lowerAt = find(lower.id());
    const auto upperAt = find(upper.id());
    const auto hiddenAt = find(hidden.id());
    ASSERT_TRUE(lowerAt && upperAt && hiddenAt);
    EXPECT_LT(*hiddenAt, *upperAt);  // created last, so on top
    EXPECT_LT(*upperAt, *lowerAt);

    const ScreenWindow& l = content->windows[*lowerAt];
    EXPECT_EQ(l.title, QString::fromUtf8("Kelvara \xe2\x98\x83 lower"));
    EXPECT_EQ(l.applicationName, QStringLiteral("KelvaraTest"));
    EXPECT_EQ(l.processID, ::getpid());
    EXPECT_EQ(l.frame, QRect(10, 20, 40, 30));
    EXPECT_TRUE(l.onScreen);

    const ScreenWindow& u = content->windows[*upperAt];
    EXPECT_EQ(u.title, QStringLiteral("plain title"));
    EXPECT_TRUE(u.applicationName.isEmpty());
    EXPECT_EQ(u.processID, 0);
    EXPECT_EQ(u.frame, QRect(300, 200, 120, 90));
    EXPECT_EQ(u.clientRect, QRect(300, 200, 120, 90));
    EXPECT_FALSE(content->windows[*hiddenAt].onScreen);
}

TEST(ScreenContentTest, AWindowsFrameTakesItsDecorationsWhileTheRecordedRectangleIsTheClient)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    TestWindow window(QRect(200, 150, 160, 120));
    window.setFrameExtents(4, 4, 30, 4);
    auto content = fetchScreenContent();
    ASSERT_TRUE(content) << content.error().message.toStdString();
    const auto found = std::find_if(content->windows.begin(), content->windows.end(),
                                    [&](const ScreenWindow& w) { return w.id == window.id(); });
    ASSERT_NE(found, content->windows.end());
    EXPECT_EQ(found->frame, QRect(196, 120, 168, 154));
    EXPECT_EQ(found->clientRect, QRect(200, 150, 160, 120));
    EXPECT_EQ(found->recordedRect(), found->clientRect);
}

TEST(ScreenGrabberTest, FrameSizesAreEvenAndClippedToTheScreen)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    TestWindow odd(QRect(5, 5, 41, 31));
    TestWindow gone(QRect(5, 5, 10, 10));
    const std::uint32_t goneID = gone.id();
    gone.destroy();

    using Kind = ScreenGrabTarget::Kind;
    struct Case {
        const char* name;
        ScreenGrabTarget target;
        std::optional<QSize> size;
        ErrorKind error = ErrorKind::failed;
    };
    const std::vector<Case> cases = {
        {"whole display", {Kind::display, QRect(0, 0, 1920, 1080), 0}, QSize(1920, 1080)},
        {"odd area rounds down", {Kind::area, QRect(100, 50, 201, 101), 0}, QSize(200, 100)},
        {"area past the right and bottom edges", {Kind::area, QRect(1900, 1000, 100, 100), 0}, QSize(20, 80)},
        {"area before the left and top edges", {Kind::area, QRect(-10, -10, 31, 30), 0}, QSize(20, 20)},
        {"one pixel grows to two", {Kind::area, QRect(1919, 0, 1, 1), 0}, QSize(2, 2)},
        {"empty area", {Kind::area, QRect(10, 10, 0, 5), 0}, std::nullopt, ErrorKind::invalidArgument},
        {"area off the screen", {Kind::area, QRect(3000, 3000, 10, 10), 0}, std::nullopt, ErrorKind::invalidArgument},
        {"odd window rounds down", {Kind::window, QRect(), odd.id()}, QSize(40, 30)},
        {"window that is gone", {Kind::window, QRect(), goneID}, std::nullopt, ErrorKind::notFound},
        {"no window", {Kind::window, QRect(), 0}, std::nullopt, ErrorKind::notFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto size = ScreenGrabber::frameSize(c.target);
        if (c.size) {
            ASSERT_TRUE(size) << size.error().message.toStdString();
            EXPECT_EQ(*size, *c.size);
        } else {
            ASSERT_FALSE(size);
            EXPECT_EQ(size.error().kind, c.error);
        }
    }
}

TEST(ScreenGrabberTest, AreaGrabShowsTheScreenAtTheRightPlace)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    TestWindow window(QRect(300, 200, 200, 100));
    window.fillQuarters(test::red, test::green, test::blue, test::white);
    // The pointer rests on the red quarter; it is never drawn into the picture.
    test::XTestDriver input;
    ASSERT_TRUE(input.isReady());
    input.showCursor(68, "left_ptr");
    input.movePointer(340, 220);

    FrameLog log;
    auto grabber = ScreenGrabber::start(areaSettings(QRect(250, 150, 301, 200)), log.handler());
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    EXPECT_EQ((*grabber)->size(), QSize(300, 200));
    const QImage picture = log.nextPicture();
    ASSERT_EQ(picture.size(), QSize(300, 200));
    // The window's corner is at (50, 50) of the area.
    EXPECT_EQ(rgb(picture, 50, 50), test::red);
    EXPECT_NE(rgb(picture, 49, 50), test::red);
    EXPECT_NE(rgb(picture, 50, 49), test::red);
    EXPECT_EQ(rgb(picture, 149, 99), test::red);
    EXPECT_EQ(rgb(picture, 150, 50), test::green);
    EXPECT_EQ(rgb(picture, 50, 100), test::blue);
    EXPECT_EQ(rgb(picture, 249, 149), test::white);
    EXPECT_NE(rgb(picture, 250, 149), test::white);
    int notRed = 0;
    for (int y = 50; y < 100; ++y)
        for (int x = 50; x < 150; ++x)
            notRed += rgb(picture, x, y) != test::red;
    EXPECT_EQ(notRed, 0);

    // A change shows in the frames that follow, not only when an unchanged picture is refreshed.
    const std::size_t before = log.count();
    window.fill(test::yellow);
    const QImage changed = log.pictureAfter(before);
    EXPECT_EQ(rgb(changed, 50, 50), test::yellow);
    EXPECT_LE(log.count(), before + 4);
}

TEST(ScreenGrabberTest, FramesComeAtTheRateWithoutDrift)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    constexpr int rate = 30;
    FrameLog log;
    auto grabber = ScreenGrabber::start(areaSettings(QRect(0, 0, 64, 64), rate), log.handler());
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return log.count() >= 2 * rate + 1; }, std::chrono::seconds(20)));
    const std::vector<double> times = log.times();
    const ScreenGrabStatistics statistics = (*grabber)->statistics();

    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_TRUE(std::adjacent_find(times.begin(), times.end()) == times.end());
    // Frames whose time lies within the first two seconds: one per tick, never a burst.
    const double end = times.front() + 2.0;
    const auto inWindow = std::count_if(times.begin(), times.end(), [&](double t) { return t < end; });
    EXPECT_LE(inWindow, 2 * rate + 1);
    EXPECT_GE(inWindow + statistics.ticksMissed, 2 * rate - 1);
    // Nothing on this screen changes, so most frames repeat the picture without grabbing it again.
    EXPECT_GT(statistics.framesSkippedUnchanged, 0);
    EXPECT_TRUE((*grabber)->warnings().empty());
}

TEST(ScreenGrabberTest, ATickFoundLateIsGrabbedAtOnceAndStampedWhenTaken)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    constexpr int rate = 30;
    constexpr double period = 1.0 / rate;
    constexpr std::size_t stalled = 4;         // this picture's hand-over holds the capture thread
    constexpr std::size_t held = stalled + 6;  // this one's waits for the test, so the counts stay put
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<double> times;
    double stallEnd = 0;
    auto grabber = ScreenGrabber::start(areaSettings(QRect(0, 0, 64, 64), rate), [&](const ScreenFrame& frame) {
        std::unique_lock lock(mutex);
        times.push_back(frame.hostTime);
        if (times.size() == stalled) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::duration<double>(3.5 * period));
            lock.lock();
            stallEnd = hostSeconds();
        } else if (times.size() == held) {
            released.wait(lock, [&] { return release; });
        }
    });
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return times.size() >= held;
    }, std::chrono::seconds(20)));
    const ScreenGrabStatistics statistics = (*grabber)->statistics();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    grabber->reset();

    // The ticks whose periods passed during the stall are missed; the next picture is taken when
    // the capture thread is free again and carries that time, not its tick's.
    EXPECT_GE(statistics.ticksMissed, 2);
    EXPECT_GE(times[stalled], stallEnd);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_TRUE(std::adjacent_find(times.begin(), times.end()) == times.end());
    // Every picture before the held one and every tick missed accounts for one tick of the time
    // from the first picture to the held one.
    EXPECT_EQ(statistics.framesDelivered, std::int64_t(held) - 1);
    const double ticks = (times[held - 1] - times.front()) / period;
    EXPECT_NEAR(double(held - 1 + std::size_t(statistics.ticksMissed)), ticks, 1.0);
}

TEST(ScreenGrabberTest, WindowCaptureFollowsTheWindowAndStaysRightWhenCovered)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    TestWindow window(QRect(100, 100, 160, 120));
    window.fillQuarters(test::red, test::green, test::blue, test::white);

    ScreenGrabSettings settings;
    settings.target = {ScreenGrabTarget::Kind::window, QRect(), window.id()};
    settings.framesPerSecond = 30;
    FrameLog log;
    auto grabber = ScreenGrabber::start(settings, log.handler());
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_EQ((*grabber)->size(), QSize(160, 120));

    const auto expectQuarters = [](const QImage& picture) {
        ASSERT_EQ(picture.size(), QSize(160, 120));
        EXPECT_EQ(rgb(picture, 0, 0), test::red);
        EXPECT_EQ(rgb(picture, 159, 0), test::green);
        EXPECT_EQ(rgb(picture, 0, 119), test::blue);
        EXPECT_EQ(rgb(picture, 159, 119), test::white);
    };
    {
        SCOPED_TRACE("as mapped");
        expectQuarters(log.nextPicture());
    }
    TestWindow cover(QRect(80, 80, 200, 160), test::magenta);
    {
        SCOPED_TRACE("covered");
        expectQuarters(log.nextPicture());
    }
    window.move(900, 500);
    {
        SCOPED_TRACE("moved");
        expectQuarters(log.nextPicture());
        const auto placements = (*grabber)->windowPlacements();
        ASSERT_EQ(placements.size(), 2u);
        EXPECT_EQ(placements[0].rect, QRect(100, 100, 160, 120));
        EXPECT_EQ(placements[1].rect, QRect(900, 500, 160, 120));
        EXPECT_LT(placements[0].hostTime, placements[1].hostTime);
        EXPECT_LE(placements[1].hostTime, log.times().back());
    }
    // Hidden, the last picture goes on; shown again, the window's own image is read anew.
    window.unmap();
    {
        SCOPED_TRACE("hidden");
        expectQuarters(log.nextPicture());
    }
    window.map();
    window.fillQuarters(test::white, test::blue, test::green, test::red);
    {
        SCOPED_TRACE("shown again");
        const QImage picture = log.nextPicture();
        ASSERT_EQ(picture.size(), QSize(160, 120));
        EXPECT_EQ(rgb(picture, 0, 0), test::white);
        EXPECT_EQ(rgb(picture, 159, 119), test::red);
    }
    window.fillQuarters(test::red, test::green, test::blue, test::white);
    // A resized window is scaled to fit the first size and centred on black. The quarters repeat
    // across a window grown past its first size.
    struct Probe {
        int x, y;
        std::uint32_t colour;
    };
    struct Resize {
        const char* name;
        QSize size;
        std::vector<Probe> probes;
    };
    const std::vector<Resize> resizes = {
        {"twice as wide: half size, bands above and below", {320, 120}, {{80, 10, 0}, {80, 110, 0}, {20, 40, test::red}, {20, 80, test::blue}}},
        {"twice as tall: half size, bands left and right",
         {160, 240},
         {{20, 60, 0}, {140, 60, 0}, {60, 10, test::red}, {100, 10, test::green}, {60, 50, test::blue}}},
        {"half as wide: its own size, bands left and right",
         {80, 120},
         {{20, 60, 0}, {140, 60, 0}, {50, 10, test::red}, {110, 10, test::red}, {50, 110, test::blue}}},
    };
    for (const Resize& r : resizes) {
        SCOPED_TRACE(r.name);
        window.resize(r.size.width(), r.size.height());
        const QImage picture = log.nextPicture();
        ASSERT_EQ(picture.size(), QSize(160, 120));
        for (const Probe& p : r.probes)
            EXPECT_EQ(rgb(picture, p.x, p.y), p.colour) << "at " << p.x << ", " << p.y;
    }
    EXPECT_EQ((*grabber)->windowPlacements().back().rect, QRect(900, 500, 80, 120));
}

TEST(ScreenGrabberTest, ClosingTheWindowEndsItsCapture)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    TestWindow window(QRect(100, 100, 64, 48));
    ScreenGrabSettings settings;
    settings.target = {ScreenGrabTarget::Kind::window, QRect(), window.id()};
    settings.framesPerSecond = 30;
    FrameLog log;
    std::mutex mutex;
    std::optional<Error> ended;
    int endings = 0;
    auto grabber = ScreenGrabber::start(settings, log.handler(), [&](const Error& error) {
        std::lock_guard lock(mutex);
        ended = error;
        ++endings;
    });
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return log.count() >= 1; }));
    window.destroy();
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return ended.has_value();
    }));
    grabber->reset();  // joins the capture thread: nothing more can arrive
    EXPECT_EQ(endings, 1);
    EXPECT_EQ(ended->kind, ErrorKind::notFound);
    EXPECT_FALSE(ended->message.isEmpty());
}

TEST(ScreenGrabberTest, LosingTheServerEndsTheGrab)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    auto server = std::make_unique<test::ScopedXServer>(QStringList());
    ASSERT_TRUE(server->isRunning());
    FrameLog log;
    std::mutex mutex;
    std::optional<Error> ended;
    auto grabber = ScreenGrabber::start(areaSettings(QRect(0, 0, 64, 64)), log.handler(), [&](const Error& error) {
        std::lock_guard lock(mutex);
        ended = error;
    });
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return log.count() >= 1; }));
    server.reset();
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return ended.has_value();
    }));
    grabber->reset();
    EXPECT_EQ(ended->kind, ErrorKind::ioFailed);
}

TEST(ScreenGrabberTest, OwnWindowsAreLeftOutOfAreaGrabs)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    struct Case {
        const char* name;
        bool ownWindowFirst;  // ours is on screen before the grab starts
        bool exclude;
    };
    const std::vector<Case> cases = {
        {"ours appears while grabbing", false, true},
        {"ours was there before", true, true},
        {"exclusion turned off", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow pattern(QRect(400, 300, 200, 100));
        pattern.fillQuarters(test::red, test::green, test::blue, test::white);
        std::optional<TestWindow> ours;
        if (c.ownWindowFirst)
            ours.emplace(QRect(450, 320, 100, 60), test::magenta);

        ScreenGrabSettings settings = areaSettings(QRect(350, 250, 300, 200));
        settings.excludeOwnWindows = c.exclude;
        if (ours)
            settings.ownWindows->add(ours->id());
        FrameLog log;
        auto grabber = ScreenGrabber::start(settings, log.handler());
        ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
        if (!ours) {
            ASSERT_TRUE(test::waitUntil([&] { return log.count() >= 1; }));
            ours.emplace(QRect(450, 320, 100, 60), test::magenta);
            settings.ownWindows->add(ours->id());
        }
        const QImage picture = log.nextPicture();
        ASSERT_EQ(picture.size(), QSize(300, 200));
        // Ours covers the pattern's middle, across all four quarters: (100..199, 70..129) here.
        if (c.exclude) {
            EXPECT_EQ(rgb(picture, 100, 70), test::red);
            EXPECT_EQ(rgb(picture, 199, 70), test::green);
            EXPECT_EQ(rgb(picture, 100, 129), test::blue);
            EXPECT_EQ(rgb(picture, 199, 129), test::white);
            bool magentaSeen = false;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    magentaSeen = magentaSeen || rgb(picture, x, y) == test::magenta;
            EXPECT_FALSE(magentaSeen);
            EXPECT_GT((*grabber)->statistics().exclusionSeconds, 0.0);
        } else {
            EXPECT_EQ(rgb(picture, 100, 70), test::magenta);
            EXPECT_EQ(rgb(picture, 199, 129), test::magenta);
        }
        EXPECT_TRUE((*grabber)->warnings().empty());
    }
}

TEST(ScreenGrabberTest, WindowsAreRedirectedOnlyWhileOneOfOursLiesOverTheArea)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    TestWindow other(QRect(400, 300, 200, 100), test::red);
    TestWindow ours(QRect(1500, 800, 100, 60), test::magenta);  // outside the area
    ScreenGrabSettings settings = areaSettings(QRect(350, 250, 300, 200));
    settings.ownWindows->add(ours.id());
    FrameLog log;
    auto grabber = ScreenGrabber::start(settings, log.handler());
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_FALSE(log.nextPicture().isNull());
    EXPECT_FALSE(other.isRedirected()) << "ours is elsewhere";

    ours.move(450, 320);
    const QImage covered = log.nextPicture();
    EXPECT_TRUE(other.isRedirected());
    EXPECT_EQ(rgb(covered, 150, 100), test::red) << "what lies under ours is rebuilt";

    ours.move(1500, 800);
    ASSERT_FALSE(log.nextPicture().isNull());
    EXPECT_FALSE(other.isRedirected()) << "ours has left the area";

    ours.move(450, 320);
    EXPECT_EQ(rgb(log.nextPicture(), 150, 100), test::red);
    EXPECT_TRUE(other.isRedirected());
    settings.ownWindows->remove(ours.id());
    ASSERT_FALSE(log.nextPicture().isNull());
    EXPECT_FALSE(other.isRedirected()) << "no longer one of ours";
}

// What changes under one of our windows keeps showing through it: the picture there is rebuilt
// from the window beneath at every grab, not kept from when ours appeared.
TEST(ScreenGrabberTest, ChangesUnderOurWindowsShowInTheGrab)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    TestWindow beneath(QRect(400, 300, 200, 100), test::red);
    TestWindow ours(QRect(450, 320, 100, 60), test::magenta);
    ScreenGrabSettings settings = areaSettings(QRect(350, 250, 300, 200));
    settings.ownWindows->add(ours.id());
    FrameLog log;
    auto grabber = ScreenGrabber::start(settings, log.handler());
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    // (150, 100) of the area lies under ours.
    EXPECT_EQ(rgb(log.nextPicture(), 150, 100), test::red);
    for (const std::uint32_t colour : {test::green, test::blue, test::white}) {
        beneath.fill(colour);
        EXPECT_TRUE(test::waitUntil([&] { return rgb(log.nextPicture(), 150, 100) == colour; }, std::chrono::seconds(5)))
            << "colour " << colour;
    }
}

TEST(ScreenGrabberTest, ServersWithoutSharedMemoryOrCompositeStillRecord)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    struct Case {
        const char* name;
        const char* extension;
        bool ownWindowLeftOut;
        std::size_t warnings;
    };
    const std::vector<Case> cases = {
        {"without shared memory", "MIT-SHM", true, 0},
        {"without Composite", "Composite", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedXServer server({QStringLiteral("-extension"), QString::fromLatin1(c.extension)});
        ASSERT_TRUE(server.isRunning());
        TestWindow pattern(QRect(400, 300, 200, 100));
        pattern.fillQuarters(test::red, test::green, test::blue, test::white);
        TestWindow ours(QRect(450, 320, 100, 60), test::magenta);

        ScreenGrabSettings settings = areaSettings(QRect(350, 250, 300, 200));
        settings.ownWindows->add(ours.id());
        FrameLog log;
        auto grabber = ScreenGrabber::start(settings, log.handler());
        ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
        const QImage picture = log.nextPicture();
        ASSERT_EQ(picture.size(), QSize(300, 200));
        EXPECT_EQ(rgb(picture, 50, 50), test::red);
        EXPECT_EQ(rgb(picture, 249, 149), test::white);
        EXPECT_EQ(rgb(picture, 100, 70), c.ownWindowLeftOut ? test::red : test::magenta);
        EXPECT_EQ((*grabber)->warnings().size(), c.warnings);

        // A window on its own: its own image, or without Composite what the screen shows of it.
        ScreenGrabSettings windowSettings;
        windowSettings.target = {ScreenGrabTarget::Kind::window, QRect(), pattern.id()};
        windowSettings.framesPerSecond = 30;
        FrameLog windowLog;
        auto windowGrabber = ScreenGrabber::start(windowSettings, windowLog.handler());
        ASSERT_TRUE(windowGrabber) << windowGrabber.error().message.toStdString();
        const QImage windowPicture = windowLog.nextPicture();
        ASSERT_EQ(windowPicture.size(), QSize(200, 100));
        EXPECT_EQ(rgb(windowPicture, 0, 0), test::red);
        EXPECT_EQ(rgb(windowPicture, 199, 99), test::white);
        EXPECT_EQ((*windowGrabber)->warnings().size(), c.warnings);
    }
}

} // namespace
} // namespace kelvara

// The teleprompter window on the test X server with its window manager: it opens beside a
// stand-in recording bar, takes keys typed through XTest while it has the focus, and a recording
// of the area it covers shows what lies under it instead.

#include "platform/capture/ScreenGrabber.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "teleprompter/TeleprompterState.h"
#include "ui/teleprompter/TeleprompterRules.h"
#include "ui/teleprompter/TeleprompterWindowController.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace kelvara {
namespace {

constexpr std::uint32_t keyRight = 0xff53;
constexpr std::uint32_t keyLeft = 0xff51;

// The latest picture of a grab, once two more have come after asking.
class LatestPicture {
public:
    ScreenGrabber::FrameHandler handler()
    {
        return [this](const ScreenFrame& frame) {
            QImage copy = QImage(frame.bgra, frame.width, frame.height, qsizetype(frame.bytesPerLine),
                                 QImage::Format_RGB32)
                              .copy();
            std::lock_guard lock(m_mutex);
            m_latest = std::move(copy);
            ++m_count;
        };
    }
    QImage next()
    {
        std::size_t seen = count();
        if (!test::waitUntil([&] { return count() >= seen + 2; }))
            return {};
        std::lock_guard lock(m_mutex);
        return m_latest;
    }

private:
    std::size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    std::mutex m_mutex;
    QImage m_latest;
    std::size_t m_count = 0;
};

class OnScreenTeleprompter : public test::TempHomeTest {};

TEST_F(OnScreenTeleprompter, OpensBesideTheBarTakesKeysAndStaysOutOfRecordings)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();

    // A red window of another kind under where the teleprompter will be.
    const QRect redArea(available.x() + 560, available.y() + 80, 500, 620);
    QWidget underneath(nullptr, Qt::FramelessWindowHint);
    underneath.setAutoFillBackground(true);
    QPalette red = underneath.palette();
    red.setColor(QPalette::Window, Qt::red);
    underneath.setPalette(red);
    underneath.setGeometry(redArea);
    underneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&underneath));

    // The recording bar's stand-in.
    QWidget bar(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    bar.setGeometry(available.x() + 40, available.y() + 100, 500, 52);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));

    TeleprompterState state;
    state.scriptText = QStringList(4, QStringList(70, QStringLiteral("word")).join(QLatin1Char(' ')))
                           .join(QStringLiteral("\n\n"));
    state.scrollMode = TeleprompterScrollMode::manual;
    TeleprompterWindowController controller(state);
    controller.showBeside(bar.frameGeometry());
    QWidget* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const QRect expected = teleprompterFrameBeside(bar.frameGeometry(), available);
    EXPECT_EQ(expected.left(), bar.frameGeometry().right() + 1 + 8);
    ASSERT_TRUE(test::waitUntil([&] { return window->frameGeometry() == expected; }))
        << window->frameGeometry().x() << "," << window->frameGeometry().y();

    // Keys typed at the keyboard turn pages while the window has the focus.
    test::XTestDriver keyboard;
    ASSERT_TRUE(keyboard.isReady());
    state.start();
    controller.refresh(true);
    const auto press = [&](std::uint32_t key) {
        // Keys go to the window with the focus: make sure it is ours.
        if (!window->isActiveWindow()) {
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        }
        keyboard.key(key, true);
        keyboard.key(key, false);
    };
    press(keyRight);
    ASSERT_TRUE(test::waitUntil([&] { return state.currentPage() == 1; }));
    press(keyRight);
    ASSERT_TRUE(test::waitUntil([&] { return state.currentPage() == 2; }));
    press(keyLeft);
    ASSERT_TRUE(test::waitUntil([&] { return state.currentPage() == 1; }));

    // A recording of the area the window covers shows the red window under it; the same grab
    // keeping our windows shows the teleprompter there.
    const QRect covered = window->frameGeometry().intersected(redArea);
    ASSERT_GE(covered.width(), 100);
    for (const bool exclude : {true, false}) {
        ScreenGrabSettings settings;
        settings.target = {ScreenGrabTarget::Kind::area, covered, 0};
        settings.framesPerSecond = 30;
        settings.excludeOwnWindows = exclude;
        LatestPicture pictures;
        auto grabber = ScreenGrabber::start(settings, pictures.handler());
        ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
        const QImage picture = pictures.next();
        ASSERT_FALSE(picture.isNull());
        const QRgb middle = picture.pixel(picture.width() / 2, picture.height() / 2) & 0xffffff;
        if (exclude)
            EXPECT_EQ(middle, 0xff0000u) << std::hex << middle;
        else
            EXPECT_NE(middle, 0xff0000u) << std::hex << middle;
    }
    state.stop();
    controller.hide();
    ASSERT_TRUE(test::waitUntil([&] { return !window->isVisible(); }));
}

} // namespace
} // namespace kelvara

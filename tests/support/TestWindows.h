#pragma once

// Windows on the test display (Xvfb) for the screen capture tests and benchmark: plain windows
// painted with known colours, and an animation that repaints at a fixed rate. Every call returns
// once the server has carried it out. There is no window manager on the test display, so what is
// asked for is what happens.

#include <QByteArray>
#include <QRect>
#include <QSize>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

struct xcb_connection_t;

namespace kelvara::test {

// Colours as X pixel values of a 24-bit display (0xRRGGBB).
constexpr std::uint32_t red = 0xff0000;
constexpr std::uint32_t green = 0x00ff00;
constexpr std::uint32_t blue = 0x0000ff;
constexpr std::uint32_t white = 0xffffff;
constexpr std::uint32_t magenta = 0xff00ff;
constexpr std::uint32_t yellow = 0xffff00;

// A top-level window with its own connection, destroyed when it goes. Its picture is the
// window's background, so the server paints it on every exposure without a client loop.
class TestWindow {
public:
    // Mapped, painted in `colour`. A `managed` window is left to the window manager, if there is
    // one (set its title and class before mapping it).
    explicit TestWindow(const QRect& rect, std::uint32_t colour = white, bool mapped = true, bool managed = false);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    std::uint32_t id() const { return m_window; }
    bool isReady() const { return m_window != 0; }

    void fill(std::uint32_t colour);
    // Four quarters: top left, top right, bottom left, bottom right (of the window's first size).
    void fillQuarters(std::uint32_t topLeft, std::uint32_t topRight, std::uint32_t bottomLeft, std::uint32_t bottomRight);
    void setTitle(const QByteArray& utf8, bool netWmName);
    void setClass(const QByteArray& instance, const QByteArray& className);
    void setProcessID(std::uint32_t pid);
    // As a window manager's frame of `left`, `right`, `top` and `bottom` pixels would announce.
    void setFrameExtents(std::uint32_t left, std::uint32_t right, std::uint32_t top, std::uint32_t bottom);
    void map();
    void unmap();
    void move(int x, int y);
    void resize(int width, int height);
    void raise();
    // Presses on the window go to it, as to a program's own window, not on to the root window
    // (where a window manager opens its menus).
    void takeButtonPresses();
    // Under every other window.
    void lower();
    void destroy();
    // Whether the window keeps an image of its own off screen (a compositing client redirected it).
    bool isRedirected() const;

private:
    void sync();
    void setProperty(const char* name, const char* type, int format, const void* data, std::uint32_t count);

    xcb_connection_t* m_c = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_window = 0;
    std::uint32_t m_pixmap = 0;
    std::uint32_t m_gc = 0;
    QRect m_rect;
};

// An Xvfb of its own (1920x1080x24) with `arguments` added, e.g. "-extension Composite", made the
// process's DISPLAY while it lives; stopped and DISPLAY restored when it goes.
class ScopedXServer {
public:
    explicit ScopedXServer(const QStringList& arguments);
    ~ScopedXServer();
    ScopedXServer(const ScopedXServer&) = delete;
    ScopedXServer& operator=(const ScopedXServer&) = delete;

    bool isRunning() const { return m_pid > 0; }

private:
    int m_pid = -1;
    QByteArray m_previousDisplay;
    bool m_hadDisplay = false;
};

// A window that repaints itself `framesPerSecond` times a second on its own thread (black, with a
// white bar moving across and a counter drawn as bars), like a busy screen.
class ScreenAnimation {
public:
    ScreenAnimation(const QRect& rect, int framesPerSecond);
    ~ScreenAnimation();
    ScreenAnimation(const ScreenAnimation&) = delete;
    ScreenAnimation& operator=(const ScreenAnimation&) = delete;

    bool isReady() const { return m_ready.load(); }
    std::int64_t framesPainted() const { return m_painted.load(); }
    // The number the animation shows at this moment (its clock's tick), once it runs.
    std::int64_t tickNow() const;

private:
    void run(QSize size, int framesPerSecond);

    xcb_connection_t* m_c = nullptr;
    std::uint32_t m_window = 0;
    std::uint32_t m_gc = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::atomic<std::int64_t> m_painted{0};
    std::chrono::steady_clock::time_point m_start;  // written before the thread starts
    double m_period = 0;
    std::thread m_thread;
};

} // namespace kelvara::test

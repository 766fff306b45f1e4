#include "support/TestWindows.h"

#include "support/EventLoop.h"

#include <QList>

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvara::test {

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

void roundTrip(xcb_connection_t* c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void fillRect(xcb_connection_t* c, std::uint32_t drawable, std::uint32_t gc, std::uint32_t colour, int x, int y, int w, int h)
{
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t r{std::int16_t(x), std::int16_t(y), std::uint16_t(w), std::uint16_t(h)};
    xcb_poly_fill_rectangle(c, drawable, gc, 1, &r);
}

} // namespace

TestWindow::TestWindow(const QRect& rect, std::uint32_t colour, bool mapped, bool managed) : m_rect(rect)
{
    m_c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_c))
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    m_root = screen->root;
    m_window = xcb_generate_id(m_c);
    const std::uint32_t values[] = {0, managed ? 0u : 1u};  // background pixel, override redirect
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_root, std::int16_t(rect.x()), std::int16_t(rect.y()),
                      std::uint16_t(rect.width()), std::uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    m_pixmap = xcb_generate_id(m_c);
    xcb_create_pixmap(m_c, screen->root_depth, m_pixmap, m_root, std::uint16_t(rect.width()), std::uint16_t(rect.height()));
    m_gc = xcb_generate_id(m_c);
    xcb_create_gc(m_c, m_gc, m_pixmap, 0, nullptr);
    fill(colour);
    if (mapped)
        map();
}

TestWindow::~TestWindow()
{
    if (m_c) {
        destroy();
        if (m_gc)
            xcb_free_gc(m_c, m_gc);
        if (m_pixmap)
            xcb_free_pixmap(m_c, m_pixmap);
        xcb_disconnect(m_c);
    }
}

void TestWindow::sync()
{
    xcb_flush(m_c);
    roundTrip(m_c);
}

void TestWindow::fill(std::uint32_t colour)
{
    fillQuarters(colour, colour, colour, colour);
}

void TestWindow::fillQuarters(std::uint32_t topLeft, std::uint32_t topRight, std::uint32_t bottomLeft, std::uint32_t bottomRight)
{
    if (!m_window)
        return;
    const int w = m_rect.width();
    const int h = m_rect.height();
    fillRect(m_c, m_pixmap, m_gc, topLeft, 0, 0, w / 2, h / 2);
    fillRect(m_c, m_pixmap, m_gc, topRight, w / 2, 0, w - w / 2, h / 2);
    fillRect(m_c, m_pixmap, m_gc, bottomLeft, 0, h / 2, w / 2, h - h / 2);
    fillRect(m_c, m_pixmap, m_gc, bottomRight, w / 2, h / 2, w - w / 2, h - h / 2);
    xcb_change_window_attributes(m_c, m_window, XCB_CW_BACK_PIXMAP, &m_pixmap);
    xcb_clear_area(m_c, 1, m_window, 0, 0, 0, 0);
    sync();
}

void TestWindow::setProperty(const char* name, const char* type, int format, const void* data, std::uint32_t count)
{
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, atom(m_c, name), atom(m_c, type), std::uint8_t(format), count, data);
    sync();
}

void TestWindow::setTitle(const QByteArray& utf8, bool netWmName)
{
    if (netWmName)
        setProperty("_NET_WM_NAME", "UTF8_STRING", 8, utf8.constData(), std::uint32_t(utf8.size()));
    else
        setProperty("WM_NAME", "STRING", 8, utf8.constData(), std::uint32_t(utf8.size()));
}

void TestWindow::setClass(const QByteArray& instance, const QByteArray& className)
{
    const QByteArray value = instance + '\0' + className + '\0';
    setProperty("WM_CLASS", "STRING", 8, value.constData(), std::uint32_t(value.size()));
}

void TestWindow::setProcessID(std::uint32_t pid)
{
    setProperty("_NET_WM_PID", "CARDINAL", 32, &pid, 1);
}

void TestWindow::map()
{
    xcb_map_window(m_c, m_window);
    sync();
}

void TestWindow::unmap()
{
    xcb_unmap_window(m_c, m_window);
    sync();
}

void TestWindow::move(int x, int y)
{
    const std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y)};
    xcb_configure_window(m_c, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    sync();
}

void TestWindow::resize(int width, int height)
{
    const std::uint32_t values[] = {std::uint32_t(width), std::uint32_t(height)};
    xcb_configure_window(m_c, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    sync();
}

void TestWindow::raise()
{
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_c, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
}

void TestWindow::takeButtonPresses()
{
    if (!m_window)
        return;
    const std::uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
    xcb_change_window_attributes(m_c, m_window, XCB_CW_EVENT_MASK, &mask);
    sync();
}

void TestWindow::lower()
{
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(m_c, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    sync();
}

void TestWindow::setFrameExtents(std::uint32_t left, std::uint32_t right, std::uint32_t top, std::uint32_t bottom)
{
    const std::uint32_t extents[] = {left, right, top, bottom};
    setProperty("_NET_FRAME_EXTENTS", "CARDINAL", 32, extents, 4);
}

bool TestWindow::isRedirected() const
{
    // Only a redirected window's image can be named.
    const xcb_pixmap_t pixmap = xcb_generate_id(m_c);
    xcb_generic_error_t* error = xcb_request_check(m_c, xcb_composite_name_window_pixmap_checked(m_c, m_window, pixmap));
    if (error) {
        std::free(error);
        return false;
    }
    xcb_free_pixmap(m_c, pixmap);
    xcb_flush(m_c);
    return true;
}

void TestWindow::destroy()
{
    if (!m_window)
        return;
    xcb_destroy_window(m_c, m_window);
    m_window = 0;
    sync();
}

ScopedXServer::ScopedXServer(const QStringList& arguments)
{
    for (int n = 200; n < 260; ++n) {
        const QByteArray number = QByteArray::number(n);
        const QByteArray lock = "/tmp/.X" + number + "-lock";
        const QByteArray socket = "/tmp/.X11-unix/X" + number;
        struct stat st {};
        if (::stat(lock.constData(), &st) == 0 || ::stat(socket.constData(), &st) == 0)
            continue;
        const QByteArray display = ":" + number;
        QList<QByteArray> words = {"Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"};
        for (const QString& a : arguments)
            words.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0)
            return;
        m_pid = pid;
        // Ready once a client gets through.
        waitUntil(
            [&] {
                if (::stat(socket.constData(), &st) != 0)
                    return false;
                xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
                const bool ok = !xcb_connection_has_error(c);
                xcb_disconnect(c);
                return ok;
            },
            std::chrono::seconds(5));
        if (const char* previous = std::getenv("DISPLAY")) {
            m_hadDisplay = true;
            m_previousDisplay = previous;
        }
        ::setenv("DISPLAY", display.constData(), 1);
        return;
    }
}

ScopedXServer::~ScopedXServer()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    if (m_hadDisplay)
        ::setenv("DISPLAY", m_previousDisplay.constData(), 1);
    else
        ::unsetenv("DISPLAY");
}

ScreenAnimation::ScreenAnimation(const QRect& rect, int framesPerSecond)
{
    m_c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_c))
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    m_window = xcb_generate_id(m_c);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, std::int16_t(rect.x()), std::int16_t(rect.y()),
                      std::uint16_t(rect.width()), std::uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    m_gc = xcb_generate_id(m_c);
    const std::uint32_t gcValues[] = {screen->white_pixel, 0};
    xcb_create_gc(m_c, m_gc, m_window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, gcValues);
    xcb_map_window(m_c, m_window);
    xcb_flush(m_c);
    roundTrip(m_c);
    m_ready = true;
    m_start = std::chrono::steady_clock::now();
    m_period = 1.0 / std::max(1, framesPerSecond);
    m_thread = std::thread([this, size = rect.size(), framesPerSecond] { run(size, framesPerSecond); });
}

ScreenAnimation::~ScreenAnimation()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_window)
        xcb_destroy_window(m_c, m_window);
    xcb_disconnect(m_c);
}

std::int64_t ScreenAnimation::tickNow() const
{
    return std::int64_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count() / m_period);
}

void ScreenAnimation::run(QSize size, int framesPerSecond)
{
    const auto start = m_start;
    const auto period = std::chrono::duration<double>(1.0 / framesPerSecond);
    for (std::int64_t next = 0; !m_stop.load();) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * double(next)));
        // The number shown is the tick the clock is in: a paint held back by a busy machine skips
        // numbers instead of falling behind, so a recorded number always tells its time.
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        const std::int64_t frame = std::max(next, std::int64_t(elapsed / period));
        next = frame + 1;
        const int w = size.width();
        const int h = size.height();
        fillRect(m_c, m_window, m_gc, 0x000000, 0, 0, w, h);
        const int barWidth = std::max(8, w / 16);
        fillRect(m_c, m_window, m_gc, 0xffffff, int((frame * 8) % std::max(1, w - barWidth)), 0, barWidth, h);
        // The frame number as 16 bars, one per bit, along the bottom.
        for (int bit = 0; bit < 16; ++bit)
            fillRect(m_c, m_window, m_gc, (frame >> bit) & 1 ? 0x00ff00 : 0x0000ff, bit * (w / 16), h - h / 8, w / 16, h / 8);
        roundTrip(m_c);
        m_painted.fetch_add(1);
    }
}

} // namespace kelvara::test

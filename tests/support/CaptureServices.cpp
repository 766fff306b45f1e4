#include "support/CaptureServices.h"

#include <QProcess>

#include <pulse/simple.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

namespace kelvara::test {

namespace {

bool environmentSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool testDisplayStarted()
{
    return environmentSet("KELVARA_TEST_DISPLAY");
}

bool testDisplayReachable()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    return ok;
}

bool testSoundServerStarted()
{
    return environmentSet("KELVARA_TEST_PULSE_SERVER");
}

namespace {

QString loadModule(const QStringList& arguments)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + arguments);
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return {};
    return QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
}

QString uniqueName(const char* kind)
{
    static std::atomic<int> counter{0};
    return QStringLiteral("kelvara_%1_%2_%3").arg(QString::fromLatin1(kind)).arg(::getpid()).arg(++counter);
}

} // namespace

ScopedSoundModule::~ScopedSoundModule()
{
    if (m_module.isEmpty())
        return;
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_module});
    pactl.waitForFinished(10000);
}

std::unique_ptr<ScopedSoundModule> ScopedSoundModule::nullSink()
{
    const QString name = uniqueName("sink");
    const QString module = loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name});
    return std::unique_ptr<ScopedSoundModule>(new ScopedSoundModule(module, name));
}

std::unique_ptr<ScopedSoundModule> ScopedSoundModule::microphone(const QString& source, const QString& description)
{
    const QString name = uniqueName("microphone");
    const QString module = loadModule({QStringLiteral("module-remap-source"), QStringLiteral("master=") + source,
                                       QStringLiteral("source_name=") + name,
                                       QStringLiteral("source_properties=device.description=") + description});
    return std::unique_ptr<ScopedSoundModule>(new ScopedSoundModule(module, name));
}

XTestDriver::XTestDriver()
{
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection))
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_root = screen->root;
    m_width = screen->width_in_pixels;
    m_height = screen->height_in_pixels;
    free(xcb_xfixes_query_version_reply(m_connection, xcb_xfixes_query_version(m_connection, 5, 0), nullptr));
}

XTestDriver::~XTestDriver()
{
    if (m_connection && !xcb_connection_has_error(m_connection)) {
        // Leave the display as found: no button or cursor of ours stays behind.
        const std::uint32_t none = XCB_NONE;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_CURSOR, &none);
        if (m_cursor)
            xcb_free_cursor(m_connection, m_cursor);
        if (m_font)
            xcb_close_font(m_connection, m_font);
        xcb_flush(m_connection);
    }
    xcb_disconnect(m_connection);
}

bool XTestDriver::isReady() const
{
    return m_connection && !xcb_connection_has_error(m_connection);
}

int XTestDriver::screenWidth() const
{
    return m_width;
}

int XTestDriver::screenHeight() const
{
    return m_height;
}

void XTestDriver::sync()
{
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void XTestDriver::movePointer(int x, int y)
{
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, std::int16_t(x), std::int16_t(y), 0);
    sync();
}

void XTestDriver::button(int number, bool down)
{
    xcb_test_fake_input(m_connection, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, std::uint8_t(number), XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    sync();
}

void XTestDriver::grabServer()
{
    xcb_grab_server(m_connection);
    sync();
}

void XTestDriver::ungrabServer()
{
    xcb_ungrab_server(m_connection);
    sync();
}

std::uint8_t XTestDriver::keycode(std::uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, std::uint8_t(count)), nullptr);
    std::uint8_t found = 0;
    if (reply) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int per = reply->keysyms_per_keycode;
        for (int i = 0; i < count && !found; ++i)
            for (int j = 0; j < per; ++j)
                if (syms[i * per + j] == keysym) {
                    found = std::uint8_t(setup->min_keycode + i);
                    break;
                }
        free(reply);
    }
    return found;
}

void XTestDriver::key(std::uint32_t keysym, bool down)
{
    const std::uint8_t code = keycode(keysym);
    ASSERT_NE(code, 0) << "no key for keysym " << keysym;
    xcb_test_fake_input(m_connection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void XTestDriver::showCursor(int glyph, const QByteArray& name, std::uint32_t window)
{
    if (!m_font) {
        m_font = xcb_generate_id(m_connection);
        xcb_open_font(m_connection, m_font, 6, "cursor");
    }
    const std::uint32_t cursor = xcb_generate_id(m_connection);
    xcb_create_glyph_cursor(m_connection, cursor, m_font, m_font, std::uint16_t(glyph), std::uint16_t(glyph + 1), 0, 0, 0,
                            0xffff, 0xffff, 0xffff);
    xcb_xfixes_set_cursor_name(m_connection, cursor, std::uint16_t(name.size()), name.constData());
    xcb_change_window_attributes(m_connection, window ? window : m_root, XCB_CW_CURSOR, &cursor);
    if (m_cursor)
        xcb_free_cursor(m_connection, m_cursor);
    m_cursor = cursor;
    sync();
}

TonePlayer::TonePlayer(const QString& sink, double frequency, double amplitude, int sampleRate)
{
    const QByteArray sinkName = sink.toUtf8();
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(sampleRate), 1};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Kelvara tests", PA_STREAM_PLAYBACK, sinkName.constData(), "tone", &spec, nullptr,
                                      nullptr, &error);
    if (!stream) {
        m_ok = false;
        return;
    }
    m_thread = std::thread([this, stream, frequency, amplitude, sampleRate] {
        std::vector<float> chunk(std::size_t(sampleRate / 100));
        std::int64_t n = 0;
        while (!m_stop.load()) {
            for (auto& sample : chunk)
                sample = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(n++) / sampleRate));
            int error = 0;
            // The write blocks at the sink's pace, so this loop plays in real time.
            if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
                m_ok = false;
                break;
            }
        }
        pa_simple_free(stream);
    });
}

TonePlayer::~TonePlayer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace kelvara::test

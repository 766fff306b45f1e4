#pragma once

// The test display (Xvfb) and sound server (PulseAudio with a null sink) that
// scripts/with-test-services.sh starts, and what the capture tests do with them: drive the
// pointer and keys through XTest, set the displayed cursor, and play a tone into a sink.
// There is one pointer and one keyboard: test executables that drive them take the CTest
// resource lock "kelvara_test_display", so they never run beside each other.

#include <QByteArray>
#include <QtGlobal>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// Skips the test where no test display was started; fails it where one was but cannot be used.
#define KELVARA_REQUIRE_TEST_DISPLAY()                                                                     \
    do {                                                                                                   \
        if (!::kelvara::test::testDisplayStarted())                                                        \
            GTEST_SKIP() << "no test display (run through scripts/with-test-services.sh)";                 \
        ASSERT_TRUE(::kelvara::test::testDisplayReachable()) << "the test display cannot be reached";      \
    } while (false)

// As above, and skips it where the test display runs without its window manager.
#define KELVARA_REQUIRE_TEST_WINDOW_MANAGER()                                                              \
    do {                                                                                                   \
        KELVARA_REQUIRE_TEST_DISPLAY();                                                                    \
        if (qEnvironmentVariableIsEmpty("KELVARA_TEST_WINDOW_MANAGER"))                                    \
            GTEST_SKIP() << "no window manager on the test display";                                       \
    } while (false)

#define KELVARA_REQUIRE_TEST_SOUND_SERVER()                                                                \
    do {                                                                                                   \
        if (!::kelvara::test::testSoundServerStarted())                                                    \
            GTEST_SKIP() << "no test sound server (run through scripts/with-test-services.sh)";            \
    } while (false)

struct xcb_connection_t;

namespace kelvara::test {

bool testDisplayStarted();
bool testDisplayReachable();
bool testSoundServerStarted();

// The null sink the test sound server starts with, and its monitor source.
inline QString testSinkMonitorID() { return QStringLiteral("kelvara_test_sink.monitor"); }

// A module of the test sound server, unloaded when it goes. Tests that play sound use sinks of
// their own, so tests running at the same time never hear each other.
class ScopedSoundModule {
public:
    ~ScopedSoundModule();
    ScopedSoundModule(const ScopedSoundModule&) = delete;
    ScopedSoundModule& operator=(const ScopedSoundModule&) = delete;

    bool isLoaded() const { return !m_module.isEmpty(); }
    // The sink's or source's name.
    const QString& name() const { return m_name; }
    QString monitorID() const { return m_name + QStringLiteral(".monitor"); }

    // A new null sink with a name no other test uses.
    static std::unique_ptr<ScopedSoundModule> nullSink();
    // A source that stands for a microphone called `description` (no spaces), hearing `source`.
    static std::unique_ptr<ScopedSoundModule> microphone(const QString& source, const QString& description);

private:
    ScopedSoundModule(QString module, QString name) : m_module(std::move(module)), m_name(std::move(name)) {}

    QString m_module;
    QString m_name;
};

// Fakes input on the test display, as a person at its keyboard and mouse would.
class XTestDriver {
public:
    XTestDriver();
    ~XTestDriver();
    XTestDriver(const XTestDriver&) = delete;
    XTestDriver& operator=(const XTestDriver&) = delete;

    bool isReady() const;
    int screenWidth() const;
    int screenHeight() const;

    // Root-window pixels, y down. Each call returns once the server has processed it.
    void movePointer(int x, int y);
    void button(int number, bool down);
    void key(std::uint32_t keysym, bool down);
    // Holds the server for this connection alone until the release: every other client waits, as
    // behind a server too busy to answer, while this one goes on driving the pointer.
    void grabServer();
    void ungrabServer();
    // Shows the cursor of the classic cursor font's `glyph`, named `name`, over `window` (the root
    // window when 0; a window manager may keep the root's cursor its own).
    void showCursor(int glyph, const QByteArray& name, std::uint32_t window = 0);

private:
    void sync();
    std::uint8_t keycode(std::uint32_t keysym);

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    int m_width = 0;
    int m_height = 0;
    std::uint32_t m_cursor = 0;
    std::uint32_t m_font = 0;
};

// Plays a sine tone into a sink until it goes.
class TonePlayer {
public:
    TonePlayer(const QString& sink, double frequency, double amplitude, int sampleRate = 48000);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    bool isPlaying() const { return m_ok.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ok{true};
    std::thread m_thread;
};

} // namespace kelvara::test

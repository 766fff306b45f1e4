#include "support/TempHome.h"

#include <gtest/gtest.h>

#ifdef KELVARA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <memory>

#if defined(KELVARA_TEST_SCREEN) || defined(KELVARA_TEST_WAYLAND_SCREEN)
// The session bus library keeps a few allocations for the process's life, and the HEVC encoder one
// per opened encoder, the Wayland client library a few of the toolkit's connection; none is ours
// to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libx265.so\nleak:libwayland-client.so\n";
}
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no application and must not touch any folder.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

#ifdef KELVARA_TEST_SCREEN
    // The test display (its window manager included) when the test services run, else offscreen,
    // where the tests skip; the platform is fixed before the application object is made.
    const QByteArray display = qgetenv("KELVARA_TEST_DISPLAY");
    qputenv("QT_QPA_PLATFORM", display.isEmpty() ? QByteArray("offscreen") : QByteArray("xcb"));
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
#endif

#ifdef KELVARA_TEST_GUI
    // A test's own widgets are laid out off screen, also when the test program is run by hand
    // beside a display: shown there they would take the focus from the program a test drives.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif

#ifdef KELVARA_TEST_WAYLAND_SCREEN
    // The headless Wayland session when scripts/with-wayland-session.sh runs, else offscreen, where
    // the tests skip.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("KELVARA_TEST_WAYLAND") ? QByteArray("offscreen") : QByteArray("wayland"));
#endif

    // The process-wide home keeps every test away from the real user's folders; fixtures that need
    // a clean one make their own.
    auto processHome = std::make_unique<kelvara::test::ScopedTempHome>();
    TestApplication app(argc, argv);
    TestApplication::setApplicationName(QStringLiteral("Kelvara"));
    const int result = RUN_ALL_TESTS();
    return result;
}

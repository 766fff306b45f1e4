// The real-window tests run on the test display when there is one (its window manager included),
// else on the offscreen platform, where they skip.

#include "support/TempHome.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// The session bus library keeps a few allocations for the process's life, and the HEVC encoder one
// per opened encoder; neither is ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libx265.so\n";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    const QByteArray display = qgetenv("KELVARA_TEST_DISPLAY");
    if (display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", display);
    }
    auto processHome = std::make_unique<kelvara::test::ScopedTempHome>();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    return RUN_ALL_TESTS();
}

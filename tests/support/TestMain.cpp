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

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no application and must not touch any folder.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // The process-wide home keeps every test away from the real user's folders; fixtures that need
    // a clean one make their own.
    auto processHome = std::make_unique<kelvara::test::ScopedTempHome>();
    TestApplication app(argc, argv);
    TestApplication::setApplicationName(QStringLiteral("Kelvara"));
    const int result = RUN_ALL_TESTS();
    return result;
}

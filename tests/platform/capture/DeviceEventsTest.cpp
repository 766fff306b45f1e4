#include "platform/capture/DeviceEvents.h"

#include <fcntl.h>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// The bar reads notices on the main thread: with none waiting, reading must return at once.
TEST(DeviceEvents, TheCameraSourceNeverBlocksTheThreadThatReadsIt)
{
    auto source = openCameraEventSource();
    if (!source)
        GTEST_SKIP() << source.error().message.toStdString();
    const int descriptor = (*source)->descriptor();
    ASSERT_GE(descriptor, 0);
    EXPECT_TRUE(::fcntl(descriptor, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE((*source)->readNotices());
}

} // namespace
} // namespace kelvara

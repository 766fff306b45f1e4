#include "platform/capture/SyntheticCamera.h"
#include "platform/capture/V4L2Camera.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace kelvara {
namespace {

TEST(V4L2CameraTest, AFolderWithoutCaptureDevicesListsNoCamerasWhateverLiesThere)
{
    test::ScopedTempHome home;
    const QString folder = home.path(QStringLiteral("dev"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(listV4L2Cameras(folder).empty());

    // What could stand where devices are expected: a file, a pipe (opening it must not block),
    // and links, which are never followed.
    QFile file(folder + QStringLiteral("/video0"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a device");
    file.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/video1")).constData(), 0600), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(folder + QStringLiteral("/video0")).constData(),
                        QFile::encodeName(folder + QStringLiteral("/video2")).constData()), 0);
    ASSERT_EQ(::symlink("/dev/null", QFile::encodeName(folder + QStringLiteral("/video3")).constData()), 0);
    EXPECT_TRUE(listV4L2Cameras(folder).empty());

    V4L2CameraBackend backend(folder);
    auto opened = backend.open(QStringLiteral("Camera@usb-1"), {QSize(1280, 720)});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ErrorKind::notFound);
}

TEST(V4L2CameraTest, ThisMachinesDevicesAreListedWithoutError)
{
    // The test machines have no camera; a machine with one lists it with formats we can read.
    for (const auto& camera : listV4L2Cameras()) {
        EXPECT_FALSE(camera.uniqueID.isEmpty());
        EXPECT_FALSE(camera.formats.empty());
    }
}

TEST(CameraFormatTest, PresetsBecomeTheNearestOfferedSizeCompressedFirst)
{
    const CameraFormat mjpeg1080{V4L2_PIX_FMT_MJPEG, {1920, 1080}};
    const CameraFormat yuyv1080{V4L2_PIX_FMT_YUYV, {1920, 1080}};
    const CameraFormat yuyv720{V4L2_PIX_FMT_YUYV, {1280, 720}};
    const CameraFormat mjpeg480{V4L2_PIX_FMT_MJPEG, {640, 480}};
    const CameraFormat mjpeg1200{V4L2_PIX_FMT_MJPEG, {1600, 1200}};
    const std::vector<QSize> hd = {{1280, 720}, {1920, 1080}};
    const std::vector<QSize> fullHD = {{1920, 1080}, {1280, 720}};
    const std::vector<QSize> uhd = {{3840, 2160}, {1920, 1080}, {1280, 720}};

    struct Case {
        const char* name;
        std::vector<CameraFormat> offered;
        std::vector<QSize> wanted;
        std::optional<CameraFormat> chosen;
    };
    const std::vector<Case> cases = {
        {"exact, compressed before raw", {yuyv1080, mjpeg1080, yuyv720}, fullHD, mjpeg1080},
        {"720p maximum on a camera without 720p", {yuyv1080, mjpeg480}, hd, yuyv1080},
        {"4K maximum falls back to 1080p", {mjpeg480, mjpeg1080}, uhd, mjpeg1080},
        {"nothing wanted is offered: the nearest", {mjpeg480, mjpeg1200}, fullHD, mjpeg1200},
        {"a small camera", {mjpeg480}, fullHD, mjpeg480},
        {"nothing offered", {}, fullHD, std::nullopt},
        // Areas beyond what an int holds, as a driver may claim.
        {"equally near giant sizes", {{V4L2_PIX_FMT_YUYV, {65536, 65536}}, {V4L2_PIX_FMT_MJPEG, {65536, 65536}}}, fullHD,
         CameraFormat{V4L2_PIX_FMT_MJPEG, {65536, 65536}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseCameraFormat(c.offered, c.wanted), c.chosen) << c.name;
}

TEST(CameraFormatTest, OfferedSizesAreThoseAPictureCanHave)
{
    const auto discrete = [](std::uint32_t width, std::uint32_t height) {
        v4l2_frmsizeenum entry{};
        entry.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        entry.discrete = {width, height};
        return entry;
    };
    const auto range = [](v4l2_frmsize_stepwise stepwise) {
        v4l2_frmsizeenum entry{};
        entry.type = V4L2_FRMSIZE_TYPE_STEPWISE;
        entry.stepwise = stepwise;
        return entry;
    };
    struct Case {
        const char* name;
        std::vector<v4l2_frmsizeenum> answers;
        std::vector<QSize> sizes;
    };
    const std::vector<Case> cases = {
        {"discrete sizes as they are", {discrete(640, 480), discrete(1920, 1080)}, {{640, 480}, {1920, 1080}}},
        {"sizes no picture can have are passed over",
         {discrete(0, 480), discrete(640, 0), discrete(0x80000000u, 480), discrete(640, 0xffffffffu), discrete(8193, 8),
          discrete(8192, 8192)},
         {{8192, 8192}}},
        {"a range gives the common sizes in it", {range({640, 1920, 8, 480, 1080, 8})}, {{640, 480}, {1280, 720}, {1920, 1080}}},
        {"a range without steps", {range({1000, 3000, 0, 600, 1500, 0})}, {{1280, 720}, {1920, 1080}, {2560, 1440}}},
        {"an inverted range holds nothing", {range({4000, 100, 1, 4000, 100, 1})}, {}},
        {"nothing answered", {}, {}},
    };
    for (const auto& c : cases) {
        std::size_t asked = 0;
        const auto ask = [&](v4l2_frmsizeenum& entry) {
            if (entry.index != asked || asked >= c.answers.size())
                return false;
            const std::uint32_t index = entry.index;
            entry = c.answers[asked++];
            entry.index = index;
            return true;
        };
        EXPECT_EQ(offeredFrameSizes(ask), c.sizes) << c.name;
    }
}

TEST(SyntheticCameraTest, OneDeviceServesEveryoneFromOneStreamUntilItIsUnplugged)
{
    auto backend = std::make_shared<SyntheticCameraBackend>(std::vector<SyntheticCameraSpec>{
        {QStringLiteral("synthetic-1"), QStringLiteral("Test Camera"), {160, 120}, 30}});
    ASSERT_EQ(backend->cameras().size(), 1u);
    auto first = backend->open(QStringLiteral("synthetic-1"), {QSize(1280, 720)});
    auto second = backend->open(QStringLiteral("synthetic-1"), {QSize(640, 480)});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.value(), second.value()) << "the second reader shares the one stream";

    std::mutex mutex;
    std::vector<double> times;
    std::atomic<int> ends{0};
    auto subscription = first.value()->subscribe(
        [&](const CameraFrame& frame) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(frame.image.size(), QSize(160, 120));
            times.push_back(frame.hostTime);
        },
        [&](const Error& error) {
            EXPECT_EQ(error.kind, ErrorKind::notFound);
            ++ends;
        });
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return times.size() >= 5;
    }));
    backend->unplug(QStringLiteral("synthetic-1"));
    ASSERT_TRUE(test::waitUntil([&] { return ends.load() == 1; }));
    EXPECT_TRUE(backend->cameras().empty());
    EXPECT_FALSE(backend->open(QStringLiteral("synthetic-1"), {}));
    std::lock_guard lock(mutex);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], 1.0 / 30, 1e-9);
}

} // namespace
} // namespace kelvara

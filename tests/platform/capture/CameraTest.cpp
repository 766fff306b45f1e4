#include "platform/capture/CameraFrameDecoder.h"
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

extern "C" {
#include <libavcodec/avcodec.h>
}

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
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseCameraFormat(c.offered, c.wanted), c.chosen) << c.name;
}

// An MJPEG picture made by the encoder FFmpeg ships, as a camera would deliver it.
std::vector<std::uint8_t> encodeJpeg(const QImage& picture)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = picture.width();
    c->height = picture.height();
    c->pix_fmt = AV_PIX_FMT_YUVJ422P;
    c->time_base = {1, 30};
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 2;
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    av_frame_get_buffer(frame, 0);
    frame->quality = c->global_quality;
    for (int y = 0; y < c->height; ++y)
        for (int x = 0; x < c->width; ++x) {
            const QRgb p = picture.pixel(x, y);
            const double r = qRed(p), g = qGreen(p), b = qBlue(p);
            frame->data[0][y * frame->linesize[0] + x] = std::uint8_t(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
            if (x % 2 == 0) {
                frame->data[1][y * frame->linesize[1] + x / 2] = std::uint8_t(std::lround(128 - 0.168736 * r - 0.331264 * g + 0.5 * b));
                frame->data[2][y * frame->linesize[2] + x / 2] = std::uint8_t(std::lround(128 + 0.5 * r - 0.418688 * g - 0.081312 * b));
            }
        }
    AVPacket* packet = av_packet_alloc();
    avcodec_send_frame(c, frame);
    std::vector<std::uint8_t> bytes;
    if (avcodec_receive_packet(c, packet) == 0)
        bytes.assign(packet->data, packet->data + packet->size);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return bytes;
}

TEST(CameraFrameDecoderTest, MjpegAndYuyvFramesBecomeTheirPicturesAndDamageIsRefused)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    for (int y = 0; y < 48; ++y)
        for (int x = 32; x < 64; ++x)
            picture.setPixel(x, y, qRgb(30, 60, 220));
    const auto jpeg = encodeJpeg(picture);
    ASSERT_FALSE(jpeg.empty());

    auto decoder = CameraFrameDecoder::create(V4L2_PIX_FMT_MJPEG, picture.size());
    ASSERT_TRUE(decoder);
    auto decoded = decoder.value()->decode(jpeg.data(), jpeg.size());
    ASSERT_TRUE(decoded) << decoded.error().message.toStdString();
    ASSERT_EQ(decoded.value().size(), picture.size());
    for (const QPoint at : {QPoint(8, 20), QPoint(56, 20)}) {
        const QColor got = decoded.value().pixelColor(at);
        const QColor want = picture.pixelColor(at);
        EXPECT_NEAR(got.red(), want.red(), 8) << at.x();
        EXPECT_NEAR(got.green(), want.green(), 8) << at.x();
        EXPECT_NEAR(got.blue(), want.blue(), 8) << at.x();
    }
    const std::vector<std::uint8_t> garbage(300, 0x5a);
    auto broken = decoder.value()->decode(garbage.data(), garbage.size());
    EXPECT_FALSE(broken);
    auto cut = decoder.value()->decode(jpeg.data(), 20);
    EXPECT_FALSE(cut) << "a cut-off frame is no picture";

    // YUYV: grey (Y 128, U and V neutral) in every pixel.
    auto yuyv = CameraFrameDecoder::create(V4L2_PIX_FMT_YUYV, QSize(4, 2));
    ASSERT_TRUE(yuyv);
    const std::vector<std::uint8_t> grey(4 * 2 * 2, 128);
    auto greyPicture = yuyv.value()->decode(grey.data(), grey.size());
    ASSERT_TRUE(greyPicture);
    EXPECT_NEAR(qRed(greyPicture.value().pixel(1, 1)), 130, 6);
    auto shortFrame = yuyv.value()->decode(grey.data(), grey.size() - 1);
    ASSERT_FALSE(shortFrame);
    EXPECT_EQ(shortFrame.error().kind, ErrorKind::cutOff);

    EXPECT_FALSE(CameraFrameDecoder::create(V4L2_PIX_FMT_H264, QSize(640, 480)));
    EXPECT_FALSE(CameraFrameDecoder::create(V4L2_PIX_FMT_MJPEG, QSize(100000, 480)));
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

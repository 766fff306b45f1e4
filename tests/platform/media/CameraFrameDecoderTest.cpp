#include "platform/media/CameraFrameDecoder.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <vector>

namespace kelvara {
namespace {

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

} // namespace
} // namespace kelvara

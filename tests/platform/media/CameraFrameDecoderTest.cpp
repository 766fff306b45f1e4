#include "platform/media/CameraFrameDecoder.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstring>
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

// Memory whose end is followed by a page that cannot be read: a frame placed against it crashes
// whoever reads one byte past the frame.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t bytes)
    {
        const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
        m_length = (bytes + page - 1) / page * page + page;
        m_start = static_cast<std::uint8_t*>(::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (m_start == MAP_FAILED)
            m_start = nullptr;
        else if (::mprotect(m_start + m_length - page, page, PROT_NONE) != 0)
            ADD_FAILURE() << "no guard page";
        m_guard = m_start ? m_start + m_length - page : nullptr;
    }
    ~GuardedBuffer()
    {
        if (m_start)
            ::munmap(m_start, m_length);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // `bytes` copied so that their last byte is the last readable one.
    const std::uint8_t* place(const std::vector<std::uint8_t>& bytes)
    {
        std::uint8_t* at = m_guard - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    std::uint8_t* m_start = nullptr;
    std::uint8_t* m_guard = nullptr;
    std::size_t m_length = 0;
};

// A YUYV frame whose left half is dark and right half bright, grey throughout; every row starts
// `stride` bytes after the one before, and the padding between holds bytes that would show as
// bright colour. The last row ends `lastRowBytes` into it.
std::vector<std::uint8_t> stripedYuyv(QSize size, std::size_t stride, std::size_t lastRowBytes)
{
    std::vector<std::uint8_t> frame(stride * std::size_t(size.height() - 1) + lastRowBytes);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = i % 2 ? 0xff : 0x00;
    const int pairs = (size.width() + 1) / 2;
    for (int y = 0; y < size.height(); ++y) {
        std::uint8_t* row = frame.data() + std::size_t(y) * stride;
        for (int x = 0; x < pairs * 2; ++x) {
            const std::size_t at = std::size_t(x) * 2;
            if (y == size.height() - 1 && at >= lastRowBytes)
                break;
            row[at] = x < size.width() / 2 ? 40 : 200;
            if (at + 1 < lastRowBytes || y < size.height() - 1)
                row[at + 1] = 128;
        }
    }
    return frame;
}

TEST(CameraFrameDecoderTest, YuyvFramesAreReadWithinTheirRowsAndNeverPastTheirEnd)
{
    struct Case {
        QSize size;
        std::size_t padding;  // beyond the row's pixel pairs
    };
    const std::vector<Case> cases = {
        {{641, 480}, 0}, {{33, 17}, 0}, {{1, 1}, 0}, {{640, 480}, 0}, {{2, 2}, 0},
        {{641, 480}, 60}, {{33, 17}, 4}, {{640, 480}, 128}, {{1, 3}, 4092}, {{137, 1}, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " padded by " << c.padding);
        const std::size_t pairBytes = std::size_t((c.size.width() + 1) / 2) * 4;
        const std::size_t stride = pairBytes + c.padding;
        auto decoder = CameraFrameDecoder::create(V4L2_PIX_FMT_YUYV, c.size, c.padding ? stride : 0);
        ASSERT_TRUE(decoder) << decoder.error().message.toStdString();
        EXPECT_EQ(decoder.value()->frameBytes(), stride * std::size_t(c.size.height() - 1) + pairBytes);

        // The whole frame, up to the last pixel pair, against the guard.
        const auto frame = stripedYuyv(c.size, stride, pairBytes);
        GuardedBuffer memory(frame.size());
        auto picture = decoder.value()->decode(memory.place(frame), frame.size());
        ASSERT_TRUE(picture) << picture.error().message.toStdString();
        ASSERT_EQ(picture.value().size(), c.size);
        for (int y = 0; y < c.size.height(); ++y) {
            const QColor left = picture.value().pixelColor(0, y);
            const QColor right = picture.value().pixelColor(c.size.width() - 1, y);
            ASSERT_LT(left.red(), c.size.width() > 1 ? 60 : 255) << "row " << y;
            ASSERT_GT(right.red(), 180) << "row " << y;
            ASSERT_NEAR(right.red(), right.blue(), 6) << "row " << y << " takes colour from the padding";
            ASSERT_NEAR(left.green(), left.blue(), 6) << "row " << y << " takes colour from the padding";
        }

        // Rows of two bytes a pixel stop short of an odd width's last pair: refused, not read past.
        const std::size_t tight = stride * std::size_t(c.size.height() - 1) + std::size_t(c.size.width()) * 2;
        if (tight < decoder.value()->frameBytes()) {
            const auto cut = stripedYuyv(c.size, stride, std::size_t(c.size.width()) * 2);
            GuardedBuffer shortMemory(cut.size());
            auto refused = decoder.value()->decode(shortMemory.place(cut), cut.size());
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind, ErrorKind::cutOff);
        }
    }

    // Rows too short for the width, or padded beyond reason, are no frame layout.
    EXPECT_FALSE(CameraFrameDecoder::create(V4L2_PIX_FMT_YUYV, QSize(641, 480), 1282));
    EXPECT_FALSE(CameraFrameDecoder::create(V4L2_PIX_FMT_YUYV, QSize(640, 480), std::size_t(1) << 30));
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

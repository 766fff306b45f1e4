// The scaler writes inside the uninstrumented library, where no sanitizer sees it: every picture it
// writes into is given guard bands here and checked when the picture is released.

#include "platform/media/CameraFrameDecoder.h"
#include "platform/media/engine/MediaSupport.h"
#include "support/RandomSeed.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace kelvara::media {
namespace {

constexpr std::size_t kGuard = 4096;
constexpr unsigned char kCanary = 0xa5;

std::atomic<int> g_allocations{0};
std::atomic<int> g_damaged{0};

bool intact(const unsigned char* band)
{
    for (std::size_t i = 0; i < kGuard; ++i)
        if (band[i] != kCanary)
            return false;
    return true;
}

// [guard][picture][guard], the second guard right after the last byte asked for; the picture's size
// is kept in front of the first guard.
void* guardedAllocate(std::size_t bytes)
{
    const std::size_t total = (64 + kGuard + bytes + kGuard + 63) / 64 * 64;
    auto* block = static_cast<unsigned char*>(std::aligned_alloc(64, total));
    if (!block)
        return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    std::memset(block + 64, kCanary, kGuard);
    std::memset(block + 64 + kGuard + bytes, kCanary, kGuard);
    ++g_allocations;
    return block + 64 + kGuard;
}

void guardedRelease(void* memory)
{
    auto* block = static_cast<unsigned char*>(memory) - kGuard - 64;
    std::size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    if (!intact(block + 64) || !intact(block + 64 + kGuard + bytes))
        ++g_damaged;
    std::free(block);
}

class GuardedPictures {
public:
    // The converter built into this test and the module's, which the camera decoder uses.
    GuardedPictures()
    {
        setPictureMemoryForTests({guardedAllocate, guardedRelease});
        (*mediaBackend(QStringLiteral("Tests")))->setPictureMemoryForTests({guardedAllocate, guardedRelease});
    }
    ~GuardedPictures()
    {
        setPictureMemoryForTests({});
        (*mediaBackend(QStringLiteral("Tests")))->setPictureMemoryForTests({});
    }
};

Frame randomFrame(AVPixelFormat format, int width, int height, std::mt19937& random)
{
    Frame frame = makeFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return {};
    for (AVBufferRef* buffer : frame->buf)
        if (buffer)
            for (std::size_t i = 0; i < buffer->size; ++i)
                buffer->data[i] = std::uint8_t(random());
    return frame;
}

std::vector<int> guardedWidths()
{
    std::vector<int> widths;
    for (int w = 2; w <= 64; ++w)
        widths.push_back(w);
    widths.insert(widths.end(), {360, 424, 1000, 1080, 1400, 1928});
    return widths;
}

// What decoders hand the converter: planar and semi-planar YUV in 8 and 10 bits, packed YUV and
// RGB, grey, palette and alpha.
constexpr AVPixelFormat kSourceFormats[] = {
    AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVJ420P,    AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUVJ422P,   AV_PIX_FMT_YUV444P,
    AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE,
    AV_PIX_FMT_YUYV422,     AV_PIX_FMT_RGB24,       AV_PIX_FMT_BGR24,    AV_PIX_FMT_RGBA,      AV_PIX_FMT_BGRA,
    AV_PIX_FMT_ARGB,        AV_PIX_FMT_BGR0,        AV_PIX_FMT_RGB48LE,  AV_PIX_FMT_GRAY8,     AV_PIX_FMT_PAL8,
    AV_PIX_FMT_YUVA420P,    AV_PIX_FMT_GBRP,
};

} // namespace

TEST(FrameConversionGuard, theScalerNeverWritesPastAPicture)
{
    const std::uint32_t seed = kelvara::test::randomSeed(2311);
    std::mt19937 random(seed);
    GuardedPictures guarded;
    // At the stored size and reduced from a larger picture (other code paths of the scaler), on
    // one thread for every width and on shared threads for a choice of them.
    struct Pass {
        int height;
        bool reduced;
        int threads;
        bool everyWidth;
    };
    constexpr Pass kPasses[] = {{1, false, 1, true}, {7, false, 1, true}, {3, true, 1, true},
                                {33, false, 3, false}, {33, true, 3, false}};
    const std::vector<int> someWidths = {8, 10, 24, 26, 360, 424, 1000, 1080, 1400, 1928};
    const std::vector<int> everyWidth = guardedWidths();
    for (const Pass& pass : kPasses) {
        for (AVPixelFormat format : kSourceFormats) {
            for (int width : pass.everyWidth ? everyWidth : someWidths) {
                const int height = pass.height;
                const QSize source = pass.reduced ? QSize(width * 3 / 2 + 1, height * 2 + 1) : QSize(width, height);
                SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(format) << " " << source.width() << "x" << source.height()
                                                << " to " << width << "x" << height << ", threads " << pass.threads
                                                << ", seed " << seed);
                Frame frame = randomFrame(format, source.width(), source.height(), random);
                ASSERT_TRUE(frame);
                const int before = g_allocations;
                {
                    FrameConverter converter(pass.threads);
                    auto image = converter.convert(frame.get(), QSize(width, height));
                    ASSERT_TRUE(image) << image.error().message.toStdString();
                    ASSERT_EQ(image->size(), QSize(width, height));
                }
                ASSERT_GT(g_allocations, before) << "the picture did not come from the picture memory";
                ASSERT_EQ(g_damaged, 0) << "the scaler wrote outside the picture";
            }
        }
    }
}

TEST(FrameConversionGuard, cameraPicturesStayInsideTheirMemory)
{
    const std::uint32_t seed = kelvara::test::randomSeed(2311);
    std::mt19937 random(seed);
    GuardedPictures guarded;
    for (int width : guardedWidths()) {
        if (width % 2)
            continue;   // a YUYV pair is two pixels
        for (int height : {1, 7, 240}) {
            SCOPED_TRACE(testing::Message() << "YUYV " << width << "x" << height << ", seed " << seed);
            std::vector<std::uint8_t> yuyv(std::size_t(width) * std::size_t(height) * 2);
            for (auto& byte : yuyv)
                byte = std::uint8_t(random());
            const int before = g_allocations;
            {
                auto decoder = CameraFrameDecoder::create(V4L2_PIX_FMT_YUYV, QSize(width, height));
                ASSERT_TRUE(decoder);
                auto image = (*decoder)->decode(yuyv.data(), yuyv.size());
                ASSERT_TRUE(image) << image.error().message.toStdString();
            }
            ASSERT_GT(g_allocations, before);
            ASSERT_EQ(g_damaged, 0) << "the scaler wrote outside the picture";
        }
    }

    // A camera's MJPEG at 424x240, from FFmpeg's own encoder.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    ASSERT_NE(codec, nullptr);
    CodecContext encoder(avcodec_alloc_context3(codec));
    encoder->width = 424;
    encoder->height = 240;
    encoder->pix_fmt = AV_PIX_FMT_YUVJ422P;
    encoder->time_base = {1, 30};
    ASSERT_EQ(avcodec_open2(encoder.get(), codec, nullptr), 0);
    Frame frame = randomFrame(AV_PIX_FMT_YUVJ422P, 424, 240, random);
    ASSERT_EQ(avcodec_send_frame(encoder.get(), frame.get()), 0);
    Packet packet = makePacket();
    ASSERT_EQ(avcodec_receive_packet(encoder.get(), packet.get()), 0);
    const int before = g_allocations;
    {
        auto decoder = CameraFrameDecoder::create(V4L2_PIX_FMT_MJPEG, QSize(424, 240));
        ASSERT_TRUE(decoder);
        auto image = (*decoder)->decode(packet->data, std::size_t(packet->size));
        ASSERT_TRUE(image) << image.error().message.toStdString();
    }
    EXPECT_GT(g_allocations, before);
    EXPECT_EQ(g_damaged, 0) << "the scaler wrote outside the MJPEG picture";
}

} // namespace kelvara::media

#include "platform/media/engine/MovieMuxer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kelvara;
using namespace kelvara::media;

namespace {

constexpr int kRate = 48000;
constexpr int kSide = 16;   // pixels of the pictures' side
constexpr std::int64_t kNone = AV_NOPTS_VALUE;

struct Sent {
    std::int64_t dts;
    std::int64_t pts;
    std::int64_t duration;
};

struct MuxerCase {
    const char* name;
    bool picture;              // the track under test holds pictures (else sound)
    std::vector<Sent> packets; // in its own time base: 1/48000 s for sound, 1/60000 s for pictures
    MovieMuxer::TimingCounts counts;
};

// Opens an encoder for a track of the case; the packets themselves are made here.
CodecContext encoderFor(bool picture)
{
    const AVCodec* codec = avcodec_find_encoder(picture ? AV_CODEC_ID_RAWVIDEO : AV_CODEC_ID_PCM_F32LE);
    CodecContext context(avcodec_alloc_context3(codec));
    if (picture) {
        context->width = kSide;
        context->height = kSide;
        context->pix_fmt = AV_PIX_FMT_RGB24;
        context->time_base = AVRational{1, 60000};
    } else {
        context->sample_rate = kRate;
        av_channel_layout_default(&context->ch_layout, 1);
        context->sample_fmt = AV_SAMPLE_FMT_FLT;
        context->time_base = AVRational{1, kRate};
    }
    return context;
}

// The decoding times the file holds for each track, in seconds.
std::vector<std::vector<double>> storedTimes(const QString& path)
{
    std::vector<std::vector<double>> times;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) != 0)
        return times;
    times.resize(format->nb_streams);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        times[size_t(packet->stream_index)].push_back(double(packet->dts) * av_q2d(format->streams[packet->stream_index]->time_base));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return times;
}

} // namespace

// Encoders hand the container times it cannot store: a repeated or earlier decoding time, a
// presentation before the decoding, none at all, a length that reaches past the next packet or
// before its own start. Beside a second track whose packets close a fragment every quarter of a
// second, as in a recording, each such packet is mended or dropped and counted, and the movie is
// written whole, never aborted.
TEST(MovieMuxer, packetsWithTimesTheContainerCannotStoreAreMendedOrDroppedAndCounted)
{
    // Sound packets of 480 samples (10 ms); pictures every 1000 ticks (1/60 s).
    std::vector<Sent> steadySound;
    for (std::int64_t i = 0; i < 100; ++i)
        steadySound.push_back({i * 480, i * 480, 480});
    const auto withSound = [&](std::vector<Sent> changed) { return changed; };
    std::vector<Sent> longSound = steadySound;
    for (Sent& sent : longSound)
        sent.duration = 2400;
    std::vector<Sent> jitteredPictures;
    for (std::int64_t i = 0; i < 60; ++i)
        jitteredPictures.push_back({i * 1000 + (i % 3 == 1 ? 900 : 0), i * 1000 + (i % 3 == 1 ? 900 : 0), 1000});

    const MuxerCase cases[] = {
        {"sound that lasts past the next packet's start", false, longSound, {}},
        {"sound whose length ends before its start", false, withSound({{0, 0, 480}, {480, 480, -480}, {960, 960, 480}, {1440, 1440, 0}}), {}},
        {"sound at the time of the packet before", false, withSound({{0, 0, 480}, {480, 480, 480}, {480, 480, 480}, {960, 960, 480}}), {0, 1}},
        {"sound before the packet before", false, withSound({{0, 0, 480}, {480, 480, 480}, {960, 960, 480}, {700, 700, 480}, {1440, 1440, 480}}), {0, 1}},
        {"sound presented before it is decoded", false, withSound({{0, 0, 480}, {480, 380, 480}, {960, 960, 480}}), {1, 0}},
        {"sound without a time", false, withSound({{0, 0, 480}, {kNone, kNone, 480}, {960, 960, 480}}), {0, 1}},
        {"pictures closer together than the frame rate, each lasting a period", true, jitteredPictures, {}},
        {"a picture at the time of the one before is moved just after it", true, {{0, 0, 0}, {1000, 1000, 0}, {1000, 1000, 0}, {3000, 3000, 0}}, {1, 0}},
        {"a picture before the one before is moved just after it", true, {{0, 0, 0}, {1000, 1000, 0}, {2000, 2000, 0}, {1500, 1500, 0}, {4000, 4000, 0}}, {1, 0}},
    };
    QTemporaryDir dir;
    for (const MuxerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("muxed.mov"));
        QFile::remove(path);
        auto muxer = MovieMuxer::create(MovieContainer::mov, path);
        ASSERT_TRUE(muxer) << muxer.error().message.toStdString();
        CodecContext tested = encoderFor(c.picture);
        CodecContext steady = encoderFor(false);
        auto testedStream = (*muxer)->addEncodedStream(tested.get(), tested->codec, c.picture ? "video" : "audio");
        auto steadyStream = (*muxer)->addEncodedStream(steady.get(), steady->codec, "audio");
        ASSERT_TRUE(testedStream && steadyStream);
        ASSERT_TRUE((*muxer)->open(true, 0.25));

        Packet packet = makePacket();
        const auto send = [&](const Sent& sent, bool picture, AVRational timeBase, const AVStream* stream) {
            const int bytes = picture ? kSide * kSide * 3 : 480 * 4;
            EXPECT_EQ(av_new_packet(packet.get(), bytes), 0);
            std::memset(packet->data, 0, size_t(bytes));
            packet->dts = sent.dts;
            packet->pts = sent.pts;
            packet->duration = sent.duration;
            packet->flags = AV_PKT_FLAG_KEY;
            return (*muxer)->write(packet.get(), timeBase, stream);
        };
        // Both tracks in the order of their times, as the encoders' threads hand them over.
        size_t next = 0;
        for (std::int64_t i = 0; i < 100; ++i) {
            const double now = i * 480.0 / kRate;
            for (; next < c.packets.size(); ++next) {
                const Sent& sent = c.packets[next];
                const double at = sent.dts == kNone ? now : double(sent.dts) / (c.picture ? 60000 : kRate);
                if (at > now)
                    break;
                ASSERT_TRUE(send(sent, c.picture, tested->time_base, *testedStream));
            }
            ASSERT_TRUE(send(steadySound[size_t(i)], false, steady->time_base, *steadyStream));
        }
        for (; next < c.packets.size(); ++next)
            ASSERT_TRUE(send(c.packets[next], c.picture, tested->time_base, *testedStream));
        ASSERT_TRUE((*muxer)->finish());
        EXPECT_EQ((*muxer)->timingCounts(), c.counts);

        const auto times = storedTimes(path);
        ASSERT_EQ(times.size(), 2u);
        EXPECT_EQ(std::int64_t(times[0].size()), std::int64_t(c.packets.size()) - c.counts.dropped);
        EXPECT_EQ(times[1].size(), 100u);
        for (const auto& track : times)
            for (size_t i = 1; i < track.size(); ++i)
                EXPECT_GT(track[i], track[i - 1]) << "packet " << i;
    }
}

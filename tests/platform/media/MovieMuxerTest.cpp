#include "platform/media/engine/MovieMuxer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

// Each track's samples as a fragmented file stores them, in the track's time base: the fragment's
// decoding time plus the lengths the fragment's run states, sample by sample. FFmpeg's reader
// takes each fragment's start from its decoding time and a packet's length from the next
// packet's time, so it never shows a stored length that is wrong.
struct Stored {
    std::int64_t dts;
    std::int64_t duration;
    std::int64_t pts;
};
std::vector<std::vector<Stored>> storedSamples(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto be = [&](qsizetype at, int size) {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value = value << 8 | (at + i < bytes.size() ? data[at + i] : 0);
        return value;
    };
    std::vector<std::vector<Stored>> tracks;
    // The boxes in [from, to) that hold others are opened; each traf is read whole.
    std::function<void(qsizetype, qsizetype)> walk = [&](qsizetype from, qsizetype to) {
        for (qsizetype at = from; at + 8 <= to;) {
            std::uint64_t size = be(at, 4);
            const QByteArray type = bytes.mid(at + 4, 4);
            qsizetype header = 8;
            if (size == 1) {
                size = be(at + 8, 8);
                header = 16;
            } else if (size == 0) {
                size = std::uint64_t(to - at);
            }
            if (size < std::uint64_t(header) || at + qsizetype(size) > to)
                return;
            const qsizetype end = at + qsizetype(size);
            if (type == "moof") {
                walk(at + header, end);
            } else if (type == "traf") {
                std::size_t track = 0;
                std::int64_t defaultDuration = 0;
                std::int64_t time = 0;
                for (qsizetype box = at + header; box + 8 <= end;) {
                    const qsizetype boxSize = qsizetype(be(box, 4));
                    const QByteArray boxType = bytes.mid(box + 4, 4);
                    if (boxSize < 8)
                        break;
                    const int version = data[box + 8];
                    const std::uint64_t flags = be(box + 9, 3);
                    if (boxType == "tfhd") {
                        track = std::size_t(be(box + 12, 4)) - 1;
                        qsizetype field = box + 16;
                        if (flags & 0x01)
                            field += 8;
                        if (flags & 0x02)
                            field += 4;
                        if (flags & 0x08)
                            defaultDuration = std::int64_t(be(field, 4));
                    } else if (boxType == "tfdt") {
                        time = std::int64_t(be(box + 12, version == 1 ? 8 : 4));
                    } else if (boxType == "trun") {
                        const auto count = std::int64_t(be(box + 12, 4));
                        qsizetype field = box + 16 + (flags & 0x01 ? 4 : 0) + (flags & 0x04 ? 4 : 0);
                        if (tracks.size() <= track)
                            tracks.resize(track + 1);
                        for (std::int64_t i = 0; i < count; ++i) {
                            std::int64_t duration = defaultDuration;
                            if (flags & 0x100) {
                                duration = std::int64_t(be(field, 4));
                                field += 4;
                            }
                            field += (flags & 0x200 ? 4 : 0) + (flags & 0x400 ? 4 : 0);
                            // The offset to the presentation: signed in version 1, unsigned before.
                            std::int64_t offset = 0;
                            if (flags & 0x800) {
                                const auto raw = std::uint32_t(be(field, 4));
                                offset = version == 1 ? std::int64_t(std::int32_t(raw)) : std::int64_t(raw);
                                field += 4;
                            }
                            tracks[track].push_back({time, duration, time + offset});
                            time += duration;
                        }
                    }
                    box += boxSize;
                }
            }
            at = end;
        }
    };
    walk(0, bytes.size());
    return tracks;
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
        // Each packet lasts until the next one of its track, in every fragment, whatever length
        // the encoder gave it.
        const auto stored = storedSamples(path);
        ASSERT_EQ(stored.size(), 2u);
        for (size_t track = 0; track < stored.size(); ++track)
            for (size_t i = 0; i + 1 < stored[track].size(); ++i)
                EXPECT_EQ(stored[track][i].duration, stored[track][i + 1].dts - stored[track][i].dts)
                    << "track " << track << ", packet " << i;
    }
}

// Muxes a fragmented movie (quarter-second fragments) of pictures at `pictureTimes`, each handed
// as lasting 1/30 s and a key frame where `keyEvery` divides its time, and 300 sound packets 10 ms
// apart handed as lasting `soundLength`, sent in the order they come; returns what it stored.
std::vector<std::vector<Stored>> muxPicturesAndSound(const std::vector<std::int64_t>& pictureTimes, std::int64_t keyEvery,
                                                     std::int64_t soundLength)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("muxed.mov"));
    auto muxer = MovieMuxer::create(MovieContainer::mov, path);
    if (!muxer) {
        ADD_FAILURE() << muxer.error().message.toStdString();
        return {};
    }
    CodecContext pictures = encoderFor(true);
    CodecContext sound = encoderFor(false);
    auto pictureStream = (*muxer)->addEncodedStream(pictures.get(), pictures->codec, "video");
    auto soundStream = (*muxer)->addEncodedStream(sound.get(), sound->codec, "audio");
    if (!pictureStream || !soundStream || !(*muxer)->open(true, 0.25)) {
        ADD_FAILURE() << "the muxer did not open";
        return {};
    }
    Packet packet = makePacket();
    const auto send = [&](bool picture, std::int64_t dts, std::int64_t duration, bool key) {
        const int bytes = picture ? kSide * kSide * 3 : 480 * 4;
        EXPECT_EQ(av_new_packet(packet.get(), bytes), 0);
        std::memset(packet->data, 0, size_t(bytes));
        packet->dts = packet->pts = dts;
        packet->duration = duration;
        packet->flags = key ? AV_PKT_FLAG_KEY : 0;
        return picture ? (*muxer)->write(packet.get(), pictures->time_base, *pictureStream)
                       : (*muxer)->write(packet.get(), sound->time_base, *soundStream);
    };
    std::size_t picture = 0;
    for (std::int64_t i = 0; i < 300; ++i) {
        const std::int64_t now = i * 480 * 60000 / kRate;
        for (; picture < pictureTimes.size() && pictureTimes[picture] <= now; ++picture)
            if (!send(true, pictureTimes[picture], 2000, pictureTimes[picture] % keyEvery == 0)) {
                ADD_FAILURE() << "picture " << picture << " was not written";
                return {};
            }
        if (!send(false, i * 480, soundLength, true)) {
            ADD_FAILURE() << "sound " << i << " was not written";
            return {};
        }
    }
    if (!(*muxer)->finish()) {
        ADD_FAILURE() << "the movie was not finished";
        return {};
    }
    return storedSamples(path);
}

// A fragment closes after a quarter of a second, whichever track's packet comes then: a track whose
// last packet in it has no next one there yet (a picture before the screen stalled, sound a key
// frame of the pictures closes) must still not keep the length its encoder gave it. Each stored
// packet lasts until the next one of its track.
TEST(MovieMuxer, eachStoredPacketLastsUntilTheNextOneOfItsTrackAcrossFragments)
{
    // Sound every 10 ms that says it lasts 20 ms. Pictures that say they last 1/30 s: every 1/30 s,
    // none from 0.5 s to 1.5 s (a stall), a key frame each second.
    std::vector<std::int64_t> pictureTimes;
    for (std::int64_t t = 0; t < 180000; t += 2000)
        if (t <= 30000 || t >= 90000)
            pictureTimes.push_back(t);
    const auto stored = muxPicturesAndSound(pictureTimes, 60000, 960);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].size(), pictureTimes.size());
    EXPECT_EQ(stored[1].size(), 300u);
    for (size_t track = 0; track < stored.size(); ++track)
        for (size_t i = 0; i + 1 < stored[track].size(); ++i)
            EXPECT_EQ(stored[track][i].duration, stored[track][i + 1].dts - stored[track][i].dts)
                << "track " << track << ", packet " << i;
}

// A fragment that closes while a track has no packet waiting (its pictures stalled for longer
// than the container waits to interleave) stores that track's last packet with the length it
// was handed, and the container starts the track's next fragment where that length ends. A
// picture just before the stall that came early or late for its encoder's length must still keep
// its own decoding and presentation times.
TEST(MovieMuxer, aPictureJustBeforeAStallKeepsItsTimesThoughItsFragmentClosesWithoutItsNext)
{
    // The last picture before the stall comes this long after the one before it, which says it
    // lasts 2000 (1/30 s).
    for (const std::int64_t step : {std::int64_t(1000), std::int64_t(3000)}) {
        SCOPED_TRACE(step);
        // Pictures every 1/30 s up to 0.4 s, one `step` later, none for a second, then every
        // 1/30 s again, a key frame each half second; sound every 10 ms throughout.
        std::vector<std::int64_t> pictureTimes;
        for (std::int64_t t = 0; t <= 24000; t += 2000)
            pictureTimes.push_back(t);
        pictureTimes.push_back(24000 + step);
        for (std::int64_t t = 90000; t < 180000; t += 2000)
            pictureTimes.push_back(t);
        const auto stored = muxPicturesAndSound(pictureTimes, 30000, 480);
        ASSERT_EQ(stored.size(), 2u);
        ASSERT_EQ(stored[0].size(), pictureTimes.size());
        for (size_t i = 0; i < pictureTimes.size(); ++i) {
            EXPECT_EQ(stored[0][i].dts, pictureTimes[i]) << "picture " << i;
            EXPECT_EQ(stored[0][i].pts, pictureTimes[i]) << "picture " << i;
        }
        ASSERT_EQ(stored[1].size(), 300u);
        for (size_t i = 0; i < stored[1].size(); ++i)
            EXPECT_EQ(stored[1][i].dts, std::int64_t(i) * 480) << "sound " << i;
    }
}

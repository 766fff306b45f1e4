#include "support/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// The screenshot program makes its demo movie here too, without the test framework.
#ifndef KELVARA_FIXTURES_WITHOUT_GTEST
#include <gtest/gtest.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>

namespace kelvara::test {

namespace {

constexpr int kBarcodeBits = 12;
constexpr int kAudioFrameSize = 1024;

int even(int value) { return value & ~1; }

struct Yuv {
    int y, u, v;
};

Yuv toYuv709(const QColor& colour)
{
    const double r = colour.redF(), g = colour.greenF(), b = colour.blueF();
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double cb = (b - y) / 1.8556;
    const double cr = (r - y) / 1.5748;
    return {int(std::lround(16 + 219 * y)), int(std::lround(128 + 224 * cb)), int(std::lround(128 + 224 * cr))};
}

QRect patchRect(int width, int height)
{
    const int w = std::max(2, even(width / 8));
    const int h = std::max(2, even(height / 8));
    return QRect(even(width / 16), even(height - height / 16 - h), w, h);
}

struct Fail {
    QString message;
};

struct Output {
    AVFormatContext* format = nullptr;
    ~Output()
    {
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

struct Coder {
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    ~Coder() { avcodec_free_context(&context); }
};

void check(int rc, const char* what)
{
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        throw Fail{QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromUtf8(text))};
    }
}

void drain(Coder& coder, AVFormatContext* format, AVPacket* packet, bool withoutDuration = false)
{
    for (;;) {
        const int rc = avcodec_receive_packet(coder.context, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        check(rc, "encode");
        av_packet_rescale_ts(packet, coder.context->time_base, coder.stream->time_base);
        if (withoutDuration)
            packet->duration = 0;
        packet->stream_index = coder.stream->index;
        check(av_interleaved_write_frame(format, packet), "write packet");
    }
}

void drawLocatorFrame(AVFrame* frame, const FixtureMovieSpec& spec)
{
    const QImage texture = fixtureLocatorTexture(spec.width, spec.height);
    for (int y = 0; y < spec.height; ++y) {
        const uchar* from = texture.constScanLine(y);
        uint8_t* row = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < spec.width; ++x)
            row[x] = uint8_t(16 + (from[x] * 219 + 127) / 255);
    }
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < spec.height / 2; ++y)
            std::fill_n(frame->data[plane] + y * frame->linesize[plane], spec.width / 2, uint8_t(128));
}

// A fixed pseudo-random number of a few integers.
std::uint32_t hashOf(std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0)
{
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

void fillChroma(AVFrame* frame, int x, int y, int w, int h, uint8_t u, uint8_t v)
{
    for (int row = y / 2; row < (y + h) / 2 && row < frame->height / 2; ++row) {
        std::fill_n(frame->data[1] + row * frame->linesize[1] + x / 2, std::min(w, frame->width - x) / 2, u);
        std::fill_n(frame->data[2] + row * frame->linesize[2] + x / 2, std::min(w, frame->width - x) / 2, v);
    }
}

// Text of monospaced 8 × 16 cells: glyph-like strokes of a fixed pseudo-random shape per
// character, `line` naming the line of text, starting `top` pixels down (clipped to the frame), at
// most `limit` characters of it.
void drawTextLine(AVFrame* frame, int left, int right, int top, std::uint32_t line, uint8_t ink,
                  int limit = std::numeric_limits<int>::max())
{
    const int columns = (right - left) / 8;
    const int length = std::min(limit, int(hashOf(line, 7) % std::uint32_t(std::max(1, columns))));
    for (int c = 0; c < length; ++c) {
        const std::uint32_t glyph = hashOf(line, std::uint32_t(c));
        if (glyph % 7 == 0)
            continue; // a space
        for (int gy = 0; gy < 12; ++gy) {
            const int y = top + 2 + gy;
            if (y < 0 || y >= frame->height)
                continue;
            uint8_t* row = frame->data[0] + y * frame->linesize[0];
            const std::uint32_t bits = hashOf(glyph, std::uint32_t(gy / 2));
            for (int gx = 0; gx < 6; ++gx)
                if (bits >> gx & 1)
                    row[left + c * 8 + 1 + gx] = ink;
        }
    }
}

FixtureScene sceneAt(const FixtureMovieSpec& spec, int index)
{
    const double time = double(index) / spec.fps;
    for (const FixtureScenePart& part : spec.sceneParts)
        if (time < part.until)
            return part.scene;
    return spec.sceneParts.empty() ? spec.scene : spec.sceneParts.back().scene;
}

void drawScene(AVFrame* frame, const FixtureMovieSpec& spec, int index)
{
    const int w = spec.width, h = spec.height;
    const FixtureScene scene = sceneAt(spec, index);
    const auto fill = [&](int x, int y, int fw, int fh, uint8_t luma) {
        for (int row = std::max(0, y); row < std::min(h, y + fh); ++row)
            std::fill_n(frame->data[0] + row * frame->linesize[0] + x, std::min(fw, w - x), luma);
    };
    fill(0, 0, w, h, 16);
    fillChroma(frame, 0, 0, w, h, 128, 128);
    switch (scene) {
    case FixtureScene::pattern:
        return;
    case FixtureScene::stillScreen:
    case FixtureScene::typing: {
        fill(0, 0, w, h, 60);
        fillChroma(frame, 0, 0, w, h, 150, 110);
        for (int window = 0; window < 3; ++window) {
            const int x = even(w / 16 + window * w / 4), y = even(h / 10 + window * h / 8);
            const int ww = even(w / 2), wh = even(h / 2);
            fill(x, y, ww, wh, 230);
            fillChroma(frame, x, y, ww, wh, 128, 128);
            fill(x, y, ww, 24, 180);
            for (int line = 0; line * 16 + 32 < wh; ++line)
                drawTextLine(frame, x + 8, x + ww - 8, y + 28 + line * 16, std::uint32_t(window * 100 + line), 40);
        }
        if (scene == FixtureScene::typing) {
            // Six characters a second into a cleared front window, lines of up to 40, the caret
            // blinking twice a second after the last.
            const int x = even(w / 16 + 2 * w / 4) + 8, y = even(h / 10 + 2 * h / 8) + 28;
            const int ww = std::min(even(w / 2) - 16, w - 8 - x), wh = even(h / 2) - 32;
            fill(x, y, ww, wh, 230);
            const int perLine = std::clamp(ww / 8 - 1, 1, 40), rows = std::max(1, wh / 16);
            const int typed = index * 6 / spec.fps;
            const int first = std::max(0, typed / perLine - rows + 1); // the window scrolls when full
            for (int row = 0; row < rows; ++row) {
                const int line = first + row, shown = std::min(perLine, typed - line * perLine);
                if (shown <= 0)
                    break;
                drawTextLine(frame, x, x + ww, y + row * 16, std::uint32_t(1000 + line), 40, shown);
            }
            if (index * 4 / spec.fps % 2 == 0) {
                const int row = typed / perLine - first, column = typed % perLine;
                fill(x + column * 8, y + row * 16 + 1, 2, 14, 40);
            }
        }
        return;
    }
    case FixtureScene::scrollingPage: {
        // Six pixels a frame down a page of text lines and pictures, each picture eight lines tall.
        const int offset = index * 6;
        fill(0, 0, w, h, 235);
        for (int top = -(offset % 16); top < h; top += 16) {
            const int line = (top + offset) / 16;
            if (hashOf(std::uint32_t(line / 8), 11) % 3 != 0) {
                drawTextLine(frame, 24, w - 24, top, std::uint32_t(line), 40);
                continue;
            }
            const std::uint32_t picture = hashOf(std::uint32_t(line / 8), 13);
            const int from = std::max(0, top), to = std::min(h, top + 16);
            for (int y = from; y < to; ++y) {
                const int pageY = y + offset;
                uint8_t* row = frame->data[0] + y * frame->linesize[0];
                for (int x = 24; x < w - 24; ++x)
                    row[x] = uint8_t(40 + (x * int(picture % 5 + 1) + pageY * 3 + int(hashOf(std::uint32_t(x / 4), std::uint32_t(pageY / 4)) % 24)) % 180);
            }
            for (int y = even(from); y < to; y += 2)
                fillChroma(frame, 24, y, even(w - 48), 2, uint8_t(64 + picture % 128), uint8_t(64 + (picture >> 8) % 128));
        }
        return;
    }
    case FixtureScene::scrollingTerminal: {
        // Fifteen lines a second at 30 frames a second: the text moves up a whole line every
        // other frame, as a terminal does while a build prints.
        const int printed = index / 2;
        const int rows = h / 16;
        for (int r = 0; r < rows; ++r) {
            const int line = printed + r;
            const bool prompt = hashOf(std::uint32_t(line), 3) % 5 == 0;
            drawTextLine(frame, 8, w - 8, r * 16, std::uint32_t(line), prompt ? 200 : 170);
            if (prompt)
                fillChroma(frame, 0, r * 16, even(w), 16, 90, 90); // green
        }
        return;
    }
    case FixtureScene::fullMotion: {
        // Waves in three directions, from tables of one row, one column and one diagonal.
        const double t = double(index) / spec.fps;
        std::vector<int> across(static_cast<std::size_t>(w)), down(static_cast<std::size_t>(h)), diagonal(static_cast<std::size_t>(w + h));
        for (int x = 0; x < w; ++x)
            across[std::size_t(x)] = int(30 * std::sin(x / 23.0 + 3.1 * t));
        for (int y = 0; y < h; ++y)
            down[std::size_t(y)] = int(30 * std::sin(y / 17.0 - 2.3 * t));
        for (int d = 0; d < w + h; ++d)
            diagonal[std::size_t(d)] = int(30 * std::sin(d / 31.0 + 1.7 * t));
        for (int y = 0; y < h; ++y) {
            uint8_t* row = frame->data[0] + y * frame->linesize[0];
            for (int x = 0; x < w; ++x)
                row[x] = uint8_t(std::clamp(126 + across[std::size_t(x)] + down[std::size_t(y)] + diagonal[std::size_t(x + y)], 16, 235));
        }
        for (int y = 0; y < h / 2; ++y) {
            const auto v = uint8_t(128 + 60 * std::cos(y / 13.0 - 1.3 * t));
            for (int x = 0; x < w / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = uint8_t(128 + across[std::size_t(2 * x)] * 2);
                frame->data[2][y * frame->linesize[2] + x] = v;
            }
        }
        return;
    }
    }
}

void drawFrame(AVFrame* frame, const FixtureMovieSpec& spec, int index, int frameCount)
{
    if (spec.locatorTexture)
        return drawLocatorFrame(frame, spec);
    if (spec.scene != FixtureScene::pattern || !spec.sceneParts.empty())
        return drawScene(frame, spec, index);
    const int w = spec.width, h = spec.height;
    const double time = double(index) / spec.fps;
    const bool dark = time < spec.darkUntil;
    int base = 110;
    if (spec.brightnessRamp)
        base = 16 + int(std::lround(219.0 * index / std::max(1, frameCount - 1)));
    if (dark)
        base = 16;

    uint8_t* yPlane = frame->data[0];
    for (int y = 0; y < h; ++y) {
        uint8_t* row = yPlane + y * frame->linesize[0];
        for (int x = 0; x < w; ++x)
            row[x] = uint8_t(dark || spec.brightnessRamp ? base : base + x * 40 / w);
    }
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < h / 2; ++y)
            std::fill_n(frame->data[plane] + y * frame->linesize[plane], w / 2, uint8_t(128));

    // Moving white square.
    const int side = even(std::max(4, h / 4));
    const int travel = std::max(1, w - side);
    const int left = even((index * 4) % travel);
    const int top = even(h / 2 - side / 2);
    for (int y = top; y < top + side; ++y)
        std::fill_n(yPlane + y * frame->linesize[0] + left, side, uint8_t(dark ? 40 : 235));

    // Frame number bar code along the top.
    const int bandHeight = std::max(8, even(h / 15));
    const int blockWidth = w / kBarcodeBits;
    for (int bit = 0; bit < kBarcodeBits; ++bit) {
        const bool on = (index >> (kBarcodeBits - 1 - bit)) & 1;
        const uint8_t level = on ? (dark ? 50 : 235) : 16;
        for (int y = 0; y < bandHeight; ++y)
            std::fill_n(yPlane + y * frame->linesize[0] + bit * blockWidth, blockWidth, level);
    }

    if (!dark) {
        const QRect patch = patchRect(w, h);
        const Yuv colour = toYuv709(fixturePatchColour());
        for (int y = patch.top(); y <= patch.bottom(); ++y)
            std::fill_n(yPlane + y * frame->linesize[0] + patch.left(), patch.width(), uint8_t(colour.y));
        for (int y = patch.top() / 2; y < (patch.bottom() + 1) / 2; ++y) {
            std::fill_n(frame->data[1] + y * frame->linesize[1] + patch.left() / 2, patch.width() / 2, uint8_t(colour.u));
            std::fill_n(frame->data[2] + y * frame->linesize[2] + patch.left() / 2, patch.width() / 2, uint8_t(colour.v));
        }
    }
}

void writeMovie(const FixtureMovieSpec& spec, const QString& path)
{
    av_log_set_level(AV_LOG_ERROR);
    const QByteArray name = QFile::encodeName(path);
    Output output;
    check(avformat_alloc_output_context2(&output.format, nullptr, spec.container == QLatin1String("mov") ? "mov" : "mp4",
                                         name.constData()),
          "output");

    Coder video;
    if (spec.video) {
        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        if (!h264)
            throw Fail{QStringLiteral("libx264 is missing")};
        video.context = avcodec_alloc_context3(h264);
        video.context->width = spec.width;
        video.context->height = spec.height;
        video.context->pix_fmt = av_get_pix_fmt(spec.pixelFormat.toUtf8().constData());
        if (video.context->pix_fmt == AV_PIX_FMT_NONE)
            throw Fail{QStringLiteral("unknown pixel format %1").arg(spec.pixelFormat)};
        // Stamps of a variable rate are kept to the tick of 1/600 s.
        video.context->time_base = spec.frameTimes.empty() ? AVRational{1, spec.fps} : AVRational{1, 600};
        video.context->framerate = AVRational{spec.fps, 1};
        video.context->gop_size = spec.keyFrameInterval > 0 ? spec.keyFrameInterval : spec.fps;
        if (spec.colourTagged) {
            video.context->color_primaries = AVCOL_PRI_BT709;
            video.context->color_trc = AVCOL_TRC_BT709;
            video.context->colorspace = AVCOL_SPC_BT709;
            video.context->color_range = AVCOL_RANGE_MPEG;
        }
        if (output.format->oformat->flags & AVFMT_GLOBALHEADER)
            video.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(video.context->priv_data, "preset", "veryfast", 0);
        av_opt_set(video.context->priv_data, "crf", "20", 0);
        check(avcodec_open2(video.context, h264, nullptr), "open video encoder");
        video.stream = avformat_new_stream(output.format, nullptr);
        check(avcodec_parameters_from_context(video.stream->codecpar, video.context), "video parameters");
        video.stream->time_base = video.context->time_base;
        video.stream->avg_frame_rate = video.context->framerate;
        if (spec.rotationDegrees != 0) {
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(video.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            av_display_rotation_set(matrix, spec.rotationDegrees);
        }
    }

    std::vector<std::unique_ptr<Coder>> audio;
    for (const auto& tone : spec.audioTracks) {
        auto coder = std::make_unique<Coder>();
        const AVCodec* codec = avcodec_find_encoder(tone.pcmFloat ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_AAC);
        coder->context = avcodec_alloc_context3(codec);
        coder->context->sample_rate = tone.sampleRate;
        if (tone.channelLayout.isEmpty())
            av_channel_layout_default(&coder->context->ch_layout, tone.channelCount);
        else
            check(av_channel_layout_from_string(&coder->context->ch_layout, tone.channelLayout.toUtf8().constData()), "layout");
        if (coder->context->ch_layout.nb_channels != tone.channelCount)
            throw Fail{QStringLiteral("the layout %1 does not have %2 channels").arg(tone.channelLayout).arg(tone.channelCount)};
        coder->context->sample_fmt = tone.pcmFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
        coder->context->bit_rate = tone.pcmFloat ? 0 : 128000;
        coder->context->time_base = AVRational{1, tone.sampleRate};
        if (output.format->oformat->flags & AVFMT_GLOBALHEADER)
            coder->context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(coder->context, codec, nullptr), "open audio encoder");
        coder->stream = avformat_new_stream(output.format, nullptr);
        check(avcodec_parameters_from_context(coder->stream->codecpar, coder->context), "audio parameters");
        coder->stream->time_base = coder->context->time_base;
        if (tone.microphone)
            av_dict_set(&coder->stream->metadata, "handler_name", "co.kelvara.track.microphone", 0);
        audio.push_back(std::move(coder));
    }

    check(avio_open(&output.format->pb, name.constData(), AVIO_FLAG_WRITE), "open file");
    AVDictionary* options = nullptr;
    if (spec.fragmented)
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    else if (spec.indexAtFront)
        av_dict_set(&options, "movflags", "faststart", 0);
    const int headerResult = avformat_write_header(output.format, &options);
    av_dict_free(&options);
    check(headerResult, "write header");

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* stored = av_frame_alloc();
    const std::unique_ptr<AVPacket, void (*)(AVPacket*)> packetOwner(packet, [](AVPacket* p) { av_packet_free(&p); });
    const std::unique_ptr<AVFrame, void (*)(AVFrame*)> frameOwner(frame, [](AVFrame* f) { av_frame_free(&f); });
    const std::unique_ptr<AVFrame, void (*)(AVFrame*)> storedOwner(stored, [](AVFrame* f) { av_frame_free(&f); });
    // Frames are drawn in 8-bit 4:2:0 and converted to any other stored format.
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> toStored(nullptr, sws_freeContext);
    if (spec.video && video.context->pix_fmt != AV_PIX_FMT_YUV420P) {
        toStored.reset(sws_getContext(spec.width, spec.height, AV_PIX_FMT_YUV420P, spec.width, spec.height,
                                      video.context->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr));
        if (!toStored)
            throw Fail{QStringLiteral("no conversion to %1").arg(spec.pixelFormat)};
    }

    const int frameCount = !spec.video               ? 0
                           : !spec.frameTimes.empty() ? int(spec.frameTimes.size())
                                                      : std::max(1, int(std::lround(spec.duration * spec.fps)));
    const auto frameTime = [&](int index) {
        return spec.frameTimes.empty() ? double(index) / spec.fps : spec.frameTimes[size_t(index)];
    };
    std::vector<int64_t> audioPosition;
    std::vector<int64_t> audioTotal;
    for (const auto& tone : spec.audioTracks) {
        audioPosition.push_back(std::llround(tone.startTime * tone.sampleRate));
        audioTotal.push_back(std::llround(spec.duration * tone.sampleRate));
    }

    int videoIndex = 0;
    for (;;) {
        // Write whichever stream is furthest behind, so the file interleaves like a real one.
        double videoTime = videoIndex < frameCount ? frameTime(videoIndex) : INFINITY;
        int nextAudio = -1;
        double audioTime = INFINITY;
        for (size_t i = 0; i < audio.size(); ++i) {
            if (audioPosition[i] >= audioTotal[i])
                continue;
            const double t = double(audioPosition[i]) / spec.audioTracks[i].sampleRate;
            if (t < audioTime) {
                audioTime = t;
                nextAudio = int(i);
            }
        }
        if (std::isinf(videoTime) && nextAudio < 0)
            break;
        if (videoTime <= audioTime) {
            av_frame_unref(frame);
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = spec.width;
            frame->height = spec.height;
            check(av_frame_get_buffer(frame, 0), "frame buffer");
            drawFrame(frame, spec, videoIndex, frameCount);
            AVFrame* sent = frame;
            if (toStored) {
                av_frame_unref(stored);
                stored->format = video.context->pix_fmt;
                stored->width = spec.width;
                stored->height = spec.height;
                check(av_frame_get_buffer(stored, 0), "frame buffer");
                sws_scale(toStored.get(), frame->data, frame->linesize, 0, spec.height, stored->data, stored->linesize);
                sent = stored;
            }
            sent->pts = spec.frameTimes.empty() ? videoIndex : std::llround(frameTime(videoIndex) * 600);
            check(avcodec_send_frame(video.context, sent), "send video");
            drain(video, output.format, packet, spec.framesWithoutDuration);
            ++videoIndex;
        } else {
            Coder& coder = *audio[size_t(nextAudio)];
            const FixtureTone& tone = spec.audioTracks[size_t(nextAudio)];
            const int count = int(std::min<int64_t>(kAudioFrameSize, audioTotal[size_t(nextAudio)] - audioPosition[size_t(nextAudio)]));
            av_frame_unref(frame);
            frame->format = coder.context->sample_fmt;
            frame->sample_rate = tone.sampleRate;
            frame->nb_samples = count;
            check(av_channel_layout_copy(&frame->ch_layout, &coder.context->ch_layout), "layout");
            check(av_frame_get_buffer(frame, 0), "audio buffer");
            for (int n = 0; n < count; ++n) {
                const double phase = 2.0 * std::numbers::pi * tone.frequency * double(audioPosition[size_t(nextAudio)] + n)
                                     / tone.sampleRate;
                const float value = float(tone.amplitude * std::sin(phase));
                for (int c = 0; c < tone.channelCount; ++c) {
                    if (tone.pcmFloat)
                        reinterpret_cast<float*>(frame->data[0])[n * tone.channelCount + c] = value;
                    else
                        reinterpret_cast<float*>(frame->data[c])[n] = value;
                }
            }
            frame->pts = audioPosition[size_t(nextAudio)];
            audioPosition[size_t(nextAudio)] += count;
            check(avcodec_send_frame(coder.context, frame), "send audio");
            drain(coder, output.format, packet);
        }
    }
    if (spec.video) {
        check(avcodec_send_frame(video.context, nullptr), "flush video");
        drain(video, output.format, packet, spec.framesWithoutDuration);
    }
    for (auto& coder : audio) {
        check(avcodec_send_frame(coder->context, nullptr), "flush audio");
        drain(*coder, output.format, packet);
    }
    check(av_write_trailer(output.format), "trailer");
}

struct Cache {
    std::mutex mutex;
    std::unique_ptr<QTemporaryDir> folder;
    std::vector<std::pair<FixtureMovieSpec, QString>> movies;
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

} // namespace

QColor fixturePatchColour()
{
    return QColor(220, 60, 40);
}

QPoint fixturePatchCentre(int width, int height)
{
    return patchRect(width, height).center();
}

QString fixtureMovie(const FixtureMovieSpec& spec)
{
    Cache& store = cache();
    std::lock_guard lock(store.mutex);
    for (const auto& [known, path] : store.movies)
        if (known == spec && QFile::exists(path))
            return path;
    if (!store.folder)
        store.folder = std::make_unique<QTemporaryDir>();
    const QString path = store.folder->filePath(
        QStringLiteral("fixture-%1.%2").arg(store.movies.size()).arg(spec.container == QLatin1String("mov") ? "mov" : "mp4"));
    try {
        writeMovie(spec, path);
    } catch (const Fail& failure) {
#ifndef KELVARA_FIXTURES_WITHOUT_GTEST
        ADD_FAILURE() << "fixture movie: " << failure.message.toStdString();
#else
        std::fprintf(stderr, "fixture movie: %s\n", failure.message.toUtf8().constData());
#endif
        QFile::remove(path);
        return {};
    }
    store.movies.emplace_back(spec, path);
    return path;
}

QImage fixtureLocatorTexture(int width, int height)
{
    // Values on a grid of 8-pixel cells from a fixed linear congruential sequence, smoothed
    // between the cells: soft blobs without repeats.
    constexpr int cell = 8;
    const int gw = width / cell + 2;
    const int gh = height / cell + 2;
    std::vector<double> grid(static_cast<std::size_t>(gw * gh));
    std::uint32_t state = 0x2545F491u;
    for (double& v : grid) {
        state = state * 1664525u + 1013904223u;
        v = double(state >> 8) / double(1u << 24);
    }
    const auto at = [&](int gx, int gy) { return grid[static_cast<std::size_t>(gy * gw + gx)]; };
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        const double fy = double(y) / cell;
        const int gy = int(fy);
        const double ty = (1 - std::cos((fy - gy) * std::numbers::pi)) / 2;
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / cell;
            const int gx = int(fx);
            const double tx = (1 - std::cos((fx - gx) * std::numbers::pi)) / 2;
            const double top = at(gx, gy) + (at(gx + 1, gy) - at(gx, gy)) * tx;
            const double bottom = at(gx, gy + 1) + (at(gx + 1, gy + 1) - at(gx, gy + 1)) * tx;
            row[x] = uchar(std::lround(30 + 195 * (top + (bottom - top) * ty)));
        }
    }
    return image;
}

namespace {

struct Luma {
    int width = 0;
    int height = 0;
    std::vector<double> v;
    double operator()(int x, int y) const { return v[static_cast<std::size_t>(y * width + x)]; }
};

Luma lumaOf(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    Luma l{grey.width(), grey.height(), std::vector<double>(static_cast<std::size_t>(grey.width() * grey.height()))};
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            l.v[static_cast<std::size_t>(y * l.width + x)] = grey.constScanLine(y)[x];
    return l;
}

// The normalised cross-correlation of `w` placed with its top-left at (ox, oy) in `t`, `step`
// pixels between the samples taken.
double correlation(const Luma& t, const Luma& w, int ox, int oy, int step)
{
    double sw = 0, st = 0, sww = 0, stt = 0, swt = 0;
    int n = 0;
    for (int y = 0; y < w.height; y += step)
        for (int x = 0; x < w.width; x += step) {
            const double a = w(x, y);
            const double b = t(ox + x, oy + y);
            sw += a;
            st += b;
            sww += a * a;
            stt += b * b;
            swt += a * b;
            ++n;
        }
    const double cov = swt - sw * st / n;
    const double vw = sww - sw * sw / n;
    const double vt = stt - st * st / n;
    return vw > 0 && vt > 0 ? cov / std::sqrt(vw * vt) : -1;
}

} // namespace

TextureMatch locateInTexture(const QImage& texture, const QImage& window)
{
    const Luma t = lumaOf(texture);
    const Luma w = lumaOf(window);
    if (w.width < 4 || w.height < 4 || w.width > t.width || w.height > t.height)
        return {};
    const int spanX = t.width - w.width;
    const int spanY = t.height - w.height;
    // Every second placement with every second sample first, then the neighbourhood in full.
    int bx = 0, by = 0;
    double best = -2;
    for (int oy = 0; oy <= spanY; oy += 2)
        for (int ox = 0; ox <= spanX; ox += 2)
            if (const double c = correlation(t, w, ox, oy, 2); c > best) {
                best = c;
                bx = ox;
                by = oy;
            }
    const int cx = bx, cy = by;
    best = -2;
    for (int oy = std::max(0, cy - 3); oy <= std::min(spanY, cy + 3); ++oy)
        for (int ox = std::max(0, cx - 3); ox <= std::min(spanX, cx + 3); ++ox)
            if (const double c = correlation(t, w, ox, oy, 1); c > best) {
                best = c;
                bx = ox;
                by = oy;
            }
    // A parabola through the neighbours on each axis places the peak between pixels.
    const auto refine = [&](int along, int span, auto score) {
        if (along <= 0 || along >= span)
            return double(along);
        const double l = score(along - 1), m = score(along), r = score(along + 1);
        const double d = l - 2 * m + r;
        return d < 0 ? along + std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : double(along);
    };
    const double fx = refine(bx, spanX, [&](int x) { return correlation(t, w, x, by, 1); });
    const double fy = refine(by, spanY, [&](int y) { return correlation(t, w, bx, y, 1); });
    return TextureMatch{QPointF(fx + w.width / 2.0, fy + w.height / 2.0), best};
}

QImage fixtureFrame(int width, int height, int frameNumber)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(110, 110, 110));
    const int bandHeight = std::max(8, even(height / 15));
    const int blockWidth = width / kBarcodeBits;
    for (int bit = 0; bit < kBarcodeBits; ++bit) {
        const bool on = (frameNumber >> (kBarcodeBits - 1 - bit)) & 1;
        const QColor colour = on ? Qt::white : Qt::black;
        for (int y = 0; y < bandHeight; ++y)
            for (int x = bit * blockWidth; x < (bit + 1) * blockWidth; ++x)
                image.setPixelColor(x, y, colour);
    }
    const int side = even(std::max(4, height / 4));
    const int left = even((frameNumber * 4) % std::max(1, width - side));
    for (int y = height / 2 - side / 2; y < height / 2 + side / 2; ++y)
        for (int x = left; x < left + side; ++x)
            image.setPixelColor(x, y, Qt::white);
    const QRect patch = patchRect(width, height);
    for (int y = patch.top(); y <= patch.bottom(); ++y)
        for (int x = patch.left(); x <= patch.right(); ++x)
            image.setPixelColor(x, y, fixturePatchColour());
    return image;
}

std::vector<float> fixtureTone(double frequency, int sampleRate, int channelCount, std::int64_t first, std::int64_t frames,
                               double amplitude)
{
    std::vector<float> samples(size_t(frames) * size_t(channelCount));
    for (std::int64_t n = 0; n < frames; ++n) {
        const float value = float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(first + n) / sampleRate));
        for (int c = 0; c < channelCount; ++c)
            samples[size_t(n) * size_t(channelCount) + size_t(c)] = value;
    }
    return samples;
}

std::optional<int> fixtureFrameNumber(const QImage& frame)
{
    if (frame.isNull())
        return std::nullopt;
    const int w = frame.width(), h = frame.height();
    const int bandHeight = std::max(8, even(h / 15));
    const int blockWidth = w / kBarcodeBits;
    int value = 0;
    for (int bit = 0; bit < kBarcodeBits; ++bit) {
        const QColor c = frame.pixelColor(bit * blockWidth + blockWidth / 2, bandHeight / 2);
        value = (value << 1) | (c.green() > 128 ? 1 : 0);
    }
    return value;
}

double meanBrightness(const QImage& image)
{
    if (image.isNull())
        return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            sum += 0.2126 * qRed(line[x]) + 0.7152 * qGreen(line[x]) + 0.0722 * qBlue(line[x]);
    }
    return sum / (255.0 * rgb.width() * rgb.height());
}

double toneFrequency(const std::vector<float>& mono, int sampleRate)
{
    // Count rising zero crossings between the first and the last one, interpolated.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < mono.size(); ++i) {
        if (mono[i - 1] < 0 && mono[i] >= 0) {
            const double at = double(i - 1) + mono[i - 1] / double(mono[i - 1] - mono[i]);
            if (first < 0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    }
    if (crossings == 0)
        return 0;
    return crossings * double(sampleRate) / (last - first);
}

bool hasFfprobe()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty();
}

QJsonObject ffprobe(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                              QStringLiteral("json"), QStringLiteral("-show_streams"),
                                              QStringLiteral("-show_format"), path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

} // namespace kelvara::test

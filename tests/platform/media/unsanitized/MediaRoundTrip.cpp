// Built without the sanitizers, so that the media libraries are opened the way the shipped program
// opens them: decodes a movie's video and sound, converts and resamples them, encodes the frames
// as H.264 and HEVC movies and writes the sound with libsndfile. Prints what it did; exits with 1
// and the reason on the first failure. Then says whether the libraries were opened to look their
// symbols up among themselves first, lists the shared objects mapped ("mapped before: <file>"),
// uses the libraries FFmpeg links for rare files (a JPEG XL picture encoded and decoded, an SVG
// picture drawn, a sound fingerprinted) and lists them again ("mapped after: <file>").
//
//   kelvara_media_round_trip <movie> <output folder>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sndfile.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifdef KELVARA_LAZY_MEDIA_LIBRARIES
// How the lazy binding opens the libraries.
extern "C" int kelvara_lazy_lazy_media_libraries_opening();
#endif

namespace {

[[noreturn]] void fail(const std::string& what, int code = 0)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    if (code < 0)
        av_strerror(code, reason, sizeof reason);
    std::fprintf(stderr, "%s%s%s\n", what.c_str(), code < 0 ? ": " : "", reason);
    std::exit(1);
}

void check(int code, const char* what)
{
    if (code < 0)
        fail(what, code);
}

AVCodecContext* openDecoder(const AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        fail("no decoder");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    check(avcodec_parameters_to_context(context, stream->codecpar), "decoder parameters");
    context->thread_count = 0;
    check(avcodec_open2(context, codec, nullptr), "decoder");
    return context;
}

// Encodes the RGBA frames into a movie of its own with `encoderName`; returns the packets written.
int encodeMovie(const char* encoderName, const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int width,
                int height)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec)
        fail(std::string("no encoder ") + encoderName);
    AVFormatContext* output = nullptr;
    check(avformat_alloc_output_context2(&output, nullptr, "mp4", path.c_str()), "output");
    AVStream* stream = avformat_new_stream(output, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, 30};
    encoder->framerate = AVRational{30, 1};
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
    if (std::string(encoderName) == "libx265")
        av_opt_set(encoder->priv_data, "x265-params", "log-level=error", 0);
    check(avcodec_open2(encoder, codec, nullptr), "encoder");
    check(avcodec_parameters_from_context(stream->codecpar, encoder), "stream parameters");
    stream->time_base = encoder->time_base;
    check(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "output file");
    check(avformat_write_header(output, nullptr), "header");

    SwsContext* toYuv = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                       nullptr, nullptr, nullptr);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    check(av_frame_get_buffer(frame, 0), "frame");
    AVPacket* packet = av_packet_alloc();
    int written = 0;
    auto drain = [&] {
        for (;;) {
            const int rc = avcodec_receive_packet(encoder, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            check(rc, "encoding");
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(output, packet), "writing");
            ++written;
        }
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        check(av_frame_make_writable(frame), "frame");
        const uint8_t* source[1] = {frames[i].data()};
        const int stride[1] = {width * 4};
        sws_scale(toYuv, source, stride, 0, height, frame->data, frame->linesize);
        frame->pts = int64_t(i);
        check(avcodec_send_frame(encoder, frame), "encoding");
        drain();
    }
    check(avcodec_send_frame(encoder, nullptr), "flushing");
    drain();
    check(av_write_trailer(output), "trailer");
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(toYuv);
    avcodec_free_context(&encoder);
    avio_closep(&output->pb);
    avformat_free_context(output);
    return written;
}

void listMapped(const char* when)
{
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            files.insert(line.substr(slash));
    }
    for (const std::string& file : files)
        std::printf("mapped %s: %s\n", when, file.c_str());
}

AVCodecContext* openCodec(const AVCodec* codec, const char* name, int width, int height, AVPixelFormat format)
{
    if (!codec)
        fail(std::string("no codec ") + name);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = format;
    context->time_base = AVRational{1, 25};
    if (av_codec_is_encoder(codec))
        av_opt_set_double(context->priv_data, "distance", 0.0, 0); // lossless
    check(avcodec_open2(context, codec, nullptr), name);
    return context;
}

// The first frame `decoder` makes of `packet`, as RGBA rows without padding.
std::vector<uint8_t> decodeToRgba(AVCodecContext* decoder, AVPacket* packet, int& width, int& height)
{
    check(avcodec_send_packet(decoder, packet), "decoding a picture");
    check(avcodec_send_packet(decoder, nullptr), "flushing a picture");
    AVFrame* frame = av_frame_alloc();
    check(avcodec_receive_frame(decoder, frame), "decoding a picture");
    width = frame->width;
    height = frame->height;
    SwsContext* toRgba = sws_getContext(width, height, AVPixelFormat(frame->format), width, height, AV_PIX_FMT_RGBA,
                                        SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<uint8_t> rgba(std::size_t(width) * height * 4);
    uint8_t* target[1] = {rgba.data()};
    const int stride[1] = {width * 4};
    sws_scale(toRgba, frame->data, frame->linesize, 0, height, target, stride);
    sws_freeContext(toRgba);
    av_frame_free(&frame);
    return rgba;
}

// A JPEG XL picture encoded without loss and decoded again: prints the largest difference.
void jpegXlRoundTrip()
{
    constexpr int kWidth = 64, kHeight = 48;
    AVCodecContext* encoder =
        openCodec(avcodec_find_encoder_by_name("libjxl"), "JPEG XL encoder", kWidth, kHeight, AV_PIX_FMT_RGB24);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = kWidth;
    frame->height = kHeight;
    check(av_frame_get_buffer(frame, 0), "frame");
    std::vector<uint8_t> original;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t pixel[3] = {uint8_t(x * 4), uint8_t(y * 5), uint8_t((x * y) % 251)};
            std::memcpy(frame->data[0] + y * frame->linesize[0] + x * 3, pixel, 3);
            original.insert(original.end(), pixel, pixel + 3);
            original.push_back(255);
        }
    }
    frame->pts = 0;
    check(avcodec_send_frame(encoder, frame), "encoding a JPEG XL picture");
    check(avcodec_send_frame(encoder, nullptr), "flushing the JPEG XL encoder");
    AVPacket* packet = av_packet_alloc();
    check(avcodec_receive_packet(encoder, packet), "encoding a JPEG XL picture");
    AVCodecContext* decoder = openCodec(avcodec_find_decoder_by_name("libjxl"), "JPEG XL decoder", 0, 0, AV_PIX_FMT_NONE);
    int width = 0, height = 0;
    const std::vector<uint8_t> decoded = decodeToRgba(decoder, packet, width, height);
    int largest = decoded.size() == original.size() ? 0 : 256;
    for (std::size_t i = 0; largest < 256 && i < decoded.size(); ++i)
        largest = std::max(largest, std::abs(int(decoded[i]) - int(original[i])));
    std::printf("jpeg xl: %d bytes, %dx%d, largest difference %d\n", packet->size, width, height, largest);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avcodec_free_context(&decoder);
}

// An SVG picture of a red rectangle on a transparent ground: prints a pixel inside and one outside.
void drawSvg()
{
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">"
                            "<rect x=\"10\" y=\"5\" width=\"20\" height=\"20\" fill=\"#ff0000\"/></svg>";
    AVCodecContext* decoder = openCodec(avcodec_find_decoder_by_name("librsvg"), "SVG decoder", 0, 0, AV_PIX_FMT_NONE);
    AVPacket* packet = av_packet_alloc();
    check(av_new_packet(packet, int(svg.size())), "packet");
    std::memcpy(packet->data, svg.data(), svg.size());
    int width = 0, height = 0;
    const std::vector<uint8_t> rgba = decodeToRgba(decoder, packet, width, height);
    const auto at = [&](int x, int y) {
        const uint8_t* p = rgba.data() + (std::size_t(y) * width + x) * 4;
        return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " + std::to_string(p[3]);
    };
    std::printf("svg: %dx%d, inside %s, outside %s\n", width, height, at(20, 15).c_str(), at(2, 2).c_str());
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
}

// The fingerprint of six seconds of changing tones, written by FFmpeg's fingerprint muxer.
void fingerprint(const std::string& path)
{
    AVFormatContext* output = nullptr;
    check(avformat_alloc_output_context2(&output, nullptr, "chromaprint", path.c_str()), "fingerprint output");
    AVStream* stream = avformat_new_stream(output, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    stream->codecpar->sample_rate = 44100;
    stream->codecpar->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    stream->time_base = AVRational{1, 44100};
    check(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "fingerprint file");
    check(avformat_write_header(output, nullptr), "fingerprint header");
    AVPacket* packet = av_packet_alloc();
    constexpr int kChunk = 4410;
    double phase = 0;
    for (int chunk = 0; chunk < 60; ++chunk) {
        check(av_new_packet(packet, kChunk * 2), "packet");
        auto* samples = reinterpret_cast<int16_t*>(packet->data);
        const double frequency = 220.0 * std::pow(2.0, (chunk * 7 % 24) / 12.0);
        for (int i = 0; i < kChunk; ++i) {
            phase += 2 * M_PI * frequency / 44100;
            samples[i] = int16_t(12000 * std::sin(phase));
        }
        packet->pts = int64_t(chunk) * kChunk;
        packet->stream_index = 0;
        check(av_write_frame(output, packet), "fingerprinting");
        av_packet_unref(packet);
    }
    check(av_write_trailer(output), "fingerprint");
    av_packet_free(&packet);
    avio_closep(&output->pb);
    avformat_free_context(output);
    std::ifstream written(path, std::ios::binary | std::ios::ate);
    std::printf("fingerprint: %lld bytes\n", static_cast<long long>(written.tellg()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        fail("usage: kelvara_media_round_trip <movie> <output folder>");
    const std::string folder = argv[2];
    AVFormatContext* input = nullptr;
    check(avformat_open_input(&input, argv[1], nullptr, nullptr), "opening");
    check(avformat_find_stream_info(input, nullptr), "stream info");
    const int videoIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    check(videoIndex, "video track");
    check(audioIndex, "audio track");
    AVCodecContext* video = openDecoder(input->streams[videoIndex]);
    AVCodecContext* audio = openDecoder(input->streams[audioIndex]);

    SwrContext* resampler = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    check(swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLT, 44100, &audio->ch_layout, audio->sample_fmt,
                              audio->sample_rate, 0, nullptr),
          "resampler");
    check(swr_init(resampler), "resampler");

    std::vector<std::vector<uint8_t>> frames;
    std::vector<float> sound;
    SwsContext* toRgba = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&](AVCodecContext* decoder) {
        for (;;) {
            const int rc = avcodec_receive_frame(decoder, frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            check(rc, "decoding");
            if (decoder == video) {
                toRgba = sws_getCachedContext(toRgba, frame->width, frame->height, AVPixelFormat(frame->format),
                                              frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                              nullptr, nullptr);
                std::vector<uint8_t> rgba(std::size_t(frame->width) * frame->height * 4);
                uint8_t* target[1] = {rgba.data()};
                const int stride[1] = {frame->width * 4};
                sws_scale(toRgba, frame->data, frame->linesize, 0, frame->height, target, stride);
                frames.push_back(std::move(rgba));
            } else {
                const int room = swr_get_out_samples(resampler, frame->nb_samples);
                std::vector<float> out(std::size_t(std::max(room, 0)) * 2);
                auto* target = reinterpret_cast<uint8_t*>(out.data());
                const int made = swr_convert(resampler, &target, room, const_cast<const uint8_t**>(frame->extended_data),
                                             frame->nb_samples);
                check(made, "resampling");
                sound.insert(sound.end(), out.begin(), out.begin() + std::ptrdiff_t(made) * 2);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        AVCodecContext* decoder = packet->stream_index == videoIndex ? video : packet->stream_index == audioIndex ? audio : nullptr;
        if (decoder) {
            check(avcodec_send_packet(decoder, packet), "decoding");
            receive(decoder);
        }
        av_packet_unref(packet);
    }
    for (AVCodecContext* decoder : {video, audio}) {
        check(avcodec_send_packet(decoder, nullptr), "flushing");
        receive(decoder);
    }
    if (frames.empty() || sound.empty())
        fail("nothing decoded");

    const int h264 = encodeMovie("libx264", folder + "/round-trip-h264.mp4", frames, video->width, video->height);
    const int hevc = encodeMovie("libx265", folder + "/round-trip-hevc.mp4", frames, video->width, video->height);

    SF_INFO format{};
    format.samplerate = 44100;
    format.channels = 2;
    format.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const std::string soundPath = folder + "/round-trip.wav";
    SNDFILE* file = sf_open(soundPath.c_str(), SFM_WRITE, &format);
    if (!file)
        fail(std::string("sound file: ") + sf_strerror(nullptr));
    const sf_count_t soundFrames = sf_count_t(sound.size() / 2);
    if (sf_writef_float(file, sound.data(), soundFrames) != soundFrames)
        fail("writing the sound");
    sf_close(file);

    std::printf("frames %zu sound %lld h264 %d hevc %d\n", frames.size(), static_cast<long long>(soundFrames), h264, hevc);
#ifdef KELVARA_LAZY_MEDIA_LIBRARIES
    std::printf("own scope first: %s\n", (kelvara_lazy_lazy_media_libraries_opening() & RTLD_DEEPBIND) ? "yes" : "no");
#endif
    listMapped("before");
    jpegXlRoundTrip();
    drawSvg();
    fingerprint(folder + "/fingerprint.txt");
    listMapped("after");
    sws_freeContext(toRgba);
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_close_input(&input);
    return 0;
}

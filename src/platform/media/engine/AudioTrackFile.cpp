#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"
#include "platform/system/PartialFile.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace kelvara {

namespace {

using namespace media;

constexpr std::int64_t encodedBitRate = 128000;
constexpr int maximumChannels = 8;

struct OutputDeleter {
    void operator()(AVFormatContext* context) const
    {
        if (!context)
            return;
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputDeleter>;

Error cancelledError()
{
    return Error(ErrorKind::cancelled, QStringLiteral("The audio export was cancelled."));
}

bool isCancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

Result<Output> openOutput(const QString& path)
{
    AVFormatContext* raw = nullptr;
    const QByteArray url = "file:" + QFile::encodeName(path);
    int rc = avformat_alloc_output_context2(&raw, nullptr, "ipod", url.constData());
    if (rc < 0 || !raw)
        return Error(ErrorKind::failed, QStringLiteral("The audio file could not be created: %1").arg(errorText(rc)));
    return Output(raw);
}

Status openFile(AVFormatContext* output, const QString& path)
{
    const QByteArray url = "file:" + QFile::encodeName(path);
    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    const int rc = avio_open2(&output->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (rc < 0)
        return Error(ErrorKind::ioFailed, QStringLiteral("The audio file could not be created: %1").arg(errorText(rc)));
    return ok();
}

Status writeFailed(int rc)
{
    return Error(ErrorKind::ioFailed, QStringLiteral("The audio file could not be written: %1").arg(errorText(rc)));
}

Status finishOutput(AVFormatContext* output)
{
    if (const int rc = av_write_trailer(output); rc < 0)
        return writeFailed(rc);
    avio_flush(output->pb);
    if (output->pb->error < 0)
        return writeFailed(output->pb->error);
    if (const int rc = avio_closep(&output->pb); rc < 0)
        return writeFailed(rc);
    return ok();
}

// The stored AAC packets, moved so that the track starts at 0.
Status copyTrack(AVFormatContext* input, AVStream* source, AVFormatContext* output, const std::atomic<bool>* cancel)
{
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (!stream)
        return Error(ErrorKind::outOfMemory, QStringLiteral("The audio file could not be created."));
    if (const int rc = avcodec_parameters_copy(stream->codecpar, source->codecpar); rc < 0)
        return Error(ErrorKind::failed, QStringLiteral("The audio file could not be created: %1").arg(errorText(rc)));
    stream->codecpar->codec_tag = 0;
    stream->time_base = source->time_base;
    if (const int rc = avformat_write_header(output, nullptr); rc < 0)
        return writeFailed(rc);

    const auto cutOffAt = dataCutOffAt(input, source);
    const std::int64_t shift = source->start_time != AV_NOPTS_VALUE ? source->start_time : 0;
    auto packet = makePacket();
    for (;;) {
        if (isCancelled(cancel))
            return cancelledError();
        const int rc = av_read_frame(input, packet.get());
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return Error(ErrorKind::unreadable, QStringLiteral("The recording could not be read: %1").arg(errorText(rc)));
        if (packet->stream_index != source->index || isBeyondCut(packet.get(), source, cutOffAt)) {
            av_packet_unref(packet.get());
            continue;
        }
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= shift;
        packet->stream_index = stream->index;
        packet->pos = -1;
        av_packet_rescale_ts(packet.get(), source->time_base, stream->time_base);
        const int written = av_interleaved_write_frame(output, packet.get());
        if (written < 0)
            return writeFailed(written);
    }
    return finishOutput(output);
}

// Any other encoding: decoded to float and encoded as AAC.
Status encodeTrack(const QString& moviePath, int audioTrack, const AVStream* source, AVFormatContext* output,
                   const std::atomic<bool>* cancel)
{
    const int sampleRate = source->codecpar->sample_rate > 0 ? source->codecpar->sample_rate : 48000;
    const int channels = std::clamp(source->codecpar->ch_layout.nb_channels, 1, maximumChannels);

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return Error(ErrorKind::unsupported, QStringLiteral("No AAC encoder is available."));
    CodecContext encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        return Error(ErrorKind::outOfMemory, QStringLiteral("The audio encoder could not be created."));
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = sampleRate;
    encoder->bit_rate = encodedBitRate;
    encoder->time_base = AVRational{1, sampleRate};
    av_channel_layout_default(&encoder->ch_layout, channels);
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int rc = avcodec_open2(encoder.get(), codec, nullptr); rc < 0)
        return Error(ErrorKind::unsupported, QStringLiteral("The audio encoder could not be opened: %1").arg(errorText(rc)));

    AVStream* stream = avformat_new_stream(output, nullptr);
    if (!stream)
        return Error(ErrorKind::outOfMemory, QStringLiteral("The audio file could not be created."));
    stream->time_base = encoder->time_base;
    if (const int rc = avcodec_parameters_from_context(stream->codecpar, encoder.get()); rc < 0)
        return Error(ErrorKind::failed, QStringLiteral("The audio file could not be created: %1").arg(errorText(rc)));
    if (const int rc = avformat_write_header(output, nullptr); rc < 0)
        return writeFailed(rc);

    AudioReaderOptions options;
    options.audioTracks = {audioTrack};
    options.sampleRate = sampleRate;
    options.channelCount = channels;
    auto reader = media::openAudioReader(moviePath, options);
    if (!reader)
        return reader.error();

    auto frame = makeFrame();
    auto packet = makePacket();
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    std::vector<float> pending;
    std::int64_t pts = 0;

    auto drain = [&]() -> Status {
        for (;;) {
            const int rc = avcodec_receive_packet(encoder.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return ok();
            if (rc < 0)
                return Error(ErrorKind::failed, QStringLiteral("The audio could not be encoded: %1").arg(errorText(rc)));
            packet->stream_index = stream->index;
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            if (const int written = av_interleaved_write_frame(output, packet.get()); written < 0)
                return writeFailed(written);
        }
    };
    auto sendFrame = [&](int frames) -> Status {
        frame->nb_samples = frames;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = sampleRate;
        if (const int rc = av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout); rc < 0)
            return Error(ErrorKind::outOfMemory, QStringLiteral("The audio could not be encoded."));
        if (const int rc = av_frame_get_buffer(frame.get(), 0); rc < 0)
            return Error(ErrorKind::outOfMemory, QStringLiteral("The audio could not be encoded."));
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame->data[c]);
            for (int i = 0; i < frames; ++i)
                plane[i] = pending[std::size_t(i) * std::size_t(channels) + std::size_t(c)];
        }
        frame->pts = pts;
        pts += frames;
        const int rc = avcodec_send_frame(encoder.get(), frame.get());
        av_frame_unref(frame.get());
        if (rc < 0)
            return Error(ErrorKind::failed, QStringLiteral("The audio could not be encoded: %1").arg(errorText(rc)));
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(frames) * channels);
        return drain();
    };

    AudioBuffer buffer;
    while ((*reader)->nextBuffer(buffer)) {
        if (isCancelled(cancel))
            return cancelledError();
        pending.insert(pending.end(), buffer.samples.begin(), buffer.samples.end());
        while (pending.size() >= std::size_t(frameSize) * std::size_t(channels))
            if (auto sent = sendFrame(frameSize); !sent)
                return sent;
    }
    if ((*reader)->status() == ReaderStatus::failed)
        return (*reader)->error();
    if (!pending.empty())
        if (auto sent = sendFrame(int(pending.size() / std::size_t(channels))); !sent)
            return sent;
    if (const int rc = avcodec_send_frame(encoder.get(), nullptr); rc < 0 && rc != AVERROR_EOF)
        return Error(ErrorKind::failed, QStringLiteral("The audio could not be encoded: %1").arg(errorText(rc)));
    if (auto drained = drain(); !drained)
        return drained;
    if (pts == 0)
        return Error(ErrorKind::unreadable, QStringLiteral("The audio track holds no sound."));
    return finishOutput(output);
}

} // namespace

Status media::extractAudioTrack(const QString& moviePath, int audioTrack, const QString& destination, const std::atomic<bool>* cancel)
{
    initialiseMedia();
    auto input = openMediaFile(moviePath);
    if (!input)
        return input.error();
    const int index = streamOfKind(input->get(), AVMEDIA_TYPE_AUDIO, audioTrack);
    if (index < 0)
        return Error(ErrorKind::notFound, QStringLiteral("The recording has no audio track %1.").arg(audioTrack));
    AVStream* source = (*input)->streams[index];
    double length = source->duration != AV_NOPTS_VALUE ? toSeconds(source->duration, source->time_base) : 0.0;
    if (!(length > 0) && (*input)->duration != AV_NOPTS_VALUE)
        length = double((*input)->duration) / AV_TIME_BASE;
    if (!(length > 0))
        return Error(ErrorKind::unreadable, QStringLiteral("The audio track of the recording is empty."));

    const QFileInfo target(destination);
    if (target.isDir())
        return Error(ErrorKind::alreadyExists, QStringLiteral("“%1” is a folder.").arg(target.fileName()));
    auto partial = PartialFile::create(destination);
    if (!partial)
        return partial.error();
    auto output = openOutput(partial->path());
    if (!output)
        return output.error();

    // Only the chosen track is read from the input.
    for (unsigned i = 0; i < (*input)->nb_streams; ++i)
        (*input)->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    const bool copy = source->codecpar->codec_id == AV_CODEC_ID_AAC;
    if (auto opened = openFile(output->get(), partial->path()); !opened)
        return opened;
    Status written = copy ? copyTrack(input->get(), source, output->get(), cancel)
                          : encodeTrack(moviePath, audioTrack, source, output->get(), cancel);
    output->reset();
    if (!written)
        return written;
    return partial->commit();
}

} // namespace kelvara

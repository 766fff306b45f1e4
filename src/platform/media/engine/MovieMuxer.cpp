#include "platform/media/engine/MovieMuxer.h"

#include <QFile>

#include <climits>

namespace kelvara::media {

void WriterFailure::fail(const Error& error)
{
    std::lock_guard lock(m_mutex);
    if (!m_error)
        m_error = error;
}

bool WriterFailure::hasFailed() const
{
    std::lock_guard lock(m_mutex);
    return m_error.has_value();
}

std::optional<Error> WriterFailure::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void MovieMuxer::OutputDeleter::operator()(AVFormatContext* context) const
{
    if (context->pb)
        avio_closep(&context->pb);
    avformat_free_context(context);
}

Result<std::unique_ptr<MovieMuxer>> MovieMuxer::create(MovieContainer container, const QString& path)
{
    std::unique_ptr<MovieMuxer> muxer(new MovieMuxer);
    muxer->m_url = "file:" + QFile::encodeName(path);
    AVFormatContext* raw = nullptr;
    const int rc = avformat_alloc_output_context2(&raw, nullptr, container == MovieContainer::mov ? "mov" : "mp4",
                                                  muxer->m_url.constData());
    if (rc < 0 || !raw)
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be created: %1").arg(errorText(rc)));
    muxer->m_output.reset(raw);
    return muxer;
}

MovieMuxer::~MovieMuxer() = default;

Result<AVStream*> MovieMuxer::addEncodedStream(AVCodecContext* encoder, const AVCodec* codec, const char* kind)
{
    int rc = avcodec_open2(encoder, codec, nullptr);
    if (rc < 0)
        return Error(QStringLiteral("The %1 encoder could not be started: %2").arg(QLatin1String(kind), errorText(rc)));
    AVStream* stream = avformat_new_stream(m_output.get(), nullptr);
    if (!stream)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    rc = avcodec_parameters_from_context(stream->codecpar, encoder);
    if (rc < 0)
        return Error(QStringLiteral("The %1 track could not be made: %2").arg(QLatin1String(kind), errorText(rc)));
    stream->time_base = encoder->time_base;
    return stream;
}

bool MovieMuxer::wantsGlobalHeaders() const
{
    return m_output->oformat->flags & AVFMT_GLOBALHEADER;
}

Status MovieMuxer::open(bool fragmented, double fragmentSeconds)
{
    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    int rc = avio_open2(&m_output->pb, m_url.constData(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (rc < 0)
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be created: %1").arg(errorText(rc)));
    AVDictionary* options = nullptr;
    // Fragmented: an empty header goes to the file at once, so a movie cut off at any point
    // opens. Written before any sample it carries no edit list, so each track's first sample is
    // taken to zero: the writer starts late audio with silence from zero, and recordings start
    // their picture at zero.
    if (fragmented) {
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        if (fragmentSeconds > 0) {
            av_dict_set_int(&options, "frag_duration", std::int64_t(fragmentSeconds * 1e6), 0);
            // A track that is late or silent must not hold the others' packets back for long, and
            // each fragment goes to the file at once instead of waiting in the output buffer.
            m_output->max_interleave_delta = std::int64_t(2 * fragmentSeconds * 1e6);
            m_output->flush_packets = 1;
        }
    }
    rc = avformat_write_header(m_output.get(), &options);
    av_dict_free(&options);
    if (rc < 0)
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be started: %1").arg(errorText(rc)));
    if (fragmented) {
        avio_flush(m_output->pb);
        if (m_output->pb->error < 0)
            return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be started: %1").arg(errorText(m_output->pb->error)));
    }
    return ok();
}

Status MovieMuxer::write(AVPacket* packet, AVRational timeBase, const AVStream* stream)
{
    av_packet_rescale_ts(packet, timeBase, stream->time_base);
    packet->stream_index = stream->index;
    std::lock_guard lock(m_mutex);
    const int rc = av_interleaved_write_frame(m_output.get(), packet);
    if (rc < 0)
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be written: %1").arg(errorText(rc)));
    return ok();
}

Status MovieMuxer::writeReady(AVCodecContext* encoder, AVPacket* packet, const AVStream* stream)
{
    for (;;) {
        const int rc = avcodec_receive_packet(encoder, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return ok();
        if (rc < 0)
            return Error(QStringLiteral("Encoding failed: %1").arg(errorText(rc)));
        if (auto written = write(packet, encoder->time_base, stream); !written)
            return written;
    }
}

Status MovieMuxer::finish()
{
    std::lock_guard lock(m_mutex);
    int rc = av_write_trailer(m_output.get());
    if (rc < 0)
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be completed: %1").arg(errorText(rc)));
    avio_flush(m_output->pb);
    if (m_output->pb->error < 0)
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be written: %1").arg(errorText(m_output->pb->error)));
    rc = avio_closep(&m_output->pb);
    if (rc < 0)
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be written: %1").arg(errorText(rc)));
    return ok();
}

void MovieMuxer::close()
{
    std::lock_guard lock(m_mutex);
    if (m_output && m_output->pb)
        avio_closep(&m_output->pb);
}

} // namespace kelvara::media

#include "platform/media/engine/MovieMuxer.h"

#include <QFile>

#include <algorithm>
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
    std::lock_guard lock(m_mutex);
    m_tracks.resize(std::max(m_tracks.size(), size_t(stream->index) + 1));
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
    if (size_t(stream->index) >= m_tracks.size())
        return Error(QStringLiteral("The movie has no track %1.").arg(stream->index));
    TrackTiming& track = m_tracks[size_t(stream->index)];
    if (packet->dts == AV_NOPTS_VALUE)
        packet->dts = packet->pts;
    if (packet->pts == AV_NOPTS_VALUE)
        packet->pts = packet->dts;
    const auto drop = [&] {
        ++m_counts.dropped;
        av_packet_unref(packet);
        return ok();
    };
    if (packet->dts == AV_NOPTS_VALUE)
        return drop();
    bool mended = false;
    if (track.lastDts != AV_NOPTS_VALUE && packet->dts <= track.lastDts) {
        // A picture is needed by the ones after it; sound already covers this time.
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            return drop();
        packet->dts = track.lastDts + 1;
        mended = true;
    }
    if (packet->pts < packet->dts) {
        packet->pts = packet->dts;
        mended = true;
    }
    if (mended)
        ++m_counts.mended;
    if (track.holding) {
        if (auto written = writeHeld(track, packet->dts); !written) {
            av_packet_unref(packet);
            return written;
        }
    }
    track.lastDts = packet->dts;
    av_packet_move_ref(track.held.get(), packet);
    track.holding = true;
    return ok();
}

Status MovieMuxer::writeHeld(TrackTiming& track, std::int64_t nextDts)
{
    AVPacket* held = track.held.get();
    if (nextDts != AV_NOPTS_VALUE) {
        held->duration = nextDts - held->dts;
    } else if (held->duration <= 0) {
        // The last packet, of no length of its own: the movie ends where it begins, as a
        // picture's length is not known (the step before it may span a stall).
        held->duration = 1;
    }
    track.holding = false;
    const int rc = av_interleaved_write_frame(m_output.get(), held);
    av_packet_unref(held);
    if (rc < 0)
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be written: %1").arg(errorText(rc)));
    return ok();
}

MovieMuxer::TimingCounts MovieMuxer::timingCounts() const
{
    std::lock_guard lock(m_mutex);
    return m_counts;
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
    for (TrackTiming& track : m_tracks)
        if (track.holding)
            if (auto written = writeHeld(track, AV_NOPTS_VALUE); !written)
                return written;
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

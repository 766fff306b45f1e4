#include "platform/media/engine/MovieMuxer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// The output's buffer, as FFmpeg's own file output has it.
constexpr int kOutputBufferBytes = 32 * 1024;

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

} // namespace

SpaceReserve SpaceReserve::make(const QString& folder, std::int64_t bytes)
{
    SpaceReserve reserve;
    if (bytes <= 0)
        return reserve;
    const QByteArray where = QFile::encodeName(folder);
    int fd = ::open(where.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A volume without files of no name: a named one, unnamed at once.
        QByteArray name = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".reserve-XXXXXX")));
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.constData());
    }
    if (fd < 0)
        return reserve;
    if (::posix_fallocate(fd, 0, off_t(bytes)) != 0) {
        ::close(fd);
        return reserve;
    }
    reserve.m_fd = fd;
    return reserve;
}

SpaceReserve::~SpaceReserve()
{
    release();
}

SpaceReserve::SpaceReserve(SpaceReserve&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

SpaceReserve& SpaceReserve::operator=(SpaceReserve&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool SpaceReserve::release()
{
    if (m_fd < 0)
        return false;
    // Its blocks go back at once, whoever else has the folder open.
    (void)::ftruncate(m_fd, 0);
    ::close(std::exchange(m_fd, -1));
    return true;
}

void MovieMuxer::OutputDeleter::operator()(AVFormatContext* context) const
{
    avformat_free_context(context);
}

Result<std::unique_ptr<MovieMuxer>> MovieMuxer::create(MovieContainer container, const QString& path)
{
    std::unique_ptr<MovieMuxer> muxer(new MovieMuxer);
    muxer->m_url = "file:" + QFile::encodeName(path);
    muxer->m_path = path;
    AVFormatContext* raw = nullptr;
    const int rc = avformat_alloc_output_context2(&raw, nullptr, container == MovieContainer::mov ? "mov" : "mp4",
                                                  muxer->m_url.constData());
    if (rc < 0 || !raw)
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be created: %1").arg(errorText(rc)));
    muxer->m_output.reset(raw);
    return muxer;
}

MovieMuxer::~MovieMuxer()
{
    closeFile(true);
}

int MovieMuxer::writeOut(const std::uint8_t* data, int size)
{
    int done = 0;
    while (done < size) {
        const ssize_t written = ::write(m_fd, data + done, size_t(size - done));
        if (written > 0) {
            done += int(written);
            continue;
        }
        const int error = written < 0 ? errno : ENOSPC;
        if (error == EINTR)
            continue;
        // The disk is full: what was on its way goes on in the room kept for it, and nothing
        // new comes after it.
        if (isDiskFull(error) && m_reserve.release()) {
            m_spaceRanOut = true;
            continue;
        }
        if (isDiskFull(error))
            m_spaceRanOut = true;
        return AVERROR(error);
    }
    return size;
}

std::int64_t MovieMuxer::seekIn(std::int64_t offset, int whence)
{
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(m_fd, &info) == 0 ? std::int64_t(info.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(m_fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : std::int64_t(at);
}

int MovieMuxer::closeFile(bool flush)
{
    int rc = 0;
    if (m_io) {
        if (flush) {
            avio_flush(m_io);
            rc = m_io->error;
        }
        if (m_output && m_output->pb == m_io)
            m_output->pb = nullptr;
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_fd >= 0 && ::close(std::exchange(m_fd, -1)) != 0 && rc == 0)
        rc = AVERROR(errno);
    m_reserve.release();
    return rc;
}

std::optional<Error> MovieMuxer::spaceRanOut() const
{
    if (!m_spaceRanOut)
        return std::nullopt;
    return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be written: %1").arg(errorText(AVERROR(ENOSPC))));
}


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

Status MovieMuxer::open(bool fragmented, double fragmentSeconds, std::int64_t reserveBytes)
{
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (m_fd < 0) {
        const int error = errno;
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be created: %1").arg(errorText(AVERROR(error))));
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputBufferBytes));
    const auto write = [](void* muxer, auto* data, int size) {
        return static_cast<MovieMuxer*>(muxer)->writeOut(data, size);
    };
    const auto seek = [](void* muxer, std::int64_t offset, int whence) {
        return static_cast<MovieMuxer*>(muxer)->seekIn(offset, whence);
    };
    m_io = buffer ? avio_alloc_context(buffer, kOutputBufferBytes, 1, this, nullptr, write, seek) : nullptr;
    if (!m_io) {
        av_free(buffer);
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    }
    m_output->pb = m_io;
    m_output->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Without room for it the take goes on as before: the disk's own checks still warn and stop.
    m_reserve = SpaceReserve::make(QFileInfo(m_path).absolutePath(), reserveBytes);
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
    const int rc = avformat_write_header(m_output.get(), &options);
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
    rc = closeFile(false);
    if (rc < 0)
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie could not be written: %1").arg(errorText(rc)));
    return ok();
}

void MovieMuxer::close()
{
    std::lock_guard lock(m_mutex);
    closeFile(true);
}

} // namespace kelvara::media

#include "platform/media/MovieWriter.h"

#include "platform/media/AudioTimeline.h"
#include "platform/media/MediaSupport.h"
#include "platform/media/MovieAudioEncoder.h"
#include "platform/media/MovieMuxer.h"
#include "platform/media/MovieVideoEncoder.h"
#include "platform/system/PartialFile.h"
#include "platform/system/WriterLock.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

using namespace media;

namespace {

// Audio buffers an offline append may leave waiting for the track's encoder.
constexpr int kOfflineAudioQueue = 16;

Status syncToDisk(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        return Error(ErrorKind::ioFailed, QStringLiteral("The movie “%1” could not be saved to the disk.").arg(QFileInfo(path).fileName()));
    return ok();
}

} // namespace

ConvertedVideoFrame::~ConvertedVideoFrame()
{
    av_frame_free(&m_frame);
}

ConvertedVideoFrame::ConvertedVideoFrame(const ConvertedVideoFrame& other)
{
    *this = other;
}

ConvertedVideoFrame& ConvertedVideoFrame::operator=(const ConvertedVideoFrame& other)
{
    if (this == &other)
        return *this;
    if (!other.m_frame) {
        av_frame_free(&m_frame);
        return *this;
    }
    if (!m_frame)
        m_frame = av_frame_alloc();
    else
        av_frame_unref(m_frame);
    // Without memory for the reference the copy is null, as a picture that could not be made.
    if (m_frame && av_frame_ref(m_frame, other.m_frame) < 0)
        av_frame_free(&m_frame);
    return *this;
}

ConvertedVideoFrame::ConvertedVideoFrame(ConvertedVideoFrame&& other) noexcept : m_frame(std::exchange(other.m_frame, nullptr)) {}

ConvertedVideoFrame& ConvertedVideoFrame::operator=(ConvertedVideoFrame&& other) noexcept
{
    if (this != &other) {
        av_frame_free(&m_frame);
        m_frame = std::exchange(other.m_frame, nullptr);
    }
    return *this;
}

bool ConvertedVideoFrame::isNull() const
{
    return !m_frame || !m_frame->data[0];
}

bool ConvertedVideoFrame::isDetached() const
{
    return !isNull() && av_frame_is_writable(m_frame);
}

struct MovieWriter::Impl {
    MovieWriterSettings settings;
    std::optional<PartialFile> partial;
    // Held while a movie is written in place, so nobody moves or deletes it under the writer.
    WriterLock inPlaceLock;
    WriterFailure failure;
    std::unique_ptr<MovieMuxer> output;

    // The encoders hold on to `output` and `failure`, so they go first.
    std::unique_ptr<MovieVideoEncoder> video;
    struct AudioTrack {
        AudioTrack(AudioTimeline t, std::unique_ptr<MovieAudioEncoder> e) : timeline(t), encoder(std::move(e)) {}
        std::mutex mutex;   // buffers of one track are placed and queued one at a time
        AudioTimeline timeline;
        std::unique_ptr<MovieAudioEncoder> encoder;
    };
    std::vector<std::unique_ptr<AudioTrack>> audio;

    std::atomic<std::int64_t> droppedVideoFrames{0};
    std::atomic<std::int64_t> droppedAudioBuffers{0};
    std::atomic<bool> closed{false};   // finished or cancelled

    Status setUp();
    QString writingPath() const { return partial ? partial->path() : settings.path; }
    Status flushAndClose();
    void stopEncoders();
    void removePartial();
};

Status MovieWriter::Impl::setUp()
{
    initialiseMedia();
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2)
        return Error(QStringLiteral("The movie size %1 x %2 is not a positive even size.").arg(settings.width).arg(settings.height));
    if (settings.container == MovieContainer::mp4 && settings.codec == VideoCodec::hevc)
        return Error(QStringLiteral("HEVC movies are written as QuickTime movies."));
    for (const auto& track : settings.audioTracks) {
        if (track.encoding == AudioEncoding::pcmFloat && settings.container != MovieContainer::mov)
            return Error(QStringLiteral("Float PCM audio needs a QuickTime movie."));
        if (track.sampleRate <= 0 || track.channelCount <= 0 || track.channelCount > 8)
            return Error(QStringLiteral("The audio format %1 Hz, %2 channels is not supported.").arg(track.sampleRate).arg(track.channelCount));
    }
    if (!(settings.audioDriftLimit >= 0 && settings.audioDriftLimit <= settings.audioGapFillLimit)
        || !std::isfinite(settings.audioGapFillLimit))
        return Error(ErrorKind::invalidArgument, QStringLiteral("The audio timeline limits are not valid."));
    const QFileInfo target(settings.path);
    if (!QFileInfo(target.absolutePath()).isDir())
        return Error(QStringLiteral("The folder “%1” does not exist.").arg(target.absolutePath()));
    if (target.isDir())
        return Error(QStringLiteral("“%1” is a folder.").arg(target.fileName()));

    if (!std::isfinite(settings.fragmentSeconds) || settings.fragmentSeconds < 0)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The fragment duration is not valid."));
    if (settings.writeInPlace) {
        // Only a plain file of ours, never through a link.
        struct stat info {};
        if (::lstat(QFile::encodeName(settings.path).constData(), &info) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != ::geteuid())
            return Error(ErrorKind::invalidArgument, QStringLiteral("“%1” is not a movie file of ours to write into.").arg(target.fileName()));
        auto locked = WriterLock::take(settings.path);
        if (!locked)
            return locked.error();
        inPlaceLock = std::move(locked).value();
    } else {
        // Claim a fresh name beside the target; the file is ours from here on.
        auto claimed = PartialFile::create(settings.path);
        if (!claimed)
            return Error(claimed.error().kind, QStringLiteral("The movie could not be created in “%1”: %2")
                                                   .arg(target.absolutePath(), claimed.error().message));
        partial = std::move(claimed).value();
    }

    auto muxer = MovieMuxer::create(settings.container, writingPath());
    if (!muxer)
        return muxer.error();
    output = std::move(*muxer);
    auto videoEncoder = MovieVideoEncoder::create(settings, *output, failure,
                                                  settings.live ? std::max(0, settings.liveVideoQueueCapacity)
                                                                : std::max(0, settings.offlineVideoQueueCapacity));
    if (!videoEncoder)
        return videoEncoder.error();
    video = std::move(*videoEncoder);
    const AudioTimelineLimits limits{settings.audioDriftLimit, settings.audioGapFillLimit};
    for (const auto& track : settings.audioTracks) {
        auto encoder = MovieAudioEncoder::create(track, *output, failure,
                                                 settings.live ? settings.liveAudioQueueCapacity : kOfflineAudioQueue,
                                                 settings.fragmented);
        if (!encoder)
            return encoder.error();
        const bool keepsGaps = settings.fragmented || track.encoding != AudioEncoding::pcmFloat;
        audio.push_back(std::make_unique<AudioTrack>(AudioTimeline(track.sampleRate, limits, keepsGaps, settings.fragmented),
                                                     std::move(*encoder)));
    }
    if (auto opened = output->open(settings.fragmented, settings.fragmentSeconds); !opened)
        return opened;
    video->start();
    for (auto& track : audio)
        track->encoder->start();
    return ok();
}

Status MovieWriter::Impl::flushAndClose()
{
    if (auto flushed = video->finish(); !flushed)
        return flushed;
    for (auto& track : audio)
        if (auto flushed = track->encoder->finish(); !flushed)
            return flushed;
    if (auto completed = output->finish(); !completed)
        return completed;
    if (!partial)
        return syncToDisk(settings.path);
    Status committed = partial->commit();
    partial.reset();
    if (!committed)
        return Error(committed.error().kind, QStringLiteral("The movie could not be saved as “%1”: %2")
                                                 .arg(QFileInfo(settings.path).fileName(), committed.error().message));
    return ok();
}

void MovieWriter::Impl::stopEncoders()
{
    if (video)
        video->abort();
    for (auto& track : audio)
        track->encoder->abort();
}

void MovieWriter::Impl::removePartial()
{
    if (output)
        output->close();
    partial.reset();
}

MovieWriter::MovieWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

MovieWriter::~MovieWriter()
{
    if (!d->closed)
        cancel();
}

Result<std::unique_ptr<MovieWriter>> MovieWriter::create(const MovieWriterSettings& settings)
{
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    if (auto ready = impl->setUp(); !ready) {
        impl->stopEncoders();
        impl->removePartial();
        return ready.error();
    }
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(impl)));
}

const MovieWriterSettings& MovieWriter::settings() const
{
    return d->settings;
}

bool MovieWriter::isReadyForMoreMediaData() const
{
    return !d->settings.live || d->video->hasRoom();
}

double MovieWriter::videoQueueFill() const
{
    return d->settings.live ? d->video->fill() : 0.0;
}

Status MovieWriter::appendVideoFrame(const QImage& frame, double time)
{
    if (frame.size() != QSize(d->settings.width, d->settings.height))
        return Error(QStringLiteral("The frame is %1 x %2, the movie %3 x %4.")
                         .arg(frame.width()).arg(frame.height()).arg(d->settings.width).arg(d->settings.height));
    if (frame.format() != QImage::Format_ARGB32_Premultiplied && frame.format() != QImage::Format_RGB32
        && frame.format() != QImage::Format_ARGB32) {
        const QImage converted = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return appendVideoFrame(converted.constBits(), converted.bytesPerLine(), time);
    }
    return appendVideoFrame(frame.constBits(), frame.bytesPerLine(), time);
}

Status MovieWriter::appendSharedVideoFrame(const QImage& frame, double time)
{
    if (frame.format() != QImage::Format_ARGB32_Premultiplied && frame.format() != QImage::Format_RGB32
        && frame.format() != QImage::Format_ARGB32)
        return appendVideoFrame(frame, time);
    if (frame.size() != QSize(d->settings.width, d->settings.height))
        return appendVideoFrame(frame, time);
    return appendFrame(frame.constBits(), frame.bytesPerLine(), time, frame);
}

Status MovieWriter::appendVideoFrame(const uchar* bgra, qsizetype bytesPerLine, double time)
{
    return appendFrame(bgra, bytesPerLine, time, QImage());
}

Status MovieWriter::convertVideoFrame(const QImage& frame, ConvertedVideoFrame& into) const
{
    if (frame.size() != QSize(d->settings.width, d->settings.height))
        return Error(QStringLiteral("The frame is %1 x %2, the movie %3 x %4.")
                         .arg(frame.width()).arg(frame.height()).arg(d->settings.width).arg(d->settings.height));
    if (frame.format() != QImage::Format_ARGB32_Premultiplied && frame.format() != QImage::Format_RGB32
        && frame.format() != QImage::Format_ARGB32)
        return convertVideoFrame(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied), into);
    // Pixels someone still reads stay theirs, and pixels of another movie's size are of no use:
    // the frame gets fresh ones.
    if (AVFrame* old = into.m_frame; old && old->data[0]
        && (!av_frame_is_writable(old) || old->format != AV_PIX_FMT_YUV420P || old->width != d->settings.width
            || old->height != d->settings.height))
        av_frame_unref(old);
    if (!into.m_frame && !(into.m_frame = av_frame_alloc()))
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    auto converted = convertIntoPicture(into.m_frame, frame.constBits(), frame.bytesPerLine(), d->settings);
    if (!converted)
        av_frame_unref(into.m_frame);
    return converted;
}

Status MovieWriter::appendConvertedVideoFrame(const ConvertedVideoFrame& frame, double time)
{
    const AVFrame* picture = frame.m_frame;
    if (frame.isNull() || picture->format != AV_PIX_FMT_YUV420P || picture->width != d->settings.width
        || picture->height != d->settings.height)
        return Error(QStringLiteral("The frame was not converted for this movie."));
    return appendFrame(nullptr, 0, time, QImage(), picture);
}

Status MovieWriter::appendFrame(const uchar* bgra, qsizetype bytesPerLine, double time, const QImage& held,
                                const AVFrame* converted)
{
    if (d->closed)
        return Error(QStringLiteral("The movie is already closed."));
    if (auto failed = d->failure.error())
        return *failed;
    if (!converted && (!bgra || bytesPerLine < qsizetype(d->settings.width) * 4))
        return Error(QStringLiteral("The frame has no pixels."));
    const bool live = d->settings.live;
    auto taken = d->video->submit(bgra, bytesPerLine, time, !live, held, converted);
    if (!taken) {
        // A late or repeated capture time loses that frame, not the recording.
        if (live && taken.error().is(ErrorKind::badTime)) {
            ++d->droppedVideoFrames;
            return ok();
        }
        return taken.error();
    }
    if (!*taken)
        ++d->droppedVideoFrames;
    return ok();
}

Status MovieWriter::appendAudio(int track, const float* interleaved, std::int64_t frameCount, double time)
{
    if (d->closed)
        return Error(QStringLiteral("The movie is already closed."));
    if (auto failed = d->failure.error())
        return *failed;
    if (track < 0 || track >= int(d->audio.size()))
        return Error(QStringLiteral("There is no audio track %1.").arg(track));
    if (frameCount < 0 || (frameCount > 0 && !interleaved))
        return Error(QStringLiteral("The audio buffer is empty."));
    if (frameCount == 0)
        return ok();
    const bool live = d->settings.live;
    auto& target = *d->audio[size_t(track)];
    std::lock_guard lock(target.mutex);
    const AudioTimeline before = target.timeline;
    auto placed = target.timeline.place(time, frameCount);
    if (!placed) {
        if (live && placed.error().is(ErrorKind::badTime)) {
            ++d->droppedAudioBuffers;
            return ok();
        }
        return placed.error();
    }
    if (placed->frames == 0)
        return ok();
    const size_t channels = size_t(d->settings.audioTracks[size_t(track)].channelCount);
    const float* first = interleaved + size_t(placed->skip) * channels;
    AudioRun run{placed->start, placed->silence, std::vector<float>(first, first + size_t(placed->frames) * channels)};
    auto taken = target.encoder->submit(std::move(run), !live);
    if (!taken || !*taken)
        target.timeline = before;   // the next buffer is placed as if this one never came
    if (!taken)
        return taken.error();
    if (!*taken)
        ++d->droppedAudioBuffers;
    return ok();
}

Status MovieWriter::finish()
{
    if (d->closed.exchange(true))
        return Error(QStringLiteral("The movie is already closed."));
    Status status = d->flushAndClose();
    d->inPlaceLock.release();
    if (!status) {
        d->failure.fail(status.error());
        d->stopEncoders();
        d->removePartial();
        return *d->failure.error();
    }
    return status;
}

void MovieWriter::cancel()
{
    if (d->closed.exchange(true))
        return;
    d->stopEncoders();
    d->removePartial();
    d->inPlaceLock.release();
}

bool MovieWriter::hasFailed() const
{
    return d->failure.hasFailed();
}

QString MovieWriter::errorMessage() const
{
    const auto failed = d->failure.error();
    return failed ? failed->message : QString();
}

std::optional<Error> MovieWriter::failure() const
{
    return d->failure.error();
}

WriterDropCounts MovieWriter::dropCounts() const
{
    return WriterDropCounts{d->droppedVideoFrames.load(), d->droppedAudioBuffers.load()};
}

std::int64_t MovieWriter::videoFramesWritten() const
{
    return d->video->framesEncoded();
}

QString MovieWriter::partialPath() const
{
    if (d->settings.writeInPlace)
        return d->closed ? QString() : d->settings.path;
    return d->partial ? d->partial->path() : QString();
}

std::int64_t MovieWriter::baseBitRate(int width, int height, VideoCodec codec)
{
    return std::int64_t(width) * std::int64_t(height) * (codec == VideoCodec::hevc ? 3 : 5);
}

} // namespace kelvara

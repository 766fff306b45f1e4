#include "platform/media/engine/Engines.h"

#include "platform/media/AudioTimeline.h"
#include "platform/media/engine/MediaSupport.h"
#include "platform/media/engine/MovieAudioEncoder.h"
#include "platform/media/engine/MovieMuxer.h"
#include "platform/media/engine/MovieVideoEncoder.h"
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

struct MovieWriting final : media::MovieWriterBackend {
    ~MovieWriting() override;
    const MovieWriterSettings& settings() const override;
    bool isReadyForMoreMediaData() const override;
    double videoQueueFill() const override;
    Status appendVideoFrame(const QImage& frame, double time) override;
    Status appendVideoFrame(const uchar* bgra, qsizetype bytesPerLine, double time, std::uint64_t picture) override;
    Status appendSharedVideoFrame(const QImage& frame, double time) override;
    Status convertVideoFrame(const QImage& frame, AVFrame*& into) const override;
    Status appendConvertedVideoFrame(const AVFrame* frame, double time) override;
    Status appendAudio(int track, const float* interleaved, std::int64_t frameCount, double time) override;
    Status finish() override;
    void cancel() override;
    bool hasFailed() const override;
    QString errorMessage() const override;
    std::optional<Error> failure() const override;
    WriterDropCounts dropCounts() const override;
    std::int64_t videoFramesWritten() const override;
    QString partialPath() const override;

    MovieWriterSettings writerSettings;
    std::optional<PartialFile> partial;
    // Held while a movie is written in place, so nobody moves or deletes it under the writer.
    WriterLock inPlaceLock;
    WriterFailure writerFailure;
    std::unique_ptr<MovieMuxer> output;

    // The encoders hold on to `output` and `writerFailure`, so they go first.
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

    // `held`: the picture `bgra` lies in, kept instead of copied; null: copied. `converted`: the
    // frame as the encoder takes it, in place of `bgra`.
    Status appendFrame(const uchar* bgra, qsizetype bytesPerLine, double time, const QImage& held,
                       const AVFrame* converted = nullptr, std::uint64_t picture = 0);
    Status setUp();
    // Why no more can be written: a failure, or a disk that filled.
    std::optional<Error> refusal() const;
    QString writingPath() const { return partial ? partial->path() : writerSettings.path; }
    Status flushAndClose();
    void stopEncoders();
    void removePartial();
};

Status MovieWriting::setUp()
{
    initialiseMedia();
    if (writerSettings.width <= 0 || writerSettings.height <= 0 || writerSettings.width % 2 || writerSettings.height % 2)
        return Error(QStringLiteral("The movie size %1 x %2 is not a positive even size.").arg(writerSettings.width).arg(writerSettings.height));
    if (writerSettings.container == MovieContainer::mp4 && writerSettings.codec == VideoCodec::hevc)
        return Error(QStringLiteral("HEVC movies are written as QuickTime movies."));
    for (const auto& track : writerSettings.audioTracks) {
        if (track.encoding == AudioEncoding::pcmFloat && writerSettings.container != MovieContainer::mov)
            return Error(QStringLiteral("Float PCM audio needs a QuickTime movie."));
        if (track.sampleRate <= 0 || track.channelCount <= 0 || track.channelCount > 8)
            return Error(QStringLiteral("The audio format %1 Hz, %2 channels is not supported.").arg(track.sampleRate).arg(track.channelCount));
    }
    if (!(writerSettings.audioDriftLimit >= 0 && writerSettings.audioDriftLimit <= writerSettings.audioGapFillLimit)
        || !std::isfinite(writerSettings.audioGapFillLimit))
        return Error(ErrorKind::invalidArgument, QStringLiteral("The audio timeline limits are not valid."));
    const QFileInfo target(writerSettings.path);
    if (!QFileInfo(target.absolutePath()).isDir())
        return Error(QStringLiteral("The folder “%1” does not exist.").arg(target.absolutePath()));
    if (target.isDir())
        return Error(QStringLiteral("“%1” is a folder.").arg(target.fileName()));

    if (!std::isfinite(writerSettings.fragmentSeconds) || writerSettings.fragmentSeconds < 0)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The fragment duration is not valid."));
    if (writerSettings.writeInPlace) {
        // Only a plain file of ours, never through a link.
        struct stat info {};
        if (::lstat(QFile::encodeName(writerSettings.path).constData(), &info) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != ::geteuid())
            return Error(ErrorKind::invalidArgument, QStringLiteral("“%1” is not a movie file of ours to write into.").arg(target.fileName()));
        auto locked = WriterLock::take(writerSettings.path);
        if (!locked)
            return locked.error();
        inPlaceLock = std::move(locked).value();
    } else {
        // Claim a fresh name beside the target; the file is ours from here on.
        auto claimed = PartialFile::create(writerSettings.path);
        if (!claimed)
            return Error(claimed.error().kind, QStringLiteral("The movie could not be created in “%1”: %2")
                                                   .arg(target.absolutePath(), claimed.error().message));
        partial = std::move(claimed).value();
    }

    auto muxer = MovieMuxer::create(writerSettings.container, writingPath());
    if (!muxer)
        return muxer.error();
    output = std::move(*muxer);
    auto videoEncoder = MovieVideoEncoder::create(writerSettings, *output, writerFailure,
                                                  writerSettings.live ? std::max(0, writerSettings.liveVideoQueueCapacity)
                                                                : std::max(0, writerSettings.offlineVideoQueueCapacity));
    if (!videoEncoder)
        return videoEncoder.error();
    video = std::move(*videoEncoder);
    const AudioTimelineLimits limits{writerSettings.audioDriftLimit, writerSettings.audioGapFillLimit};
    for (const auto& track : writerSettings.audioTracks) {
        auto encoder = MovieAudioEncoder::create(track, *output, writerFailure,
                                                 writerSettings.live ? writerSettings.liveAudioQueueCapacity : kOfflineAudioQueue,
                                                 writerSettings.fragmented);
        if (!encoder)
            return encoder.error();
        const bool keepsGaps = writerSettings.fragmented || track.encoding != AudioEncoding::pcmFloat;
        audio.push_back(std::make_unique<AudioTrack>(AudioTimeline(track.sampleRate, limits, keepsGaps, writerSettings.fragmented),
                                                     std::move(*encoder)));
    }
    if (writerSettings.spaceReserveBytes < 0)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The space to reserve is not valid."));
    if (auto opened = output->open(writerSettings.fragmented, writerSettings.fragmentSeconds, writerSettings.spaceReserveBytes);
        !opened)
        return opened;
    video->start();
    for (auto& track : audio)
        track->encoder->start();
    return ok();
}

std::optional<Error> MovieWriting::refusal() const
{
    if (auto failed = writerFailure.error())
        return failed;
    return output ? output->spaceRanOut() : std::nullopt;
}

Status MovieWriting::flushAndClose()
{
    if (auto flushed = video->finish(); !flushed)
        return flushed;
    for (auto& track : audio)
        if (auto flushed = track->encoder->finish(); !flushed)
            return flushed;
    if (auto completed = output->finish(); !completed)
        return completed;
    // The movie is complete up to where the disk filled; it is still short of what was given.
    const std::optional<Error> ranOut = output->spaceRanOut();
    if (!partial) {
        if (auto synced = syncToDisk(writerSettings.path); !synced)
            return synced;
        if (ranOut)
            return *ranOut;
        return ok();
    }
    if (ranOut)
        return *ranOut;
    Status committed = partial->commit();
    partial.reset();
    if (!committed)
        return Error(committed.error().kind, QStringLiteral("The movie could not be saved as “%1”: %2")
                                                 .arg(QFileInfo(writerSettings.path).fileName(), committed.error().message));
    return ok();
}

void MovieWriting::stopEncoders()
{
    if (video)
        video->abort();
    for (auto& track : audio)
        track->encoder->abort();
}

void MovieWriting::removePartial()
{
    if (output)
        output->close();
    partial.reset();
}


MovieWriting::~MovieWriting()
{
    if (!closed)
        cancel();
}

Result<std::unique_ptr<media::MovieWriterBackend>> media::createMovieWriter(const MovieWriterSettings& settings)
{
    auto impl = std::make_unique<MovieWriting>();
    impl->writerSettings = settings;
    if (auto ready = impl->setUp(); !ready) {
        impl->stopEncoders();
        impl->removePartial();
        return ready.error();
    }
    return std::unique_ptr<media::MovieWriterBackend>(std::move(impl));
}

const MovieWriterSettings& MovieWriting::settings() const
{
    return writerSettings;
}

bool MovieWriting::isReadyForMoreMediaData() const
{
    return !writerSettings.live || video->hasRoom();
}

double MovieWriting::videoQueueFill() const
{
    return writerSettings.live ? video->fill() : 0.0;
}

Status MovieWriting::appendVideoFrame(const QImage& frame, double time)
{
    if (frame.size() != QSize(writerSettings.width, writerSettings.height))
        return Error(QStringLiteral("The frame is %1 x %2, the movie %3 x %4.")
                         .arg(frame.width()).arg(frame.height()).arg(writerSettings.width).arg(writerSettings.height));
    if (frame.format() != QImage::Format_ARGB32_Premultiplied && frame.format() != QImage::Format_RGB32
        && frame.format() != QImage::Format_ARGB32) {
        const QImage converted = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return appendVideoFrame(converted.constBits(), converted.bytesPerLine(), time, 0);
    }
    return appendVideoFrame(frame.constBits(), frame.bytesPerLine(), time, 0);
}

Status MovieWriting::appendSharedVideoFrame(const QImage& frame, double time)
{
    if (frame.format() != QImage::Format_ARGB32_Premultiplied && frame.format() != QImage::Format_RGB32
        && frame.format() != QImage::Format_ARGB32)
        return appendVideoFrame(frame, time);
    if (frame.size() != QSize(writerSettings.width, writerSettings.height))
        return appendVideoFrame(frame, time);
    return appendFrame(frame.constBits(), frame.bytesPerLine(), time, frame);
}

Status MovieWriting::appendVideoFrame(const uchar* bgra, qsizetype bytesPerLine, double time, std::uint64_t picture)
{
    return appendFrame(bgra, bytesPerLine, time, QImage(), nullptr, picture);
}

Status MovieWriting::convertVideoFrame(const QImage& frame, AVFrame*& into) const
{
    if (frame.size() != QSize(writerSettings.width, writerSettings.height))
        return Error(QStringLiteral("The frame is %1 x %2, the movie %3 x %4.")
                         .arg(frame.width()).arg(frame.height()).arg(writerSettings.width).arg(writerSettings.height));
    if (frame.format() != QImage::Format_ARGB32_Premultiplied && frame.format() != QImage::Format_RGB32
        && frame.format() != QImage::Format_ARGB32)
        return convertVideoFrame(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied), into);
    // Pixels someone still reads stay theirs, and pixels of another movie's size are of no use:
    // the frame gets fresh ones.
    if (AVFrame* old = into; old && old->data[0]
        && (!av_frame_is_writable(old) || old->format != AV_PIX_FMT_YUV420P || old->width != writerSettings.width
            || old->height != writerSettings.height))
        av_frame_unref(old);
    if (!into && !(into = av_frame_alloc()))
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    auto converted = convertIntoPicture(into, frame.constBits(), frame.bytesPerLine(), writerSettings);
    if (!converted)
        av_frame_unref(into);
    return converted;
}

Status MovieWriting::appendConvertedVideoFrame(const AVFrame* picture, double time)
{
    if (!picture || !picture->data[0] || picture->format != AV_PIX_FMT_YUV420P || picture->width != writerSettings.width
        || picture->height != writerSettings.height)
        return Error(QStringLiteral("The frame was not converted for this movie."));
    return appendFrame(nullptr, 0, time, QImage(), picture);
}

Status MovieWriting::appendFrame(const uchar* bgra, qsizetype bytesPerLine, double time, const QImage& held,
                                const AVFrame* converted, std::uint64_t picture)
{
    if (closed)
        return Error(QStringLiteral("The movie is already closed."));
    if (auto failed = writerFailure.error())
        return *failed;
    if (!converted && (!bgra || bytesPerLine < qsizetype(writerSettings.width) * 4))
        return Error(QStringLiteral("The frame has no pixels."));
    if (auto ranOut = output->spaceRanOut())
        return *ranOut;
    const bool live = writerSettings.live;
    auto taken = video->submit(bgra, bytesPerLine, time, !live, held, converted, picture);
    if (!taken) {
        // A late or repeated capture time loses that frame, not the recording.
        if (live && taken.error().is(ErrorKind::badTime)) {
            ++droppedVideoFrames;
            return ok();
        }
        return taken.error();
    }
    if (!*taken)
        ++droppedVideoFrames;
    return ok();
}

Status MovieWriting::appendAudio(int track, const float* interleaved, std::int64_t frameCount, double time)
{
    if (closed)
        return Error(QStringLiteral("The movie is already closed."));
    if (auto failed = writerFailure.error())
        return *failed;
    if (track < 0 || track >= int(audio.size()))
        return Error(QStringLiteral("There is no audio track %1.").arg(track));
    if (frameCount < 0 || (frameCount > 0 && !interleaved))
        return Error(QStringLiteral("The audio buffer is empty."));
    if (frameCount == 0)
        return ok();
    if (auto ranOut = output->spaceRanOut())
        return *ranOut;
    const bool live = writerSettings.live;
    auto& target = *audio[size_t(track)];
    std::lock_guard lock(target.mutex);
    const AudioTimeline before = target.timeline;
    auto placed = target.timeline.place(time, frameCount);
    if (!placed) {
        if (live && placed.error().is(ErrorKind::badTime)) {
            ++droppedAudioBuffers;
            return ok();
        }
        return placed.error();
    }
    if (placed->frames == 0)
        return ok();
    const size_t channels = size_t(writerSettings.audioTracks[size_t(track)].channelCount);
    const float* first = interleaved + size_t(placed->skip) * channels;
    AudioRun run{placed->start, placed->silence, std::vector<float>(first, first + size_t(placed->frames) * channels)};
    auto taken = target.encoder->submit(std::move(run), !live);
    if (!taken || !*taken)
        target.timeline = before;   // the next buffer is placed as if this one never came
    if (!taken)
        return taken.error();
    if (!*taken)
        ++droppedAudioBuffers;
    return ok();
}

Status MovieWriting::finish()
{
    if (closed.exchange(true))
        return Error(QStringLiteral("The movie is already closed."));
    Status status = flushAndClose();
    inPlaceLock.release();
    if (!status) {
        writerFailure.fail(status.error());
        stopEncoders();
        removePartial();
        return *writerFailure.error();
    }
    return status;
}

void MovieWriting::cancel()
{
    if (closed.exchange(true))
        return;
    stopEncoders();
    removePartial();
    inPlaceLock.release();
}

bool MovieWriting::hasFailed() const
{
    return refusal().has_value();
}

QString MovieWriting::errorMessage() const
{
    const auto failed = refusal();
    return failed ? failed->message : QString();
}

std::optional<Error> MovieWriting::failure() const
{
    return refusal();
}

WriterDropCounts MovieWriting::dropCounts() const
{
    const MovieMuxer::TimingCounts timing = output ? output->timingCounts() : MovieMuxer::TimingCounts{};
    return WriterDropCounts{droppedVideoFrames.load(), droppedAudioBuffers.load(), timing.mended, timing.dropped};
}

std::int64_t MovieWriting::videoFramesWritten() const
{
    return video->framesEncoded();
}

QString MovieWriting::partialPath() const
{
    if (writerSettings.writeInPlace)
        return closed ? QString() : writerSettings.path;
    return partial ? partial->path() : QString();
}

} // namespace kelvara

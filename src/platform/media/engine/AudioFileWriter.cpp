#include "platform/media/engine/Engines.h"

#include "core/SystemError.h"
#include "platform/system/PartialFile.h"

#include <QFileInfo>

#include <sndfile.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace kelvara {

struct AudioFileWriting final : media::AudioFileWriterBackend {
    ~AudioFileWriting() override;
    Status write(const float* interleaved, std::int64_t frameCount) override;
    Status finish() override;
    void cancel() override;
    std::int64_t framesWritten() const override;
    int sampleRate() const override;
    int channelCount() const override;

    QString target;
    std::optional<PartialFile> partial;
    SNDFILE* file = nullptr;
    int rate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    bool closed = false;
    std::optional<Error> writeError;   // a write that fell short: the file is incomplete and never finished
    std::int64_t maximumFrames = INT64_MAX;   // what the format's size fields can count

    void discard()
    {
        if (file) {
            sf_close(file);
            file = nullptr;
        }
        partial.reset();
        closed = true;
    }
};


AudioFileWriting::~AudioFileWriting()
{
    if (!closed)
        cancel();
}

Result<std::unique_ptr<media::AudioFileWriterBackend>> media::createAudioFile(const QString& path, int rate, int channelCount,
                                                                  const AudioFileOptions& options)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    const int encoding = options.sampleFormat == AudioSampleFormat::int16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT;
    int format = 0;
    if (suffix == QLatin1String("caf"))
        format = SF_FORMAT_CAF | encoding | SF_ENDIAN_LITTLE;   // the machine's order: no swapping on reads
    else if (suffix == QLatin1String("wav") && options.sampleFormat == AudioSampleFormat::int16)
        format = SF_FORMAT_WAV | encoding;   // the plain PCM header 16-bit readers expect
    else if (suffix == QLatin1String("wav"))
        format = SF_FORMAT_RF64 | encoding;
    else
        return Error(QStringLiteral("Audio files are written as .caf or .wav, not “%1”.").arg(info.fileName()));
    if (rate <= 0 || channelCount <= 0 || channelCount > 32)
        return Error(QStringLiteral("The audio format %1 Hz, %2 channels is not supported.").arg(rate).arg(channelCount));
    if (!QFileInfo(info.absolutePath()).isDir())
        return Error(QStringLiteral("The folder “%1” does not exist.").arg(info.absolutePath()));

    auto impl = std::make_unique<AudioFileWriting>();
    impl->target = path;
    impl->rate = rate;
    impl->channels = channelCount;
    auto claimed = PartialFile::create(path, options.ownerOnly ? 0600 : 0644);
    if (!claimed)
        return Error(claimed.error().kind, QStringLiteral("The audio file could not be created: %1").arg(claimed.error().message));
    impl->partial = std::move(claimed).value();
    // The library closes its own copy; the partial file keeps the original, and with it the lock.
    const int fd = ::fcntl(impl->partial->descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        const Error reason = systemError(errno);
        return Error(reason.kind, QStringLiteral("The audio file could not be created: %1").arg(reason.message));
    }
    SF_INFO format_info{};
    format_info.samplerate = rate;
    format_info.channels = channelCount;
    format_info.format = format;
    impl->file = sf_open_fd(fd, SFM_WRITE, &format_info, SF_TRUE);
    if (!impl->file) {
        const QString reason = QString::fromUtf8(sf_strerror(nullptr));
        impl->discard();
        return Error(QStringLiteral("The audio file could not be created: %1").arg(reason));
    }
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
        sf_command(impl->file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    else if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV)
        impl->maximumFrames = (std::int64_t(UINT32_MAX) - 4096) / (std::int64_t(channelCount) * 2);
    // Without it libsndfile wraps a float beyond full scale round to the opposite sign.
    if (options.sampleFormat == AudioSampleFormat::int16)
        sf_command(impl->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return std::unique_ptr<media::AudioFileWriterBackend>(std::move(impl));
}

Status AudioFileWriting::write(const float* interleaved, std::int64_t frameCount)
{
    if (closed || !file)
        return Error(QStringLiteral("The audio file is already closed."));
    if (writeError)
        return *writeError;
    if (frameCount <= 0)
        return ok();
    if (frameCount > maximumFrames - frames) {
        writeError = Error(ErrorKind::tooLarge, QStringLiteral("The audio file would grow past the 4 GB a 16-bit WAVE file can hold."));
        return *writeError;
    }
    const sf_count_t written = sf_writef_float(file, interleaved, frameCount);
    frames += written;
    if (written != frameCount) {
        writeError = Error(ErrorKind::ioFailed, QStringLiteral("The audio file could not be written: %1").arg(QString::fromUtf8(sf_strerror(file))));
        return *writeError;
    }
    return ok();
}

Status AudioFileWriting::finish()
{
    if (closed || !file)
        return Error(QStringLiteral("The audio file is already closed."));
    if (writeError) {
        discard();
        return *writeError;
    }
    sf_write_sync(file);
    const int rc = sf_close(file);
    file = nullptr;
    if (rc != 0) {
        discard();
        return Error(QStringLiteral("The audio file could not be completed."));
    }
    const Status committed = partial->commit();
    discard();
    if (!committed)
        return Error(committed.error().kind, QStringLiteral("The audio file could not be saved: %1").arg(committed.error().message));
    return ok();
}

void AudioFileWriting::cancel()
{
    discard();
}

std::int64_t AudioFileWriting::framesWritten() const
{
    return frames;
}

int AudioFileWriting::sampleRate() const
{
    return rate;
}

int AudioFileWriting::channelCount() const
{
    return channels;
}

} // namespace kelvara

#include "platform/media/AudioFileReader.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

namespace kelvara {

struct AudioFileReader::Impl {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    ~Impl()
    {
        if (file)
            sf_close(file);
    }
};

AudioFileReader::AudioFileReader(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
AudioFileReader::~AudioFileReader() = default;

Result<std::unique_ptr<AudioFileReader>> AudioFileReader::open(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return Error(QStringLiteral("The audio file “%1” does not exist.").arg(info.fileName()));
    auto impl = std::make_unique<Impl>();
    impl->file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &impl->info);
    if (!impl->file)
        return Error(QStringLiteral("The audio file “%1” could not be read: %2")
                         .arg(info.fileName(), QString::fromUtf8(sf_strerror(nullptr))));
    if (impl->info.channels <= 0 || impl->info.samplerate <= 0)
        return Error(QStringLiteral("The audio file “%1” has no audio.").arg(info.fileName()));
    return std::unique_ptr<AudioFileReader>(new AudioFileReader(std::move(impl)));
}

int AudioFileReader::sampleRate() const
{
    return d->info.samplerate;
}

int AudioFileReader::channelCount() const
{
    return d->info.channels;
}

std::int64_t AudioFileReader::frameCount() const
{
    return d->info.frames;
}

Result<std::int64_t> AudioFileReader::read(float* interleaved, std::int64_t frameCount)
{
    if (frameCount <= 0)
        return std::int64_t(0);
    const sf_count_t got = sf_readf_float(d->file, interleaved, frameCount);
    if (got < 0 || (got == 0 && sf_error(d->file) != SF_ERR_NO_ERROR))
        return Error(QStringLiteral("The audio file could not be read: %1").arg(QString::fromUtf8(sf_strerror(d->file))));
    return std::int64_t(got);
}

Result<std::vector<float>> AudioFileReader::readAll()
{
    std::vector<float> all;
    std::vector<float> chunk(size_t(65536) * size_t(d->info.channels));
    for (;;) {
        auto got = read(chunk.data(), 65536);
        if (!got)
            return got.error();
        if (*got == 0)
            return all;
        all.insert(all.end(), chunk.begin(), chunk.begin() + *got * d->info.channels);
    }
}

Status AudioFileReader::seek(std::int64_t frame)
{
    if (sf_seek(d->file, frame, SEEK_SET) < 0)
        return Error(QStringLiteral("The audio file cannot go to frame %1.").arg(frame));
    return ok();
}

} // namespace kelvara

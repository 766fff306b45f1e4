#include "platform/media/AudioFileReader.h"

#include "platform/media/MediaBackend.h"

namespace kelvara {

AudioFileReader::AudioFileReader(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
AudioFileReader::~AudioFileReader() = default;

Result<std::unique_ptr<AudioFileReader>> AudioFileReader::open(const QString& path)
{
    auto backend = media::mediaBackend(media::readingSoundFeature());
    if (!backend)
        return backend.error();
    auto impl = (*backend)->openAudioFile(path);
    if (!impl)
        return impl.error();
    return std::unique_ptr<AudioFileReader>(new AudioFileReader(std::move(*impl)));
}

Result<std::unique_ptr<AudioFileReader>> AudioFileReader::openData(QByteArray bytes, const QString& name)
{
    auto backend = media::mediaBackend(media::readingSoundFeature());
    if (!backend)
        return backend.error();
    auto impl = (*backend)->openAudioData(std::move(bytes), name);
    if (!impl)
        return impl.error();
    return std::unique_ptr<AudioFileReader>(new AudioFileReader(std::move(*impl)));
}

int AudioFileReader::sampleRate() const { return d->sampleRate(); }
int AudioFileReader::channelCount() const { return d->channelCount(); }
std::int64_t AudioFileReader::frameCount() const { return d->frameCount(); }
Result<std::int64_t> AudioFileReader::read(float* interleaved, std::int64_t frameCount) { return d->read(interleaved, frameCount); }
Result<std::vector<float>> AudioFileReader::readAll() { return d->readAll(); }
Status AudioFileReader::seek(std::int64_t frame) { return d->seek(frame); }

} // namespace kelvara

#include "platform/media/AudioReader.h"

#include "platform/media/MediaBackend.h"

namespace kelvara {

AudioReader::AudioReader(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
AudioReader::~AudioReader() = default;

Result<std::unique_ptr<AudioReader>> AudioReader::open(const QString& path, const AudioReaderOptions& options)
{
    auto backend = media::mediaBackend(media::readingSoundFeature());
    if (!backend)
        return backend.error();
    auto impl = (*backend)->openAudioReader(path, options);
    if (!impl)
        return impl.error();
    return std::unique_ptr<AudioReader>(new AudioReader(std::move(*impl)));
}

std::optional<AudioBuffer> AudioReader::nextBuffer() { return d->nextBuffer(); }
bool AudioReader::nextBuffer(AudioBuffer& buffer) { return d->nextBuffer(buffer); }
ReaderStatus AudioReader::status() const { return d->status(); }
QString AudioReader::errorMessage() const { return d->errorMessage(); }
Error AudioReader::error() const { return d->error(); }
void AudioReader::cancel() { d->cancel(); }
Status AudioReader::seek(double startTime, std::optional<double> duration) { return d->seek(startTime, duration); }
int AudioReader::sampleRate() const { return d->sampleRate(); }
int AudioReader::channelCount() const { return d->channelCount(); }
std::int64_t AudioReader::framesRead() const { return d->framesRead(); }
std::int64_t AudioReader::bufferedFrames() const { return d->bufferedFrames(); }

} // namespace kelvara

#include "platform/media/AudioFileWriter.h"

#include "platform/media/MediaBackend.h"

namespace kelvara {

AudioFileWriter::AudioFileWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
AudioFileWriter::~AudioFileWriter() = default;

Result<std::unique_ptr<AudioFileWriter>> AudioFileWriter::create(const QString& path, int sampleRate, int channelCount,
                                                                  const AudioFileOptions& options)
{
    auto backend = media::mediaBackend(media::writingSoundFeature());
    if (!backend)
        return backend.error();
    auto impl = (*backend)->createAudioFile(path, sampleRate, channelCount, options);
    if (!impl)
        return impl.error();
    return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(std::move(*impl)));
}

Status AudioFileWriter::write(const float* interleaved, std::int64_t frameCount) { return d->write(interleaved, frameCount); }
Status AudioFileWriter::finish() { return d->finish(); }
void AudioFileWriter::cancel() { d->cancel(); }
std::int64_t AudioFileWriter::framesWritten() const { return d->framesWritten(); }
int AudioFileWriter::sampleRate() const { return d->sampleRate(); }
int AudioFileWriter::channelCount() const { return d->channelCount(); }

} // namespace kelvara

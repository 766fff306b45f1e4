#include "playback/sfx/SoundEffectSound.h"

#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioReader.h"
#include "playback/sfx/SoundEffectCatalogue.h"

#include <QFile>

#include <algorithm>

namespace kelvara {

namespace {

constexpr std::int64_t kMaximumFrames = std::int64_t(SfxSound::maximumSeconds * SfxSound::sampleRate);

Error tooLong(const QString& name)
{
    return Error(ErrorKind::tooLarge, QStringLiteral("The sound “%1” is longer than a sound effect may be.").arg(name));
}

// Resources are our own files, written at the mix rate by the build.
Result<std::shared_ptr<const SfxSound>> decodeResource(const QUrl& url)
{
    QFile file(soundFilePath(url));
    if (!file.open(QIODevice::ReadOnly))
        return Error(ErrorKind::notFound, QStringLiteral("The sound “%1” is missing.").arg(url.fileName()));
    if (file.size() > kMaximumFrames * 8 * 4)
        return tooLong(url.fileName());
    return SfxSound::decodeResourceData(file.readAll(), url.fileName());
}

Result<std::shared_ptr<const SfxSound>> decodeFile(const QUrl& url)
{
    AudioReaderOptions options;
    options.sampleRate = SfxSound::sampleRate;
    options.channelCount = SfxSound::channelCount;
    options.duration = SfxSound::maximumSeconds + 1;
    auto reader = AudioReader::open(url.toLocalFile(), options);
    if (!reader)
        return reader.error();
    auto sound = std::make_shared<SfxSound>();
    AudioBuffer buffer;
    while ((*reader)->nextBuffer(buffer)) {
        if (sound->frameCount() + buffer.frameCount > kMaximumFrames)
            return tooLong(url.fileName());
        sound->samples.insert(sound->samples.end(), buffer.samples.begin(), buffer.samples.end());
    }
    if ((*reader)->status() != ReaderStatus::completed)
        return (*reader)->error();
    return std::shared_ptr<const SfxSound>(std::move(sound));
}

} // namespace

Result<std::shared_ptr<const SfxSound>> SfxSound::decodeResourceData(QByteArray bytes, const QString& name)
{
    if (bytes.size() > kMaximumFrames * 8 * 4)
        return tooLong(name);
    auto reader = AudioFileReader::openData(std::move(bytes), name);
    if (!reader)
        return reader.error();
    if ((*reader)->sampleRate() != SfxSound::sampleRate)
        return Error(ErrorKind::unsupported, QStringLiteral("The sound “%1” is not at 48 kHz.").arg(name));
    if ((*reader)->frameCount() > kMaximumFrames)
        return tooLong(name);
    auto all = (*reader)->readAll();
    if (!all)
        return all.error();
    const int channels = (*reader)->channelCount();
    const std::int64_t frames = std::int64_t(all->size()) / channels;
    auto sound = std::make_shared<SfxSound>();
    sound->samples.resize(size_t(frames) * 2);
    for (std::int64_t i = 0; i < frames; ++i) {
        const float* in = all->data() + i * channels;
        sound->samples[size_t(i) * 2] = in[0];
        sound->samples[size_t(i) * 2 + 1] = in[std::min(1, channels - 1)];
    }
    return std::shared_ptr<const SfxSound>(std::move(sound));
}

Result<std::shared_ptr<const SfxSound>> SfxSound::decode(const QUrl& url)
{
    if (url.scheme() == QLatin1String("qrc"))
        return decodeResource(url);
    if (url.isLocalFile())
        return decodeFile(url);
    return Error(ErrorKind::unsupported, QStringLiteral("The sound “%1” is not a file.").arg(url.toString()));
}

} // namespace kelvara

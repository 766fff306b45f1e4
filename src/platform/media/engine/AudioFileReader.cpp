#include "platform/media/engine/Engines.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace kelvara {

namespace {

// A file read from memory, and libsndfile's view of it.
struct MemoryFile {
    QByteArray bytes;
    sf_count_t position = 0;
};

MemoryFile& memoryOf(void* user)
{
    return *static_cast<MemoryFile*>(user);
}

SF_VIRTUAL_IO memoryIo()
{
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) -> sf_count_t { return memoryOf(user).bytes.size(); };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto& m = memoryOf(user);
        sf_count_t base = 0;
        if (whence == SEEK_CUR)
            base = m.position;
        else if (whence == SEEK_END)
            base = m.bytes.size();
        const sf_count_t target = base + offset;
        if (target < 0 || target > m.bytes.size())
            return -1;
        m.position = target;
        return m.position;
    };
    io.read = [](void* out, sf_count_t count, void* user) -> sf_count_t {
        auto& m = memoryOf(user);
        const sf_count_t n = std::clamp<sf_count_t>(m.bytes.size() - m.position, 0, std::max<sf_count_t>(count, 0));
        std::memcpy(out, m.bytes.constData() + m.position, size_t(n));
        m.position += n;
        return n;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) -> sf_count_t { return memoryOf(user).position; };
    return io;
}

} // namespace

struct AudioFileReading final : media::AudioFileReaderBackend {
    int sampleRate() const override;
    int channelCount() const override;
    std::int64_t frameCount() const override;
    Result<std::int64_t> read(float* interleaved, std::int64_t frameCount) override;
    Result<std::vector<float>> readAll() override;
    Status seek(std::int64_t frame) override;

    SNDFILE* file = nullptr;
    SF_INFO info{};
    std::unique_ptr<MemoryFile> memory;
    ~AudioFileReading() override
    {
        if (file)
            sf_close(file);
    }
};

Result<std::unique_ptr<media::AudioFileReaderBackend>> media::openAudioFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return Error(QStringLiteral("The audio file “%1” does not exist.").arg(info.fileName()));
    auto impl = std::make_unique<AudioFileReading>();
    impl->file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &impl->info);
    if (!impl->file)
        return Error(QStringLiteral("The audio file “%1” could not be read: %2")
                         .arg(info.fileName(), QString::fromUtf8(sf_strerror(nullptr))));
    if (impl->info.channels <= 0 || impl->info.samplerate <= 0)
        return Error(QStringLiteral("The audio file “%1” has no audio.").arg(info.fileName()));
    return std::unique_ptr<media::AudioFileReaderBackend>(std::move(impl));
}

Result<std::unique_ptr<media::AudioFileReaderBackend>> media::openAudioData(QByteArray bytes, const QString& name)
{
    auto impl = std::make_unique<AudioFileReading>();
    impl->memory = std::make_unique<MemoryFile>(MemoryFile{std::move(bytes), 0});
    static SF_VIRTUAL_IO io = memoryIo();
    impl->file = sf_open_virtual(&io, SFM_READ, &impl->info, impl->memory.get());
    if (!impl->file)
        return Error(ErrorKind::unreadable,
                     QStringLiteral("The audio file “%1” could not be read: %2").arg(name, QString::fromUtf8(sf_strerror(nullptr))));
    if (impl->info.channels <= 0 || impl->info.samplerate <= 0)
        return Error(ErrorKind::unreadable, QStringLiteral("The audio file “%1” has no audio.").arg(name));
    return std::unique_ptr<media::AudioFileReaderBackend>(std::move(impl));
}

int AudioFileReading::sampleRate() const
{
    return info.samplerate;
}

int AudioFileReading::channelCount() const
{
    return info.channels;
}

std::int64_t AudioFileReading::frameCount() const
{
    return info.frames;
}

Result<std::int64_t> AudioFileReading::read(float* interleaved, std::int64_t frameCount)
{
    if (frameCount <= 0)
        return std::int64_t(0);
    const sf_count_t got = sf_readf_float(file, interleaved, frameCount);
    if (got < 0 || (got == 0 && sf_error(file) != SF_ERR_NO_ERROR))
        return Error(QStringLiteral("The audio file could not be read: %1").arg(QString::fromUtf8(sf_strerror(file))));
    return std::int64_t(got);
}

Result<std::vector<float>> AudioFileReading::readAll()
{
    // Chunks of at most 1 MB whatever the width (libsndfile allows 1,024 channels): 65,536 frames
    // for up to four channels, fewer for wider files.
    constexpr std::int64_t chunkBytes = std::int64_t(1) << 20;
    const std::int64_t chunkFrames =
        std::clamp<std::int64_t>(chunkBytes / (std::int64_t(sizeof(float)) * info.channels), 1, 65536);
    std::vector<float> all;
    std::vector<float> chunk(size_t(chunkFrames) * size_t(info.channels));
    for (;;) {
        auto got = read(chunk.data(), chunkFrames);
        if (!got)
            return got.error();
        if (*got == 0)
            return all;
        all.insert(all.end(), chunk.begin(), chunk.begin() + *got * info.channels);
    }
}

Status AudioFileReading::seek(std::int64_t frame)
{
    if (sf_seek(file, frame, SEEK_SET) < 0)
        return Error(QStringLiteral("The audio file cannot go to frame %1.").arg(frame));
    return ok();
}

} // namespace kelvara

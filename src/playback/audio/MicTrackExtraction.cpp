#include "playback/audio/AudioEnhancer.h"

#include "core/Identifiers.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/TemporaryFolder.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kelvara::AudioEnhancer {

namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;

Error cancelledError()
{
    return Error(ErrorKind::cancelled, QStringLiteral("The microphone extraction was cancelled."));
}

} // namespace

Result<QString> temporaryAudioPath(const QString& prefix)
{
    auto folder = privateTemporaryDirectory();
    if (!folder)
        return folder.error();
    return *folder + u'/' + prefix + uuidString(newUuid()) + QStringLiteral(".caf");
}

bool hasMinimumFileSize(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    return info.size() >= minimumFileSize;
}

Status extractMicTrackToPCM(const QString& recordingPath, int trackIndex, const QString& outputPath,
                            const AudioProgress& progress, const TaskHandle* cancel)
{
    auto info = MovieAsset::probe(recordingPath);
    if (!info)
        return info.error();
    const auto tracks = info->audioTracks();
    const int count = int(tracks.size());
    if (trackIndex < 0 || trackIndex >= count)
        return Error(ErrorKind::invalidArgument,
                     QStringLiteral("Mic track index %1 out of range (%2 tracks)").arg(trackIndex).arg(count));
    // The movie's duration, not the track's: progress runs over the whole recording.
    const double duration = info->duration.value_or(0.0);

    AudioReaderOptions options;
    options.audioTracks = {trackIndex};
    options.sampleRate = kSampleRate;
    options.channelCount = kChannels;
    options.framesPerBuffer = 8192;
    auto reader = AudioReader::open(recordingPath, options);
    if (!reader) {
        if (reader.error().is(ErrorKind::unsupported))
            return Error(ErrorKind::unsupported, QStringLiteral("Reader rejected mic output"));
        return reader.error();
    }
    auto writer = AudioFileWriter::create(outputPath, kSampleRate, kChannels, AudioFileOptions{.ownerOnly = true});
    if (!writer)
        return writer.error();

    // One buffer for the whole file: freeing and taking one per buffer makes the allocator hand
    // its memory back to the system and fault it in again each time.
    AudioBuffer buffer;
    while ((*reader)->nextBuffer(buffer)) {
        if (cancel && cancel->isCancelled())
            return cancelledError();
        if (Status written = (*writer)->write(buffer.samples.data(), buffer.frameCount); !written)
            return written;
        if (progress && std::isfinite(duration) && duration > 0) {
            const double ratio = buffer.time / duration;
            progress(std::isnan(ratio) ? 0.0 : std::clamp(ratio, 0.0, 1.0));
        }
    }
    switch ((*reader)->status()) {
    case ReaderStatus::completed:
        break;
    case ReaderStatus::cancelled:
        return cancelledError();
    case ReaderStatus::failed:
    case ReaderStatus::reading:
        return (*reader)->error();
    }
    if (cancel && cancel->isCancelled())
        return cancelledError();
    return (*writer)->finish();
}

std::optional<QString> extractMicTrackForMeasurement(const QString& recordingPath, int trackIndex,
                                                     const QString& outputPath, const TaskHandle* cancel)
{
    if (!extractMicTrackToPCM(recordingPath, trackIndex, outputPath, {}, cancel))
        return std::nullopt;
    if (!hasMinimumFileSize(outputPath))
        return std::nullopt;
    return outputPath;
}

} // namespace kelvara::AudioEnhancer

#include "recording/RecordedScreenMovie.h"

#include "platform/media/MovieAsset.h"
#include "platform/system/TemporaryFolder.h"
#include "recording/ScreenCapturing.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

constexpr int kKeyFrameSeconds = 2;
// Room kept for a disk that fills during a take: what the writer's queue, the encoder and the
// fragment being made hold at a time, at the rate a take is reckoned to need, with the file's
// closing index.
constexpr std::int64_t kReserveSeconds = 8;
constexpr std::int64_t kReserveIndexBytes = std::int64_t(2) << 20;
constexpr std::int64_t kLargestReserveBytes = std::int64_t(64) << 20;

} // namespace

MovieWriterSettings recordedScreenMovieSettings(const QString& path, QSize size, int framesPerSecond, bool systemAudio,
                                                std::optional<MicrophoneFormat> microphone)
{
    MovieWriterSettings settings;
    settings.path = path;
    settings.container = MovieContainer::mov;
    settings.codec = VideoCodec::h264;
    settings.width = size.width();
    settings.height = size.height();
    settings.averageBitRate = 0;
    // By the movie's time: a take that slows down under load keeps its key frames as close.
    settings.keyFrameSeconds = kKeyFrameSeconds;
    settings.expectedFrameRate = framesPerSecond;
    // X11 pixels are sRGB, whose primaries are BT.709's.
    settings.colourPrimaries = ColourPrimaries::bt709;
    settings.encoderPreset = QStringLiteral("veryfast");
    settings.fragmented = true;
    settings.fragmentSeconds = recordingFragmentSeconds;
    settings.writeInPlace = true;
    settings.live = true;
    if (systemAudio)
        settings.audioTracks.push_back(AudioTrackSettings{AudioEncoding::aac, 48000, 2, 128000, {}});
    if (microphone)
        settings.audioTracks.push_back(AudioTrackSettings{AudioEncoding::pcmFloat, microphone->sampleRate, microphone->channelCount, 0,
                                                          {{QString::fromLatin1(microphoneTrackKey), QStringLiteral("1")}}});
    settings.spaceReserveBytes =
        std::min(kLargestReserveBytes, expectedBytesPerSecond(settings) * kReserveSeconds + kReserveIndexBytes);
    return settings;
}

MicrophoneFormat microphoneFormatOf(const AudioInputDevice& device)
{
    return {device.sampleRate > 0 ? device.sampleRate : 48000, device.channelCount > 0 ? device.channelCount : 1};
}

std::int64_t expectedBytesPerSecond(const MovieWriterSettings& settings)
{
    std::int64_t bytes = bytesPerSecondEstimate(settings.width, settings.height, int(std::lround(settings.expectedFrameRate)));
    for (const AudioTrackSettings& track : settings.audioTracks) {
        if (track.encoding == AudioEncoding::aac)
            bytes += track.bitRate / 8;
        else
            bytes += std::int64_t(track.sampleRate) * track.channelCount * std::int64_t(sizeof(float));
    }
    return bytes;
}

QString recordedScreenMovieName(std::int64_t unixSeconds)
{
    return QStringLiteral("Kelvara_%1.mov").arg(unixSeconds);
}

Result<QString> createRecordedScreenMovieFile(std::int64_t unixSeconds)
{
    return createNumberedTemporaryFile(recordedScreenMovieName(unixSeconds));
}

} // namespace kelvara

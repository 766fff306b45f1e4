#pragma once

// Internal to the media module: the makers of each backend, as `MediaBackend` hands them out.

#include "platform/media/MediaBackend.h"

namespace kelvara::media {

Result<std::unique_ptr<AudioFileReaderBackend>> openAudioFile(const QString& path);
Result<std::unique_ptr<AudioFileReaderBackend>> openAudioData(QByteArray bytes, const QString& name);
Result<std::unique_ptr<AudioFileWriterBackend>> createAudioFile(const QString& path, int sampleRate, int channelCount,
                                                                const AudioFileOptions& options);
Result<std::unique_ptr<AudioReaderBackend>> openAudioReader(const QString& path, const AudioReaderOptions& options);
Status extractAudioTrack(const QString& moviePath, int audioTrack, const QString& destination, const std::atomic<bool>* cancel);
Result<std::unique_ptr<CameraFrameDecoderBackend>> createCameraFrameDecoder(std::uint32_t pixelFormat, QSize size,
                                                                            std::size_t bytesPerLine);
std::unique_ptr<EncodedPeakGuardBackend> createEncodedPeakGuard(int channels, int sampleRate, std::int64_t bitRate, double ceilingDb);
std::unique_ptr<EncodedPeakMeterBackend> createEncodedPeakMeter(int channels, int sampleRate, std::int64_t bitRate);
Result<std::unique_ptr<GifWriterBackend>> createGifWriter(const QString& path, QSize size, Durability durability);
Result<std::unique_ptr<KeyFrameReaderBackend>> openKeyFrameReader(const QString& path, int videoTrack, QSize maximumSize);
Result<MovieInfo> probeMovie(const QString& path);
Result<std::unique_ptr<MovieWriterBackend>> createMovieWriter(const MovieWriterSettings& settings);
std::unique_ptr<PictureScalerBackend> createPictureScaler();
std::unique_ptr<ThumbnailGeneratorBackend> createThumbnailGenerator(const QString& path);
Result<std::unique_ptr<VideoFrameReaderBackend>> openVideoReader(const QString& path, const VideoReaderOptions& options);
std::unique_ptr<PictureConverterBackend> createPictureConverter();
Result<std::vector<StoredVideoFrame>> readStoredVideoFrames(const QString& path, int videoTrack, std::size_t limit,
                                                            const std::function<bool()>& interrupt);

// The module's one backend, for its entry and for tests that build the module's code in.
const MediaBackend& engineBackend();

} // namespace kelvara::media

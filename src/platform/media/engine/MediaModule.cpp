// The module "kelvara-media": movies and sound through FFmpeg and libsndfile, filter graphs aside.

#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"

namespace kelvara::media {

namespace {

class Backend final : public MediaBackend {
public:
    Result<std::unique_ptr<AudioFileReaderBackend>> openAudioFile(const QString& path) const override
    {
        return media::openAudioFile(path);
    }
    Result<std::unique_ptr<AudioFileReaderBackend>> openAudioData(QByteArray bytes, const QString& name) const override
    {
        return media::openAudioData(std::move(bytes), name);
    }
    Result<std::unique_ptr<AudioFileWriterBackend>> createAudioFile(const QString& path, int sampleRate, int channelCount,
                                                                    const AudioFileOptions& options) const override
    {
        return media::createAudioFile(path, sampleRate, channelCount, options);
    }
    Result<std::unique_ptr<AudioReaderBackend>> openAudioReader(const QString& path, const AudioReaderOptions& options) const override
    {
        return media::openAudioReader(path, options);
    }
    Status writeAudioTrackFile(const QString& moviePath, int audioTrack, const QString& destination,
                               const std::atomic<bool>* cancel) const override
    {
        return extractAudioTrack(moviePath, audioTrack, destination, cancel);
    }
    Result<std::unique_ptr<CameraFrameDecoderBackend>> createCameraFrameDecoder(std::uint32_t pixelFormat, QSize size,
                                                                                std::size_t bytesPerLine) const override
    {
        return media::createCameraFrameDecoder(pixelFormat, size, bytesPerLine);
    }
    std::unique_ptr<EncodedPeakGuardBackend> createEncodedPeakGuard(int channels, int sampleRate, std::int64_t bitRate,
                                                                    double ceilingDb) const override
    {
        return media::createEncodedPeakGuard(channels, sampleRate, bitRate, ceilingDb);
    }
    std::unique_ptr<EncodedPeakMeterBackend> createEncodedPeakMeter(int channels, int sampleRate,
                                                                    std::int64_t bitRate) const override
    {
        return media::createEncodedPeakMeter(channels, sampleRate, bitRate);
    }
    Result<std::unique_ptr<GifWriterBackend>> createGifWriter(const QString& path, QSize size,
                                                              Durability durability) const override
    {
        return media::createGifWriter(path, size, durability);
    }
    Result<std::unique_ptr<KeyFrameReaderBackend>> openKeyFrameReader(const QString& path, int videoTrack,
                                                                      QSize maximumSize) const override
    {
        return media::openKeyFrameReader(path, videoTrack, maximumSize);
    }
    Result<MovieInfo> probeMovie(const QString& path) const override { return media::probeMovie(path); }
    Result<std::unique_ptr<MovieWriterBackend>> createMovieWriter(const MovieWriterSettings& settings) const override
    {
        return media::createMovieWriter(settings);
    }
    std::unique_ptr<PictureScalerBackend> createPictureScaler() const override { return media::createPictureScaler(); }
    std::unique_ptr<ThumbnailGeneratorBackend> createThumbnailGenerator(const QString& path) const override
    {
        return media::createThumbnailGenerator(path);
    }
    Result<std::unique_ptr<VideoFrameReaderBackend>> openVideoReader(const QString& path,
                                                                     const VideoReaderOptions& options) const override
    {
        return media::openVideoReader(path, options);
    }
    std::unique_ptr<PictureConverterBackend> createPictureConverter() const override { return media::createPictureConverter(); }
    Result<std::vector<StoredVideoFrame>> readStoredVideoFrames(const QString& path, int videoTrack, std::size_t limit,
                                                                const std::function<bool()>& interrupt) const override
    {
        return media::readStoredVideoFrames(path, videoTrack, limit, interrupt);
    }

    AVFrame* referFrame(const AVFrame* frame, AVFrame* into) const override
    {
        if (!into)
            into = av_frame_alloc();
        else
            av_frame_unref(into);
        // Without memory for the reference the copy is null, as a picture that could not be made.
        if (into && av_frame_ref(into, frame) < 0)
            av_frame_free(&into);
        return into;
    }
    void releaseFrame(AVFrame* frame) const override { av_frame_free(&frame); }
    bool hasPicture(const AVFrame* frame) const override { return frame->data[0] != nullptr; }
    bool isFrameWritable(const AVFrame* frame) const override { return av_frame_is_writable(const_cast<AVFrame*>(frame)); }
    void setPictureMemoryForTests(PictureMemory memory) const override { media::setPictureMemoryForTests(memory); }
};

} // namespace

const MediaBackend& engineBackend()
{
    static const Backend backend = [] {
        initialiseMedia();
        return Backend();
    }();
    return backend;
}

} // namespace kelvara::media

extern "C" __attribute__((visibility("default"))) const kelvara::media::MediaBackend* kelvara_media_backend()
{
    return &kelvara::media::engineBackend();
}

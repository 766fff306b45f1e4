#pragma once

// Internal to the media library: what the media module, "kelvara-media" (FFmpeg and libsndfile),
// and the filters module, "kelvara-filters" (FFmpeg's filter graphs), implement. FFmpeg and its
// codec libraries are most of what a process maps and relocates as it starts, so only the modules
// link them; the library's classes forward to these interfaces, and the media module is loaded on
// first use or ahead of it (`preloadMediaInBackground`). The filter library brings as many
// libraries again (speech synthesis, linear algebra, GPU scaling...), which opening and playing a
// movie never needs, so its module is loaded only when a filter graph is first made.

#include "core/Result.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/AudioFilterGraph.h"
#include "platform/media/AudioReader.h"
#include "platform/media/CameraFrameDecoder.h"
#include "platform/media/EncodedPeakGuard.h"
#include "platform/media/GifWriter.h"
#include "platform/media/KeyFrameReader.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/PictureScaler.h"
#include "platform/media/ThumbnailGenerator.h"
#include "platform/media/VideoFilterGraph.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/media/VideoPacketIndex.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct AVFrame;

namespace kelvara::media {

// Each interface holds the public class's methods of the same name.
class AudioFileReaderBackend {
public:
    virtual ~AudioFileReaderBackend() = default;
    virtual int sampleRate() const = 0;
    virtual int channelCount() const = 0;
    virtual std::int64_t frameCount() const = 0;
    virtual Result<std::int64_t> read(float* interleaved, std::int64_t frameCount) = 0;
    virtual Result<std::vector<float>> readAll() = 0;
    virtual Status seek(std::int64_t frame) = 0;
};

class AudioFileWriterBackend {
public:
    virtual ~AudioFileWriterBackend() = default;  // cancels when not finished
    virtual Status write(const float* interleaved, std::int64_t frameCount) = 0;
    virtual Status finish() = 0;
    virtual void cancel() = 0;
    virtual std::int64_t framesWritten() const = 0;
    virtual int sampleRate() const = 0;
    virtual int channelCount() const = 0;
};

class AudioFilterGraphBackend {
public:
    virtual ~AudioFilterGraphBackend() = default;
    virtual Status push(const float* interleaved, std::int64_t frameCount) = 0;
    virtual Status finish() = 0;
    virtual Result<std::int64_t> pull(std::vector<float>& out) = 0;
    virtual std::int64_t framesIn() const = 0;
    virtual std::int64_t framesOut() const = 0;
    virtual int sampleRate() const = 0;
    virtual int channelCount() const = 0;
};

class AudioReaderBackend {
public:
    virtual ~AudioReaderBackend() = default;
    virtual std::optional<AudioBuffer> nextBuffer() = 0;
    virtual bool nextBuffer(AudioBuffer& buffer) = 0;
    virtual ReaderStatus status() const = 0;
    virtual QString errorMessage() const = 0;
    virtual Error error() const = 0;
    virtual void cancel() = 0;
    virtual Status seek(double startTime, std::optional<double> duration) = 0;
    virtual int sampleRate() const = 0;
    virtual int channelCount() const = 0;
    virtual std::int64_t framesRead() const = 0;
    virtual std::int64_t bufferedFrames() const = 0;
};

class CameraFrameDecoderBackend {
public:
    virtual ~CameraFrameDecoderBackend() = default;
    virtual std::size_t frameBytes() const = 0;
    virtual Result<QImage> decode(const std::uint8_t* data, std::size_t bytes) = 0;
};

class EncodedPeakGuardBackend {
public:
    virtual ~EncodedPeakGuardBackend() = default;
    // `gains`, when given, takes the gain each given-out frame was lowered by.
    virtual void process(const float* in, std::int64_t frames, std::vector<float>& out, std::vector<float>* gains) = 0;
    virtual void finish(std::vector<float>& out, std::vector<float>* gains) = 0;
};

class EncodedPeakMeterBackend {
public:
    virtual ~EncodedPeakMeterBackend() = default;
    virtual void add(const float* in, std::int64_t frames) = 0;
    virtual std::vector<double> finish() = 0;
    virtual int blockFrames() const = 0;
};

class GifWriterBackend {
public:
    virtual ~GifWriterBackend() = default;  // cancels when not finished
    virtual Status appendPicture(const QImage& picture, std::int64_t centiseconds) = 0;
    virtual Status finish(std::int64_t endCentiseconds) = 0;
    virtual void cancel() = 0;
    virtual std::int64_t picturesWritten() const = 0;
    virtual std::vector<std::int64_t> pictureBytes() const = 0;
};

class KeyFrameReaderBackend {
public:
    virtual ~KeyFrameReaderBackend() = default;
    virtual std::optional<VideoFrame> next(const std::function<bool()>& interrupt) = 0;
    virtual int rotationDegrees() const = 0;
};

class MovieWriterBackend {
public:
    virtual ~MovieWriterBackend() = default;  // cancels when neither finished nor cancelled
    virtual const MovieWriterSettings& settings() const = 0;
    virtual bool isReadyForMoreMediaData() const = 0;
    virtual double videoQueueFill() const = 0;
    virtual Status appendVideoFrame(const QImage& frame, double time) = 0;
    // `picture`: see MovieWriter::appendVideoFrame.
    virtual Status appendVideoFrame(const uchar* bgra, qsizetype bytesPerLine, double time, std::uint64_t picture) = 0;
    virtual Status appendSharedVideoFrame(const QImage& frame, double time) = 0;
    // `into`: the converted frame's picture, made or reused.
    virtual Status convertVideoFrame(const QImage& frame, AVFrame*& into) const = 0;
    virtual Status appendConvertedVideoFrame(const AVFrame* frame, double time) = 0;
    virtual Status appendAudio(int track, const float* interleaved, std::int64_t frameCount, double time) = 0;
    virtual Status finish() = 0;
    virtual void cancel() = 0;
    virtual bool hasFailed() const = 0;
    virtual QString errorMessage() const = 0;
    virtual std::optional<Error> failure() const = 0;
    virtual WriterDropCounts dropCounts() const = 0;
    virtual std::int64_t videoFramesWritten() const = 0;
    virtual QString partialPath() const = 0;
};

class PictureScalerBackend {
public:
    virtual ~PictureScalerBackend() = default;
    virtual Result<QImage> scale(const QImage& source, QSize size) = 0;
};

// Not thread-safe: the generator serialises its calls.
class ThumbnailGeneratorBackend {
public:
    virtual ~ThumbnailGeneratorBackend() = default;
    virtual Result<Thumbnail> frameAt(double time, const ThumbnailOptions& options) = 0;
};

class VideoFilterGraphBackend {
public:
    virtual ~VideoFilterGraphBackend() = default;
    virtual Status push(int input, const QImage& picture, std::int64_t time) = 0;
    virtual Status finish(int input) = 0;
    virtual Result<std::vector<FilteredPicture>> pull() = 0;
};

class VideoFrameReaderBackend {
public:
    virtual ~VideoFrameReaderBackend() = default;
    virtual std::optional<VideoFrame> nextFrame(const std::function<bool()>& interrupt) = 0;
    virtual bool wasInterrupted() const = 0;
    virtual ReaderStatus status() const = 0;
    virtual QString errorMessage() const = 0;
    virtual Error error() const = 0;
    virtual void cancel() = 0;
    virtual Status seek(double startTime, std::optional<double> endTime, SeekLanding landing) = 0;
    virtual bool moveStartForward(double startTime) = 0;
    virtual void setOutputSize(QSize size) = 0;
    virtual QSize naturalSize() const = 0;
    virtual QSize outputSize() const = 0;
    virtual int rotationDegrees() const = 0;
    virtual double nominalFrameRate() const = 0;
    virtual VideoReaderCounts counts() const = 0;
};

class PictureConverterBackend {
public:
    virtual ~PictureConverterBackend() = default;
    virtual Result<QImage> convert(const DecodedPicture& picture) = 0;
};

// Reaches a decoded picture's frame, which only the module reads.
struct DecodedPictureAccess {
    static DecodedPicture make(std::shared_ptr<const AVFrame> frame, QSize outputSize, bool sharp)
    {
        DecodedPicture picture;
        picture.m_frame = std::move(frame);
        picture.m_outputSize = outputSize;
        picture.m_sharp = sharp;
        return picture;
    }
    static const AVFrame* frame(const DecodedPicture& picture) { return picture.m_frame.get(); }
    static bool sharp(const DecodedPicture& picture) { return picture.m_sharp; }
};

// Where scaler pictures get their memory: av_malloc, unless a test guards it.
struct PictureMemory {
    void* (*allocate)(std::size_t bytes) = nullptr;
    void (*release)(void* memory) = nullptr;
};

// The module's entry points, one object for the process.
class MediaBackend {
public:
    virtual ~MediaBackend() = default;
    virtual Result<std::unique_ptr<AudioFileReaderBackend>> openAudioFile(const QString& path) const = 0;
    virtual Result<std::unique_ptr<AudioFileReaderBackend>> openAudioData(QByteArray bytes, const QString& name) const = 0;
    virtual Result<std::unique_ptr<AudioFileWriterBackend>> createAudioFile(const QString& path, int sampleRate, int channelCount,
                                                                            const AudioFileOptions& options) const = 0;
    virtual Result<std::unique_ptr<AudioReaderBackend>> openAudioReader(const QString& path, const AudioReaderOptions& options) const = 0;
    virtual Status writeAudioTrackFile(const QString& moviePath, int audioTrack, const QString& destination,
                                       const std::atomic<bool>* cancel) const = 0;
    virtual Result<std::unique_ptr<CameraFrameDecoderBackend>> createCameraFrameDecoder(std::uint32_t pixelFormat, QSize size,
                                                                                        std::size_t bytesPerLine) const = 0;
    virtual std::unique_ptr<EncodedPeakGuardBackend> createEncodedPeakGuard(int channels, int sampleRate, std::int64_t bitRate,
                                                                            double ceilingDb) const = 0;
    virtual std::unique_ptr<EncodedPeakMeterBackend> createEncodedPeakMeter(int channels, int sampleRate,
                                                                            std::int64_t bitRate) const = 0;
    virtual Result<std::unique_ptr<GifWriterBackend>> createGifWriter(const QString& path, QSize size,
                                                                      Durability durability) const = 0;
    virtual Result<std::unique_ptr<KeyFrameReaderBackend>> openKeyFrameReader(const QString& path, int videoTrack,
                                                                              QSize maximumSize) const = 0;
    // The file read as `MovieAsset::probe` does, without its sharing of answers.
    virtual Result<MovieInfo> probeMovie(const QString& path) const = 0;
    virtual Result<std::unique_ptr<MovieWriterBackend>> createMovieWriter(const MovieWriterSettings& settings) const = 0;
    virtual std::unique_ptr<PictureScalerBackend> createPictureScaler() const = 0;
    virtual std::unique_ptr<ThumbnailGeneratorBackend> createThumbnailGenerator(const QString& path) const = 0;
    virtual Result<std::unique_ptr<VideoFrameReaderBackend>> openVideoReader(const QString& path,
                                                                             const VideoReaderOptions& options) const = 0;
    virtual std::unique_ptr<PictureConverterBackend> createPictureConverter() const = 0;
    virtual Result<std::vector<StoredVideoFrame>> readStoredVideoFrames(const QString& path, int videoTrack, std::size_t limit,
                                                                        const std::function<bool()>& interrupt) const = 0;
    // A converted frame's picture: a new reference to `frame` (null without memory), or freed.
    virtual AVFrame* referFrame(const AVFrame* frame, AVFrame* into) const = 0;
    virtual void releaseFrame(AVFrame* frame) const = 0;
    virtual bool hasPicture(const AVFrame* frame) const = 0;
    virtual bool isFrameWritable(const AVFrame* frame) const = 0;
    virtual void setPictureMemoryForTests(PictureMemory memory) const = 0;
};

// The module's entry: the backend, FFmpeg initialised.
using OpenMediaBackend = const MediaBackend*();

// The filters module's entry points, one object for the process.
class FilterBackend {
public:
    virtual ~FilterBackend() = default;
    virtual Result<std::unique_ptr<AudioFilterGraphBackend>> createAudioFilterGraph(const QString& description, int sampleRate,
                                                                                    int channelCount) const = 0;
    virtual Result<std::unique_ptr<VideoFilterGraphBackend>> createVideoFilterGraph(const QString& description,
                                                                                    const std::vector<VideoFilterInput>& inputs) const = 0;
};

using OpenFilterBackend = const FilterBackend*();

// The backend, its module loaded on the first call (or by `preloadMediaInBackground`). The error
// names `feature` ("Opening movies") as unavailable, as long as the module cannot be loaded.
Result<const MediaBackend*> mediaBackend(const QString& feature);
// The backend once loaded, else null; for objects that exist only when it was.
const MediaBackend* loadedMediaBackend();
// The filters module's backend, loaded on the first call; errors as for `mediaBackend`.
Result<const FilterBackend*> filterBackend(const QString& feature);

// The features' names in the errors of a module that cannot be loaded.
inline QString readingMoviesFeature() { return QStringLiteral("Opening movies"); }
inline QString writingMoviesFeature() { return QStringLiteral("Writing movies"); }
inline QString readingSoundFeature() { return QStringLiteral("Reading sound"); }
inline QString writingSoundFeature() { return QStringLiteral("Writing sound files"); }
inline QString soundFiltersFeature() { return QStringLiteral("Sound filters"); }
inline QString pictureFeature() { return QStringLiteral("Picture conversion"); }
inline QString cameraFeature() { return QStringLiteral("Camera pictures"); }
inline QString gifFeature() { return QStringLiteral("Writing GIFs"); }

} // namespace kelvara::media

#pragma once

// Reads one video track strictly forward, decoding with frame threads, and hands out BGRA frames
// (the memory layout of QImage::Format_ARGB32_Premultiplied) at their presentation times, or the
// decoded pictures for the taker to convert on a thread of its own.

#include "core/Result.h"
#include "platform/media/ReaderStatus.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct AVFrame;

namespace kelvara {

namespace media {
class PictureConverterBackend;
class VideoFrameReaderBackend;
struct DecodedPictureAccess;
}

// A frame as decoded, before its conversion to BGRA: the decoder's own planes, which hold a
// 4:2:0 picture in 12 bits a pixel where BGRA takes 32. Copies share the planes.
class DecodedPicture {
public:
    DecodedPicture() = default;
    bool isNull() const { return !m_frame; }
    QSize size() const { return m_outputSize; } // of the converted picture

private:
    friend struct media::DecodedPictureAccess;
    std::shared_ptr<const AVFrame> m_frame;
    QSize m_outputSize;
    bool m_sharp = false;
};

// Converts decoded pictures into the very pictures their reader would have handed out, on the
// caller's thread. Keeps its pictures for reuse once their holders let them go.
class PictureConverter {
public:
    PictureConverter();
    ~PictureConverter();
    PictureConverter(PictureConverter&&) noexcept;
    PictureConverter& operator=(PictureConverter&&) noexcept;

    Result<QImage> convert(const DecodedPicture& picture);

private:
    std::unique_ptr<media::PictureConverterBackend> m_converter;
};

struct VideoFrame {
    QImage image;            // Format_ARGB32_Premultiplied; null when the reader hands out decoded pictures
    double time = 0;         // presentation time in seconds of the movie
    double duration = 0;
    DecodedPicture decoded;  // with `VideoReaderOptions::decodedPictures`: the picture, still to convert
};

// Where a seek lands: on the frame shown at the time, or on the key frame at or before it (the
// cheapest frame to reach), after which frames follow in order.
enum class SeekLanding {
    exact,
    keyFrame,
};

// How frames delivered at another size than the stored one are filtered.
enum class ScalingFilter {
    bicubic,
    lanczos, // sharper on large reductions, a little slower
};

struct VideoReaderOptions {
    int videoTrack = 0;               // index among the file's video tracks
    double startTime = 0;             // the first frame is the one shown at this time
    std::optional<double> endTime;    // frames starting at or after it are not delivered
    QSize outputSize;                 // empty: the stored size
    ScalingFilter scaling = ScalingFilter::bicubic;
    int threadCount = 0;              // 0: one per core
    int conversionThreads = 1;        // threads sharing the colour conversion of one frame
    // Frames carry the decoded picture in place of the converted one; the taker converts it
    // (PictureConverter) when it needs the pixels.
    bool decodedPictures = false;
};

// What a reader has done since it was opened.
struct VideoReaderCounts {
    std::int64_t decoded = 0;     // frames out of the decoder
    std::int64_t converted = 0;   // frames converted for delivery, or handed out as decoded
};

class VideoFrameReader {
public:
    static Result<std::unique_ptr<VideoFrameReader>> open(const QString& path, const VideoReaderOptions& options = {});
    ~VideoFrameReader();
    VideoFrameReader(const VideoFrameReader&) = delete;
    VideoFrameReader& operator=(const VideoFrameReader&) = delete;

    // The next frame in presentation order, or none when the track is done or the reader failed
    // (see `status`).
    std::optional<VideoFrame> nextFrame();
    // The same, giving up between two decoded frames once `interrupt` says so: then none comes back,
    // `wasInterrupted` is true and a later call goes on where this one stopped.
    std::optional<VideoFrame> nextFrame(const std::function<bool()>& interrupt);
    bool wasInterrupted() const;

    ReaderStatus status() const;
    QString errorMessage() const;
    // Why the reader failed; `ErrorKind::cutOff` when the file ends before its data does.
    Error error() const;
    // Stops reading; later calls return none and the status is cancelled.
    void cancel();

    // Moves the reader without reopening the file: the next frame is the one the landing names for
    // `startTime`, and frames at or after `endTime` are not delivered. A completed reader reads again.
    Status seek(double startTime, std::optional<double> endTime = std::nullopt, SeekLanding landing = SeekLanding::exact);
    // Moves the start later without going back to a key frame, so that decoding goes on from where
    // it is: the frames before the new start are decoded but not delivered. False (and nothing
    // changes) when `startTime` lies before the start, the frame shown at it was delivered already,
    // or a key frame lies between where decoding stands and `startTime` (going there is quicker).
    bool moveStartForward(double startTime);
    // The size of the frames delivered from now on; empty: the stored size.
    void setOutputSize(QSize size);

    QSize naturalSize() const;   // the stored size of the track
    QSize outputSize() const;    // the size of the delivered frames
    int rotationDegrees() const;
    double nominalFrameRate() const;
    VideoReaderCounts counts() const;

private:
    // Implemented by the media module.
    using Impl = media::VideoFrameReaderBackend;
    explicit VideoFrameReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara

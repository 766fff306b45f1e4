#pragma once

// Internal to the media library: FFmpeg ownership helpers and the guarded way every file is opened.

#include "core/Result.h"
#include "platform/media/MediaBackend.h"
#include "platform/media/MediaErrors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QString>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara::media {

struct FormatInputDeleter {
    void operator()(AVFormatContext* context) const;
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

using FormatInput = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Sws = std::unique_ptr<SwsContext, SwsDeleter>;
using Swr = std::unique_ptr<SwrContext, SwrDeleter>;

inline Frame makeFrame() { return Frame(av_frame_alloc()); }
inline Packet makePacket() { return Packet(av_packet_alloc()); }

// Inline, as the filters module uses them too.

// Quietens FFmpeg's logging once per process.
inline void initialiseMedia()
{
    static std::once_flag once;
    // The encoders' statistics and the demuxers' notes are not for our users' terminals.
    std::call_once(once, [] {
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
    });
}

// FFmpeg's text for an error code.
inline QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// `outOfMemory` for FFmpeg's codes of a failed allocation, else `otherwise`.
inline ErrorKind errorKindOf(int code, ErrorKind otherwise)
{
    return code == AVERROR(ENOMEM) ? ErrorKind::outOfMemory : otherwise;
}

// Opens an untrusted media file: the file protocol only, the allowed demuxers only, no external
// references; stream information is read.
Result<FormatInput> openMediaFile(const QString& path);

// For a file shorter than its index says: the time of the stream's first sample whose data is
// missing. None when all of the stream's data is there (or the file keeps no index).
std::optional<double> dataCutOffAt(const AVFormatContext* format, const AVStream* stream);

// True for a packet of the stream at or after its cut: its data is missing or partial, and a
// decoder must not see it.
bool isBeyondCut(const AVPacket* packet, const AVStream* stream, std::optional<double> cutOffAt);

// A QuickTime track's edit may end where its last frame starts, or before it when B-frames delay
// the last frames: the demuxer marks those frames as outside the edit. A frame decoded within the
// track's span is still the track's and is shown; a tail cut off by the edit (decoded after the
// span) stays out. Clears the mark on such a packet of a video stream.
void keepFrameBeyondEdit(AVPacket* packet, const AVStream* stream);

// The stream index of the n-th stream of a kind, or -1.
int streamOfKind(const AVFormatContext* format, AVMediaType kind, int kindIndex);

// A decoder for the stream, opened; `threadCount` 0 means one per core, frame and slice threads.
Result<CodecContext> openDecoder(const AVStream* stream, int threadCount);

// Clockwise display rotation stored in the stream's display matrix (0, 90, 180 or 270).
int streamRotation(const AVStream* stream);

double toSeconds(int64_t value, AVRational timeBase);
// A decoded frame's presentation stamp: the decoder's best guess, else its own; none when neither is known.
std::optional<int64_t> frameStamp(const AVFrame* frame);

// Pictures swscale writes into. Its vector code stores whole blocks of pixels and may run past the
// end of a row and past the last row, inside the library where no sanitizer sees it; so rows are
// padded to a whole number of the widest block and spare bytes follow the last row. The image
// shows only its size; a copy of it is an ordinary image.
struct PictureLayout {
    qsizetype bytesPerLine = 0;
    qsizetype bytes = 0;   // the rows and the spare bytes after them
};
PictureLayout scalerPictureLayout(QSize size, QImage::Format format);
// A null image when the size is empty or too large, or memory runs out.
QImage scalerPicture(QSize size, QImage::Format format);

// Has swscale convert a whole source picture into `image`, which came from `scalerPicture` and is
// not shared. `threaded`: the context was made with threads, which only the frame interface uses.
bool scaleIntoPicture(SwsContext* context, const AVFrame* source, QImage& image, bool threaded);
bool scaleIntoPicture(SwsContext* context, const uint8_t* const planes[], const int strides[], int sourceHeight,
                      QImage& image);

void setPictureMemoryForTests(PictureMemory memory);

// Converts decoded video frames to BGRA QImages (Format_ARGB32_Premultiplied), optionally scaled,
// with the frame's YUV matrix and range (tagged values first, else BT.709 for HD and BT.601 below).
// A picture handed out is drawn into again once its holders have let it go, so a steady stream
// of frames does not ask the system for fresh memory each time.
class FrameConverter {
public:
    // `threads`: threads that share the conversion of one picture; 1 converts on the caller's.
    explicit FrameConverter(int threads = 1) : m_threads(std::max(1, threads)) {}

    // `sharp` scales with Lanczos in place of bicubic. `frame` is reference counted (as decoded).
    Result<QImage> convert(const AVFrame* frame, QSize outputSize, bool sharp = false);

private:
    QImage picture(QSize size, QImage::Format format);

    Sws m_sws;
    int m_threads = 1;
    int m_srcWidth = 0, m_srcHeight = 0, m_srcFormat = -1, m_colorspace = -1, m_range = -1;
    QSize m_outputSize;
    bool m_sharp = false;
    std::vector<QImage> m_pictures;
};

} // namespace kelvara::media

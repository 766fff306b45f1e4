#pragma once

// Writes a movie: one video track encoded from BGRA frames (H.264 in MP4 or HEVC in MOV) and any
// number of audio tracks (AAC, or float PCM stored as delivered). The file is written under a
// temporary name beside the target and renamed into place only when `finish` succeeds; on failure
// or cancel only that partial file is removed, so a file already at the target is never lost.
// (Recordings may write in place instead; see `writeInPlace`.)
//
// Appends copy what they are given and return; each track is encoded on its own threads (video
// frames are converted several at a time, in order) and a muxer interleaves the tracks into the
// file. An encoding or writing failure shows at the next append or at `finish`.
// Offline mode: an append waits while the track's queue is full, so nothing is lost.
// Live mode: a capture callback never waits; what does not fit is dropped and counted.

#include "core/Result.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct AVFrame;

namespace kelvara {

enum class MovieContainer {
    mp4,
    mov,
};

enum class VideoCodec {
    h264,
    hevc,
};

// The colour primaries the video track is tagged with; the matrix and transfer are BT.709 either way.
enum class ColourPrimaries {
    bt709,
    displayP3,   // P3 with the D65 white point
};

enum class AudioEncoding {
    aac,        // stored at the track's rate and channels, `bitRate` bits per second
    pcmFloat,   // 32-bit float samples stored as delivered (QuickTime movies only)
};

struct AudioTrackSettings {
    AudioEncoding encoding = AudioEncoding::aac;
    int sampleRate = 48000;     // the rate and channel count of the samples handed in
    int channelCount = 2;
    std::int64_t bitRate = 128000;
    // Track metadata. (`microphoneTrackKey`, "1") marks the microphone track.
    std::vector<std::pair<QString, QString>> metadata;
};

struct MovieWriterSettings {
    QString path;
    MovieContainer container = MovieContainer::mp4;
    VideoCodec codec = VideoCodec::h264;
    int width = 0;   // even
    int height = 0;  // even
    std::int64_t averageBitRate = 0;  // bits per second; 0: the encoder's default quality
    int keyFrameInterval = 0;         // frames; 0: the encoder's default
    // A key frame at least this often in the movie's time, whatever rate the frames come at (a
    // take that slows down keeps its key frames as close); 0: by the frame count only.
    double keyFrameSeconds = 0;
    double expectedFrameRate = 0;     // 0: unknown
    int rotationDegrees = 0;          // clockwise display rotation stored in the track: 0, 90, 180, 270
    ColourPrimaries colourPrimaries = ColourPrimaries::bt709;
    QString encoderPreset;            // x264/x265 preset; empty: a fast default
    int constantRateFactor = 0;       // x264/x265 constant quality (lower is better), in place of the bit rate; 0: none
    int encoderThreads = 0;           // H.264 encoder's threads; 0: its own choice (one and a half per core)
    bool fragmented = false;          // a cut-off file still plays up to its last fragment
    double fragmentSeconds = 0;       // fragmented: a new fragment after this long, key frame or not; 0: at key frames
    // Writes straight into `path`, a plain file the caller has created (exclusively) and owns,
    // instead of into a partial file renamed at `finish`. A crash then leaves the fragmented movie
    // under its own name, where the clean-up of stale partial files never takes it; failure and
    // cancel leave the file to the caller.
    bool writeInPlace = false;
    // Room held on the movie's volume from the start; when the disk fills it is given back, so
    // what the writer already holds still reaches the file, which is then finished (`finish`
    // completes it and reports the full disk). 0: none, and a full disk loses what is in the writer.
    std::int64_t spaceReserveBytes = 0;
    bool live = false;
    // Frames in the writer in live mode (converting or waiting to be encoded); 0: about 0.75 s at
    // the expected frame rate, within 256 MB, so the encoder's slow start loses nothing.
    int liveVideoQueueCapacity = 0;
    // Frames in the writer otherwise; 0: enough to keep its converters and the encoder busy.
    int offlineVideoQueueCapacity = 0;
    int liveAudioQueueCapacity = 2000; // audio buffers waiting in live mode, per track
    // Audio timeline: a buffer stamped within `audioDriftLimit` seconds of where its track ends
    // follows on directly (clock jitter and drift); a later one leaves a gap that is filled with
    // silence up to `audioGapFillLimit` seconds, and left empty beyond (the samples keep their
    // time; float PCM outside a fragmented movie cannot hold a gap and follows on instead); an
    // earlier one loses the samples that fall on sound already written.
    double audioDriftLimit = 0.02;
    double audioGapFillLimit = 2.0;
    std::vector<AudioTrackSettings> audioTracks;
};

// The fragments of a recording being written: short, so a crash loses little of it.
inline constexpr double recordingFragmentSeconds = 0.25;

// Counts of what live mode dropped, and of the encoded packets whose times the container could
// not have stored: mended (a picture's) or dropped (sound's) before it saw them.
struct WriterDropCounts {
    std::int64_t videoFrames = 0;
    std::int64_t audioBuffers = 0;
    std::int64_t packetsMended = 0;
    std::int64_t packetsDropped = 0;
    bool operator==(const WriterDropCounts&) const = default;
};

// A frame already converted to the writer's Y'CbCr 4:2:0 (`MovieWriter::convertVideoFrame`): 3/8 of
// the BGRA picture's memory, which can be drawn into again as soon as it is converted. Copies
// share the pixels.
class ConvertedVideoFrame {
public:
    ConvertedVideoFrame() = default;
    ~ConvertedVideoFrame();
    ConvertedVideoFrame(const ConvertedVideoFrame& other);
    ConvertedVideoFrame& operator=(const ConvertedVideoFrame& other);
    ConvertedVideoFrame(ConvertedVideoFrame&& other) noexcept;
    ConvertedVideoFrame& operator=(ConvertedVideoFrame&& other) noexcept;

    bool isNull() const;
    // No copy and not the writer holds the pixels any more: converting into it changes nothing
    // anyone reads.
    bool isDetached() const;

private:
    friend class MovieWriter;
    AVFrame* m_frame = nullptr;
};

namespace media {
class MovieWriterBackend;
}

class MovieWriter {
public:
    static Result<std::unique_ptr<MovieWriter>> create(const MovieWriterSettings& settings);
    ~MovieWriter();  // cancels when neither finished nor cancelled
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    const MovieWriterSettings& settings() const;

    // Video frame times are stored in units of 1/videoTimeScale s; `storedVideoTime` is the time
    // a frame handed in at `seconds` has when the movie is read back.
    static constexpr int videoTimeScale = 60000;
    static double storedVideoTime(double seconds);

    // Offline: always true. Live: false while the video queue is full.
    bool isReadyForMoreMediaData() const;
    // Live: how full the video queue is, 0 to 1 (near 1 the encoder is falling behind and frames
    // are about to be dropped). Offline: 0, as the writer waits for room.
    double videoQueueFill() const;

    // A frame of width x height BGRA pixels (Format_ARGB32_Premultiplied or Format_RGB32) at
    // `time` seconds; times must increase. A frame at a time that is not valid, not after the
    // previous frame's or hours after it is refused without failing the movie. In live mode a
    // frame that does not fit or is refused is counted as dropped and the call still succeeds.
    Status appendVideoFrame(const QImage& frame, double time);
    // Rows whose pixels the source names (`picture`, as `ScreenFrame::picture`; 0: none): a frame
    // naming the same picture as the frame this writer took last is that picture again, encoded
    // from its conversion without a copy or a conversion of its own.
    Status appendVideoFrame(const uchar* bgra, qsizetype bytesPerLine, double time, std::uint64_t picture = 0);
    // As above, but the writer keeps a shared copy of `frame` until it has read it instead of
    // copying its pixels; the picture must own its pixels (not wrap memory the caller reuses).
    // Drawing into the caller's copy meanwhile detaches it, as for any shared picture.
    Status appendSharedVideoFrame(const QImage& frame, double time);
    // Converts `frame` (as for `appendVideoFrame`) into `into`, reusing its pixels when it is
    // detached. Any thread may convert while others append.
    Status convertVideoFrame(const QImage& frame, ConvertedVideoFrame& into) const;
    // A frame converted by this writer; the writer keeps a shared copy until the encoder has taken
    // it, so `frame` is detached again soon after.
    Status appendConvertedVideoFrame(const ConvertedVideoFrame& frame, double time);

    // Interleaved float samples for audio track `track` (index into `audioTracks`), of any count.
    // The first buffer's time places the track; later buffers are placed by the audio timeline
    // limits of the settings. A buffer at a time that is not valid or hours away is refused like a
    // frame.
    Status appendAudio(int track, const float* interleaved, std::int64_t frameCount, double time);

    // Flushes the encoders, completes the file and moves it into place.
    Status finish();
    // Abandons the movie and removes the partial file (in place: closes the file as it is).
    void cancel();

    bool hasFailed() const;
    QString errorMessage() const;
    // The failure with its kind; none while the movie is sound.
    std::optional<Error> failure() const;
    WriterDropCounts dropCounts() const;
    std::int64_t videoFramesWritten() const;
    // The file being written before `finish` moves it to `settings().path` (in place: that path).
    QString partialPath() const;

    // Average bit rate of an export: width x height x factor (5 for H.264, 3 for HEVC).
    static std::int64_t baseBitRate(int width, int height, VideoCodec codec);

private:
    // Implemented by the media module.
    using Impl = media::MovieWriterBackend;
    explicit MovieWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara

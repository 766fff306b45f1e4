#pragma once

// Internal to the movie writer: the container side of a movie being written. The stream encoders
// run on their own threads and hand their packets here; the muxer interleaves them into the file.
// `WriterFailure` keeps the first error any part of the writer meets, from any thread.
//
// Each track's packets reach the container in decoding order with times it can store: a decoding
// time not after the track's previous one is moved just past it (a picture) or the packet dropped
// (sound, which covers that time already), a presentation time before the decoding time is
// raised to it, and every packet lasts until the track's next one. The container's library aborts
// the whole program on times it cannot store, and guesses a picture's length from the nominal
// frame rate, which a take on a busy machine does not keep: so the newest packet of each track
// waits until the next one says how long it lasts.
//
// The muxer writes the file itself, so that a disk that fills does not lose what is in the
// writer: room kept from the start (`open`'s reserve) is given back at the first write that finds
// the disk full, the write goes on, and from then on the writer takes nothing new but finishes
// what it holds and closes the file.

#include "core/Result.h"
#include "platform/media/AudioTimeline.h"
#include "platform/media/engine/MediaSupport.h"
#include "platform/media/MovieWriter.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara::media {

class WriterFailure {
public:
    // Keeps `error` unless an earlier one is kept already.
    void fail(const Error& error);
    bool hasFailed() const;
    std::optional<Error> error() const;

private:
    mutable std::mutex m_mutex;
    std::optional<Error> m_error;
};

// Room held on a volume by a file of no name (it goes with its descriptor, even on a crash).
class SpaceReserve {
public:
    SpaceReserve() = default;
    // Holds `bytes` in `folder`; none when the volume has no room for them or cannot hold them.
    static SpaceReserve make(const QString& folder, std::int64_t bytes);
    ~SpaceReserve();
    SpaceReserve(SpaceReserve&& other) noexcept;
    SpaceReserve& operator=(SpaceReserve&& other) noexcept;

    bool isHeld() const { return m_fd >= 0; }
    // Gives the room back; whether there was any to give.
    bool release();

private:
    int m_fd = -1;
};

class MovieMuxer {
public:
    static Result<std::unique_ptr<MovieMuxer>> create(MovieContainer container, const QString& path);
    ~MovieMuxer();
    MovieMuxer(const MovieMuxer&) = delete;
    MovieMuxer& operator=(const MovieMuxer&) = delete;

    // Before `open`: opens `encoder` (set up for `codec`) and adds its track, which takes the
    // encoder's parameters and time base. `kind` ("audio", "video") names it in the errors.
    Result<AVStream*> addEncodedStream(AVCodecContext* encoder, const AVCodec* codec, const char* kind);
    bool wantsGlobalHeaders() const;

    // Opens the file (the file protocol only) and writes the header. Fragmented: an empty header,
    // on the disk before any sample is taken, then a fragment at each key frame and, when
    // `fragmentSeconds` > 0, after at most that long. `reserveBytes` > 0: that much room is held
    // beside the file for when the disk fills.
    Status open(bool fragmented, double fragmentSeconds = 0, std::int64_t reserveBytes = 0);

    // Any thread: writes an encoder's packet, its times in `timeBase`, to `stream`. The packet
    // is taken (left blank).
    Status write(AVPacket* packet, AVRational timeBase, const AVStream* stream);
    // Any thread: writes every packet `encoder` has ready to `stream`, using `packet` to hold them.
    Status writeReady(AVCodecContext* encoder, AVPacket* packet, const AVStream* stream);

    // Writes each track's last packet and the trailer, and closes the file.
    Status finish();
    // Closes the file as it is.
    void close();

    // Any thread: the disk filled and the reserve was given back for what was already on its way
    // to the file. Nothing new should be written: the error says why.
    std::optional<Error> spaceRanOut() const;

    // Packets whose times were mended, and packets dropped, before the container saw them.
    struct TimingCounts {
        std::int64_t mended = 0;
        std::int64_t dropped = 0;
        bool operator==(const TimingCounts&) const = default;
    };
    TimingCounts timingCounts() const;

private:
    MovieMuxer() = default;

    struct OutputDeleter {
        void operator()(AVFormatContext* context) const;
    };
    struct TrackTiming {
        Packet held = makePacket();   // the track's newest packet, written once the next one comes
        bool holding = false;
        std::int64_t lastDts = AV_NOPTS_VALUE;
    };
    Status writeHeld(TrackTiming& track, std::int64_t nextDts);
    // The file's own output (the muxer's lock is held, or the muxer is not shared yet).
    int writeOut(const std::uint8_t* data, int size);
    std::int64_t seekIn(std::int64_t offset, int whence);
    // Flushes what is buffered when `flush`; the error of closing, if any.
    int closeFile(bool flush);

    mutable std::mutex m_mutex;
    std::unique_ptr<AVFormatContext, OutputDeleter> m_output;
    std::vector<TrackTiming> m_tracks;   // by stream index
    TimingCounts m_counts;
    QByteArray m_url;
    QString m_path;
    int m_fd = -1;
    AVIOContext* m_io = nullptr;
    SpaceReserve m_reserve;
    std::atomic<bool> m_spaceRanOut{false};
};

} // namespace kelvara::media

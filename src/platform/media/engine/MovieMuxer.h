#pragma once

// Internal to the movie writer: the container side of a movie being written. The stream encoders
// run on their own threads and hand their packets here; the muxer interleaves them into the file.
// `WriterFailure` keeps the first error any part of the writer meets, from any thread.

#include "core/Result.h"
#include "platform/media/AudioTimeline.h"
#include "platform/media/engine/MediaSupport.h"
#include "platform/media/MovieWriter.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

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
    // `fragmentSeconds` > 0, after at most that long.
    Status open(bool fragmented, double fragmentSeconds = 0);

    // Any thread: writes an encoder's packet, its times in `timeBase`, to `stream`.
    Status write(AVPacket* packet, AVRational timeBase, const AVStream* stream);
    // Any thread: writes every packet `encoder` has ready to `stream`, using `packet` to hold them.
    Status writeReady(AVCodecContext* encoder, AVPacket* packet, const AVStream* stream);

    // Writes the trailer and closes the file.
    Status finish();
    // Closes the file as it is.
    void close();

private:
    MovieMuxer() = default;

    struct OutputDeleter {
        void operator()(AVFormatContext* context) const;
    };
    std::mutex m_mutex;
    std::unique_ptr<AVFormatContext, OutputDeleter> m_output;
    QByteArray m_url;
};

} // namespace kelvara::media

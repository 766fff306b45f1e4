#pragma once

// Internal to the movie writer: the video track's encoder. A frame handed in is copied into one of
// a few slots; worker threads convert the slots from BGRA to the encoder's YUV several frames at
// a time, and the encoder thread takes them in the order they came. Memory stays at the slots.

#include "core/Result.h"
#include "platform/media/engine/MediaSupport.h"
#include "platform/media/engine/MovieMuxer.h"
#include "platform/media/MovieWriter.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>

namespace kelvara::media {

// Converts width x height BGRA rows into `picture` as the encoder takes it (Y'CbCr 4:2:0 with the
// settings' colour tags), reusing its pixels when they are its own.
Status convertIntoPicture(AVFrame* picture, const uchar* bgra, qsizetype bytesPerLine, const MovieWriterSettings& settings);

class MovieVideoEncoder {
public:
    // Sets the encoder and its stream up. `capacity` frames may be in the writer at once (copied,
    // converting or waiting for the encoder); 0 chooses from the frame size.
    static Result<std::unique_ptr<MovieVideoEncoder>> create(const MovieWriterSettings& settings, MovieMuxer& muxer,
                                                             WriterFailure& failure, int capacity);
    ~MovieVideoEncoder();
    MovieVideoEncoder(const MovieVideoEncoder&) = delete;
    MovieVideoEncoder& operator=(const MovieVideoEncoder&) = delete;

    // Starts the threads; once the file's header is written.
    void start();

    // Copies a frame of BGRA rows in, or with `held` (the picture the rows lie in) keeps a shared
    // copy of that picture until the rows are converted, or with `converted` (a picture of
    // `convertIntoPicture`, in place of the rows) keeps a reference to it until it is encoded. Rows
    // naming the same `picture` (nonzero) as the frame taken last are that frame's picture again:
    // neither copied nor converted, the encoder is given its conversion again. A time that is not valid or not after the
    // previous frame's is refused (`ErrorKind::badTime`) and changes nothing. When every slot is in
    // use: waits for one when `wait`, else returns false. Other errors: the encoder is closed or
    // the movie failed.
    Result<bool> submit(const uchar* bgra, qsizetype bytesPerLine, double time, bool wait, const QImage& held = QImage(),
                        const AVFrame* converted = nullptr, std::uint64_t picture = 0);
    bool hasRoom() const;
    // How full the writer is, 0 to 1: the larger share of its frame slots and of its copies in
    // use. At 1 a live frame that needs a copy is dropped.
    double fill() const;

    // Encodes what was handed in, drains the encoder and stops the threads.
    Status finish();
    // Stops at once; frames not yet encoded are dropped.
    void abort();

    // Frames handed to the encoder.
    std::int64_t framesEncoded() const;

private:
    struct Impl;
    explicit MovieVideoEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara::media

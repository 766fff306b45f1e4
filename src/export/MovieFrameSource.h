#pragma once

// A movie read forward that keeps the frame to show: the last frame at or before the asked time
// (the first frame before that).
// The webcams and the video overlay items of an export each have one. A time well behind the
// kept frame (clips played out of order) or far beyond it opens the movie again at that time
// instead of reading every frame in between.

#include "core/Result.h"
#include "platform/media/FrameCuts.h"
#include "platform/media/VideoFrameReader.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

namespace kelvara {

// Decoding threads of an export's readers: two keep well ahead of the encoder, and each one more
// holds decoded frames of its own (at 1080p some 7 MB).
inline constexpr int exportDecoderThreads = 2;

class MovieFrameSource {
public:
    static Result<std::unique_ptr<MovieFrameSource>> open(const QString& path);

    // Reads until the next frame's time is after `time` or the movie ends; after its end the last
    // frame stays. Frames stamped inside `cuts` (on the movie's clock) are passed over, and past a
    // cut the frame is chosen as `FrameCuts` says.
    void advanceTo(double time, const FrameCuts& cuts = {});

    const QImage& frame() const { return m_frame; }
    // The frame after the kept one, once read (a null picture otherwise).
    QImage upcoming() const { return m_next ? m_next->image : QImage(); }
    double frameTime() const { return m_time; } // -1 before the first frame
    QSizeF naturalSize() const { return m_natural; }
    bool ended() const { return m_ended; }
    int reopenCount() const { return m_reopens; }

    // A jump back by more than this, or forward by more than `farAhead`, opens the movie again.
    static constexpr double jumpBack = 0.5;
    static constexpr double farAhead = 3.0;

private:
    MovieFrameSource(QString path, std::unique_ptr<VideoFrameReader> reader);
    // The frame read ahead becomes the kept one.
    void take();

    QString m_path;
    std::unique_ptr<VideoFrameReader> m_reader;
    QImage m_frame;
    double m_time = -1;
    std::optional<VideoFrame> m_next;   // read ahead: the frame after the kept one
    bool m_ended = false;
    QSizeF m_natural;
    int m_reopens = 0;
};

// The webcams' readers are movie frame sources.
using WebcamFrameSource = MovieFrameSource;

} // namespace kelvara

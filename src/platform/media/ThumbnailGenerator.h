#pragma once

// Still frames of a movie: the frame shown at a time (within a tolerance), with the track's
// rotation applied, fitted into a maximum size. One generator keeps its decoder open for a series
// of requests; requests are served one at a time.

#include "core/Result.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>

class QObject;

namespace kelvara {

struct Thumbnail {
    QImage image;        // Format_ARGB32_Premultiplied, rotated for display
    double time = 0;     // presentation time of the frame that was used
};

struct ThumbnailOptions {
    QSize maximumSize;                 // empty: no limit; the aspect ratio is kept, never enlarged
    double toleranceBefore = 0;        // seconds; infinity allowed
    double toleranceAfter = 0;
    bool applyRotation = true;
};

class ThumbnailGenerator : public std::enable_shared_from_this<ThumbnailGenerator> {
public:
    static std::shared_ptr<ThumbnailGenerator> create(const QString& path, const ThumbnailOptions& options = {});
    ~ThumbnailGenerator();
    ThumbnailGenerator(const ThumbnailGenerator&) = delete;
    ThumbnailGenerator& operator=(const ThumbnailGenerator&) = delete;

    void setOptions(const ThumbnailOptions& options);
    ThumbnailOptions options() const;

    // Blocking: the frame shown at `time`, or the nearest frame within the tolerances when no
    // frame is shown there (before the first or after the last frame).
    Result<Thumbnail> frameAt(double time);

    // Decodes on a worker thread and hands the result to `done` on the main thread, unless
    // `context` is gone by then (nullptr: always deliver).
    void requestFrame(double time, QObject* context, std::function<void(Result<Thumbnail>)> done);

private:
    struct Impl;
    ThumbnailGenerator(const QString& path, const ThumbnailOptions& options);
    mutable std::mutex m_mutex;
    std::unique_ptr<Impl> d;
};

} // namespace kelvara

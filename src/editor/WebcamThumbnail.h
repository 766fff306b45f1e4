#pragma once

// Choosing the still picture of a webcam movie: a few moments are tried in a fixed order of
// preference, and the first frame bright enough wins (else the brightest one seen), so a camera
// that starts dark does not leave a black bubble.

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

inline constexpr int webcamThumbnailMaxSide = 400;
inline constexpr double webcamThumbnailTolerance = 0.25;
inline constexpr double webcamThumbnailBrightEnough = 0.08;

// The ordered times to try for a movie of `duration` seconds; never empty.
std::vector<double> thumbnailCandidateTimes(double duration);

// Mean BT.709 brightness of a frame, 0 for black and 1 for white; 1.0 when it cannot be measured.
double averageBrightness(const QImage& frame);

// One frame request: the time in seconds and whether any distance from it is acceptable.
// Returns nothing when no frame could be read.
using ThumbnailFrameRequest = std::function<std::optional<QImage>(double time, bool anyTolerance)>;

// The choice itself over a frame source, for a movie of `duration` seconds (0 when unknown).
std::optional<QImage> chooseWebcamThumbnail(double duration, const ThumbnailFrameRequest& requestFrame);

// Decodes the movie at `path` on a worker thread and hands the chosen picture (or nothing) to
// `done` on the main thread, unless `context` is gone by then.
void pickWebcamThumbnail(const QString& path, QObject* context,
                         std::function<void(std::optional<QImage>)> done);

// The same choice, synchronously on the calling thread (never the main thread in the app).
std::optional<QImage> pickWebcamThumbnailNow(const QString& path);

} // namespace kelvara

// Reading the frames of a webcam movie for the thumbnail choice (kept apart from the pure choice).

#include "editor/WebcamThumbnail.h"

#include "core/MainThread.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/ThumbnailGenerator.h"

#include <QPointer>

#include <limits>

namespace kelvara {

std::optional<QImage> pickWebcamThumbnailNow(const QString& path)
{
    double duration = 0;
    if (auto info = MovieAsset::probe(path); info && info->duration)
        duration = *info->duration;

    ThumbnailOptions options;
    options.maximumSize = QSize(webcamThumbnailMaxSide, webcamThumbnailMaxSide);
    options.toleranceBefore = webcamThumbnailTolerance;
    options.toleranceAfter = webcamThumbnailTolerance;
    auto generator = ThumbnailGenerator::create(path, options);
    if (!generator)
        return std::nullopt;
    return chooseWebcamThumbnail(duration, [&](double time, bool anyTolerance) -> std::optional<QImage> {
        if (anyTolerance) {
            ThumbnailOptions unlimited = options;
            unlimited.toleranceBefore = std::numeric_limits<double>::infinity();
            unlimited.toleranceAfter = std::numeric_limits<double>::infinity();
            generator->setOptions(unlimited);
        }
        auto frame = generator->frameAt(time);
        if (!frame || frame->image.isNull())
            return std::nullopt;
        return frame->image;
    });
}

void pickWebcamThumbnail(const QString& path, QObject* context, std::function<void(std::optional<QImage>)> done)
{
    // Decoding stays off the main thread; only the chosen picture comes back.
    runInBackground([path]() { return pickWebcamThumbnailNow(path); },
                    [guard = QPointer<QObject>(context), hasContext = context != nullptr,
                     done = std::move(done)](Result<std::optional<QImage>> picture) {
                        if (hasContext && !guard)
                            return;
                        done(picture ? std::move(picture).value() : std::nullopt);
                    });
}

} // namespace kelvara

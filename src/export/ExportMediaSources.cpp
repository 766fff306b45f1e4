#include "export/ExportMediaSources.h"

#include "export/ExportTimeline.h"
#include "export/RegionPasses.h"
#include "model/ClipTrackLength.h"

#include <algorithm>

namespace kelvara {

Result<std::unique_ptr<ExportMediaSources>> ExportMediaSources::open(const ExportConfig& config,
                                                                     const std::optional<QString>& webcam1Path,
                                                                     const std::optional<QString>& webcam2Path,
                                                                     FrameCuts cuts)
{
    std::unique_ptr<ExportMediaSources> sources(new ExportMediaSources);
    sources->m_cuts = std::move(cuts);
    if (webcam1Path) {
        auto source = MovieFrameSource::open(*webcam1Path);
        if (!source)
            return source.error();
        sources->m_webcam1 = std::move(*source);
    }
    if (webcam2Path && config.camera2) {
        auto source = MovieFrameSource::open(*webcam2Path);
        if (!source)
            return source.error();
        sources->m_webcam2 = std::move(*source);
    }
    sources->m_overlayMovies.resize(config.overlayItems.size());
    sources->m_overlayStarts.resize(config.overlayItems.size());
    const double clipTrackLength = clipTrackSeconds(config.videoClips);
    const ExportTimeline timeline(clipTrackLength, config);
    for (std::size_t i = 0; i < config.overlayItems.size(); ++i) {
        const ExportOverlayItem& item = config.overlayItems[i];
        if (item.type != QLatin1String("Video") || !item.videoURL || !item.videoURL->isLocalFile())
            continue;
        if (auto source = MovieFrameSource::open(item.videoURL->toLocalFile())) {
            sources->m_overlayMovies[i] = std::move(*source);
            // Without clips the track's length is not known here and nothing maps it.
            sources->m_overlayStarts[i] =
                clipTrackLength > 0 ? timeline.timeMap().sourceTimeFromEdited(item.startTime) : item.startTime;
        }
    }
    return sources;
}

WebcamFrame ExportMediaSources::frameOf(const std::unique_ptr<WebcamFrameSource>& source)
{
    if (!source)
        return {};
    return WebcamFrame{source->frame(), source->naturalSize(), true, source->upcoming()};
}

ExportFrameMedia ExportMediaSources::frameMedia(const ExportConfig& config, const ExportFrameClock& clock,
                                                std::optional<double> recordingTime, QImage screen)
{
    if (recordingTime) {
        // The cuts on a camera's own clock, as the clip playing now places it.
        const auto advance = [&](WebcamFrameSource& source, double startOffset) {
            source.advanceTo(webcamMovieTime(*recordingTime, startOffset),
                             m_cuts.shifted(*recordingTime - std::max(0.0, startOffset) - clock.t));
        };
        if (m_webcam1)
            advance(*m_webcam1, config.webcamStartOffset);
        if (m_webcam2 && config.camera2)
            advance(*m_webcam2, config.camera2->startOffset);
    }
    ExportFrameMedia media;
    media.screen = std::move(screen);
    media.webcam1 = frameOf(m_webcam1);
    media.webcam2 = frameOf(m_webcam2);
    media.overlayFrames.resize(m_overlayMovies.size());
    for (std::size_t i = 0; i < m_overlayMovies.size() && i < config.overlayItems.size(); ++i) {
        const auto& movie = m_overlayMovies[i];
        const ExportOverlayItem& item = config.overlayItems[i];
        if (!movie || !isOverlayActive(item, clock.te))
            continue;
        // On the recording's clock from the item's start, as its sound is mixed: a speed
        // segment plays it faster, a cut skips what lies under it.
        movie->advanceTo(std::max(0.0, clock.t - m_overlayStarts[i]));
        media.overlayFrames[i] = movie->frame();
    }
    return media;
}

} // namespace kelvara

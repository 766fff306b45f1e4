#pragma once

// The movies an export reads beside the screen: up to two webcams, which follow the recording
// time of the clip that plays (so split and moved clips keep their webcam in step, as in the
// preview), and the movies of video overlay items, which play from their item's start on the
// recording's clock, as their sound does.

#include "export/ExportFrameBuilder.h"
#include "export/MovieFrameSource.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class ExportMediaSources {
public:
    // A webcam movie that is given but cannot be read fails with the reader's error; an overlay
    // movie that cannot be read is left out. The webcams keep to `cuts` (the export's, in source
    // time) as the screen does: no frame under a cut, on the camera's clock, is shown.
    static Result<std::unique_ptr<ExportMediaSources>> open(const ExportConfig& config,
                                                            const std::optional<QString>& webcam1Path,
                                                            const std::optional<QString>& webcam2Path,
                                                            FrameCuts cuts = {});

    // Advances every source to the frame and hands out what each shows. Webcams hold their frame
    // while footage of another file plays (`recordingTime` none); both are advanced whether or not
    // they are drawn.
    ExportFrameMedia frameMedia(const ExportConfig& config, const ExportFrameClock& clock,
                                std::optional<double> recordingTime, QImage screen);

private:
    ExportMediaSources() = default;
    static WebcamFrame frameOf(const std::unique_ptr<WebcamFrameSource>& source);

    std::unique_ptr<WebcamFrameSource> m_webcam1;
    std::unique_ptr<WebcamFrameSource> m_webcam2;
    std::vector<std::unique_ptr<MovieFrameSource>> m_overlayMovies; // per overlay item, or null
    std::vector<double> m_overlayStarts; // source time of each movie item's start
    FrameCuts m_cuts;
};

} // namespace kelvara

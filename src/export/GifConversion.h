#pragma once

// Turns the intermediate movie of a GIF export into an endlessly looping animated GIF: about ten
// frames a second, no wider than the configured cap, colours from one palette made for the whole
// animation. Frame delays are whole hundredths of a second with the rounding carried from frame to
// frame, so the animation keeps the movie's speed.

#include "export/CancellationToken.h"
#include "export/ExportRender.h"
#include "model/ExportConfig.h"

#include <QSize>
#include <QString>

#include <functional>

namespace kelvara {

// The frames kept from the movie: every `frameStep`-th decoded frame, each shown `frameDelay` s.
struct GifFrameSelection {
    int frameStep = 1;
    double frameDelay = 0.1;
};
GifFrameSelection gifFrameSelection(double nominalFrameRate);

// The GIF's size for a movie of `source` size: the width capped, the height in proportion
// (truncated), never below 1.
QSize gifOutputSize(QSize source, GIFSize cap);

// Writes the GIF to `outputPath` (under a temporary name, moved into place when complete).
// `progress` gets the share of the movie converted, below 1; `committing` (optional) is called once
// a cancel can no longer stop it, before the file takes its name.
ExportRenderResult convertToGif(const QString& moviePath, const QString& outputPath, const ExportConfig& config,
                                const CancellationToken& token, const std::function<void(double)>& progress,
                                const std::function<void()>& committing = {});

} // namespace kelvara

#pragma once

// Animated GIFs, from a movie or rendered straight from an edit: endlessly looping, about ten
// frames a second, no wider than the configured cap, colours from one palette made for the whole
// animation. Frame delays are whole hundredths of a second with the rounding carried from frame to
// frame, so the animation keeps the movie's speed.

#include "export/CancellationToken.h"
#include "export/ExportRender.h"
#include "export/GifPalette.h"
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

// The render of a GIF export, without its sink: at the source's own size, without sound, drawing
// only the frames the GIF shows.
ExportRenderRequest gifRenderRequest(const ExportInputs& inputs);

// Writes the GIF to `outputPath` (under a temporary name, moved into place when complete).
// `progress` gets the share of the movie converted, below 1; `committing` (optional) is called once
// a cancel can no longer stop it, before the file takes its name.
ExportRenderResult convertToGif(const QString& moviePath, const QString& outputPath, const ExportConfig& config,
                                const CancellationToken& token, const std::function<void(double)>& progress,
                                const std::function<void()>& committing = {});

// A GIF export, the edit rendered straight into the GIF: only the frames the GIF shows (those the
// conversion of a movie at the export's rate would keep) are drawn, scaled on the drawing threads
// and counted into the palette in order, and stored packed in an intermediate file in the private
// temporary folder (removed however the export ends); then mapped to the palette and written.
// `progress` runs to 0.75 during the render and on to 1 while the GIF is written.
ExportRenderResult exportGif(const ExportInputs& inputs, const QString& outputPath, const CancellationToken& token,
                             const std::function<void(double)>& progress, const ExportRenderOptions& options,
                             const std::function<void()>& committing = {});

} // namespace kelvara

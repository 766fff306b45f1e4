#pragma once

// The render of one export into a movie file. A pipeline: one thread reads the screen and webcam
// movies strictly forward and describes every output frame in order (the zoom spring and the
// other carried state need that order); a pool of threads draws the descriptions; this thread
// hands the frames in order, with the mixed sound beside them, to the movie writer, which encodes
// on its own threads. Queues between the stages are bounded, so memory stays flat however long
// the export is. Cancellation is checked at every stage.

#include "core/Result.h"
#include "export/CancellationToken.h"
#include "model/BakedCursorMotion.h"
#include "model/CursorEvent.h"
#include "model/ExportConfig.h"
#include "model/ZoomRegion.h"
#include "platform/media/MovieWriter.h"
#include "platform/player/SoundGainCurve.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace kelvara {

// Renders the sound-effect events (each placed in seconds of output) into one audio file of at
// least `duration` seconds at `path`; false when nothing was written. The export owns the file
// and removes it when it ends.
using SoundEffectRenderer =
    std::function<bool(const std::vector<ExportAudioTrack>& events, double duration, const QString& path)>;

// What an export reads: the movies, the pointer data, the look and the sound effects.
struct ExportInputs {
    QString recordingPath; // the screen recording
    std::optional<QString> webcamPath;
    std::optional<QString> webcam2Path;
    std::vector<ZoomRegion> regions;
    std::vector<CursorEvent> cursorEvents;
    std::optional<BakedCursorMotion> bakedCursorMotion;
    double screenWidth = 0;
    double screenHeight = 0;
    ExportConfig config;
    SoundEffectRenderer soundEffects; // none: the sound-effect events are not heard
};

// A drawn frame made ready for a frame sink: a picture, packed bytes, or both.
struct SinkFrame {
    QImage image;
    QByteArray packed;
};

// Where the frames of a render go in place of a movie (no sound then): `prepare` runs on the
// drawing threads as soon as a frame is drawn, and `take` on the writing thread with the prepared
// frames in order, each with its output time.
struct ExportFrameSink {
    std::function<Result<SinkFrame>(const QImage& canvas)> prepare;
    std::function<Status(SinkFrame frame, double time)> take;
};

// Output frames [first, end).
struct FrameRange {
    std::int64_t first = 0;
    std::int64_t end = 0;
};

struct ExportRenderRequest : ExportInputs {
    QString outputPath;
    bool withSound = true; // false: a movie without a sound track
    // Only every `frameStep`-th output frame (0, step, 2 × step, ...) is drawn and written, at its own
    // time; the others are still described, so carried state such as the zoom spring moves as in a
    // full render. A GIF export draws only the frames the GIF shows.
    int frameStep = 1;
    // When given, only the step's frames inside these ranges (increasing, not overlapping) are
    // drawn, and reading stops after the last; the frames before are still described. A
    // sampled render measures a few stretches of a long export.
    std::vector<FrameRange> drawnRanges;
    std::optional<ExportFrameSink> frameSink; // none: a movie at `outputPath`
};

struct ExportRenderOptions {
    int renderThreads = 0;   // 0: from the number of cores
    double stallLimit = 300; // seconds without anything written before the export gives up
    double progressInterval = 0.1; // seconds between two progress reports
    // Called on the reading thread before each output frame is read (tests hold a stage with it).
    std::function<void(std::int64_t frameIndex, std::stop_token stopping)> beforeFrame;
    // Called on the writing thread once nothing can stop the export any more, just before the
    // movie takes its name: a cancel from here on is too late.
    std::function<void()> committing;
};

// A written file, a failure, or neither after a cancellation.
struct ExportRenderResult {
    std::optional<QString> path;
    std::optional<Error> error;
    bool wasCancelled() const { return !path && !error; }
};

// The movie writer's settings for an export: H.264 in MP4 or HEVC in QuickTime, the base bit rate
// of the canvas times the compression's factor, a key frame every second, BT.709 colour (frames
// are drawn in sRGB), the source's rotation only where the canvas is the bare source, AAC stereo
// at 48 kHz when there is sound.
MovieWriterSettings exportWriterSettings(const ExportConfig& config, QSize canvas, int sourceRotation, const QString& path,
                                         bool withAudio);

// The message of an export that wrote nothing for `limit` seconds.
QString exportStalledMessage(double limit = 300);

// The gain the export gives its sound after its limiter, where the encoder would lift it over the
// ceiling, placed on the source's clock (the clips end to end, before cuts and speed), so a
// preview can be heard as the export will be. Renders and encodes the sound as `renderExport`
// does, so it takes as long as the export's sound; a cancelled `token` stops it. Empty when
// nothing is lowered or there is no sound.
Result<SoundGainCurve> exportSoundGainCurve(const ExportInputs& inputs, const CancellationToken& token);

// Renders the request into `request.outputPath`. The movie is written under a temporary name
// beside it and moved into place only when complete; on failure or cancellation only that
// temporary file is removed. `progress` is called on a worker thread with the share of the
// source passed, never 1.
ExportRenderResult renderExport(const ExportRenderRequest& request, const CancellationToken& token,
                                const std::function<void(double)>& progress, const ExportRenderOptions& options = {});

} // namespace kelvara

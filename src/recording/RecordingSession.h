#pragma once

// The pure rules of a recording session: texts the recording bar shows, the size of what is
// recorded, pointer samples in the recorded source's frame, the cameras' start offsets and the
// quick export's settings.

#include "core/Result.h"
#include "model/AppSettings.h"
#include "model/CursorEvent.h"
#include "model/ExportConfig.h"
#include "platform/capture/CaptureClock.h"
#include "project/Project.h"
#include "recording/CaptureSource.h"
#include "recording/RecordedScreenMovie.h"
#include "recording/ScreenCapturing.h"

#include <QRect>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvara {

// "mm:ss" of whole seconds; past an hour the minutes keep counting.
QString elapsedText(double elapsedSeconds);

// The disk-space preflight's refusal: too little free space for a few minutes of recording.
struct RecordingPreflightError {
    std::int64_t availableBytes = 0;
    std::int64_t requiredBytes = 0;

    QString message() const;
    Error error() const { return Error(ErrorKind::tooLarge, message()); }
    bool operator==(const RecordingPreflightError&) const = default;
};
// Bytes as a size in decimal units, in every locale alike.
QString byteCountText(std::int64_t bytes);

// The warning after a recording that lost frames or microphone continuity; none without losses.
std::optional<QString> dropSummary(const CaptureDropCounts& counts);
// Whether a take's losses are worth a notice over the editor: any sound lost (a gap is heard), a
// lower frame rate, or more than one picture in a hundred of a movie `movieSeconds` long at
// `frameRate`. A picture missed now and then is not; the bar's warning still names it. Where the
// length is unknown, any loss is.
bool lossIsNoticeable(const CaptureDropCounts& counts, std::optional<double> movieSeconds, double frameRate);
// The likely cause of the losses, from where they happened and what the machine was doing: a slow
// disk or processor load when the writer lost them, the compositor or the display server (or
// processor load) when the source brought no picture.
QString dropCause(const CaptureDropCounts& counts);

// "Recording stopped: the writer failed (...). The output file may be truncated."
QString writerFailureMessage(const std::optional<Error>& error);
// A take whose movie could not be written on (a full disk) but plays up to its last fragment:
// why it stopped, how much was kept, and where (`takeName`, `where`: the project, or the movie);
// and the seconds recorded after what was kept that could not be written, when there are any.
QString keptAfterWriterFailureMessage(const std::optional<Error>& error, double keptSeconds, const QString& takeName,
                                      const QString& where, double unwrittenSeconds = 0);
// That message for the take a writer failure left: in its project when it has one, else its movie;
// none when the movie has no length to play. `movieLength` is the span with pictures.
std::optional<QString> keptTakeNotice(const std::optional<Error>& failure, std::optional<double> movieLength,
                                      double unwrittenSeconds, const std::optional<Project>& project,
                                      const std::optional<QString>& movie);

// Pixels the source's frames will have (one point is one pixel here).
QSize capturePixelSize(const CaptureSource& source);
// Seconds of recording at the estimated rate the temporary folder must hold before a take starts:
// a few minutes, more than the low-space warning during a take asks for, so a take never starts
// already warned; the take itself is watched and stopped cleanly when space runs low.
inline constexpr std::int64_t requiredRecordingSeconds = 5 * 60;
// Bytes the temporary folder must have free before recording this source at `framesPerSecond`,
// with system audio and a microphone of that format when they are recorded.
std::int64_t requiredRecordingBytes(const CaptureSource& source, int framesPerSecond, bool systemAudio = false,
                                    std::optional<MicrophoneFormat> microphone = std::nullopt);

// The source a take recorded: a display take's is the display its pictures came from where the
// desktop picked it (`recordedDisplay`, the capture's), whichever display was asked for.
CaptureSource recordedCaptureSource(const CaptureSource& asked, const std::optional<QRect>& recordedDisplay);

// Width and height of the source in the pointer samples' units; 1512 × 982 without a source.
QSizeF sourcePointSize(const std::optional<CaptureSource>& source);

// Pointer samples (global, origin at the primary monitor's bottom-left corner, y up) moved into
// the source's own frame; a sample outside the source keeps its place outside it (the picture does
// not show the pointer then). Unchanged without a source or with an empty one.
// A window that moved maps each sample with where it lay at the sample's time (`placements`, in
// time order; before the first, the first); one resized since the start is scaled to fit the
// recording's size and centred, as its pictures are.
std::vector<CursorEvent> mapCursorEventsToSource(const std::vector<CursorEvent>& events,
                                                 const std::optional<CaptureSource>& source,
                                                 const QRect& primaryMonitor,
                                                 const std::vector<SourcePlacement>& placements = {});

// Seconds from the screen movie's first frame to a camera's first frame, on the recording's
// timeline (pauses removed); 0 when either is unknown, the gap is negative or not finite, or it
// lies past `recordedSeconds`, the movie time the recording reached (a stamp no frame can have).
double cameraStartOffset(const CaptureTimeline& timeline, std::optional<double> cameraFirstFrameHostTime,
                         double recordedSeconds);

// The quick export's settings: defaults with the four quick-export settings and the first
// camera's start offset.
ExportConfig quickExportConfig(const AppSettings& settings, const std::vector<double>& cameraStartOffsets);
int recordingFrameRate(const AppSettings& settings);

struct AudioTrackIndices {
    std::optional<int> systemAudio;
    std::optional<int> microphone;
};
// Where the recorded movie's audio tracks are: system audio first when both exist.
AudioTrackIndices recordedAudioTrackIndices(bool includesSystemAudio, bool includesMicrophone);

} // namespace kelvara

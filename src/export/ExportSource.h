#pragma once

// What an export reads as its screen: the recording, one clip of a movie, or the clips of the
// clip track end to end. Time 0 of the export's source timeline is the start of the first piece;
// the cuts and speed segments count on this timeline.

#include "core/Result.h"
#include "model/VideoClip.h"
#include "platform/media/ReaderStatus.h"
#include "platform/media/VideoFrameReader.h"

#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

// One stretch of a movie file on the source timeline.
struct SourcePiece {
    QString path;
    double fileStart = 0;  // seconds into the file
    double duration = 0;
    double position = 0;   // where it starts on the source timeline
    bool offline = false;  // shown as black and silent
    bool operator==(const SourcePiece&) const = default;
};

struct ExportSource {
    std::vector<SourcePiece> pieces;
    double duration = 0;         // of the source timeline
    QSizeF size;                 // stored size of the first piece's video track
    int rotationDegrees = 0;     // its display rotation
};

// The messages of a clip that cannot be exported.
QString invalidClipRangeMessage();
QString clipOutsideRecordingMessage();

// Probes the files and lays out the source. Without clips the recording plays whole; one clip is
// checked against its movie (a range that is not finite, negative or empty, or lies outside the
// movie, is refused) and clipped to it; two or more play end to end as the clip track has them.
// Fails with "No video track" when the first piece's movie has none.
Result<ExportSource> openExportSource(const QString& recordingPath, const std::vector<ExportVideoClip>& clips);

// Reads the source's frames strictly forward, timed on the source timeline. Frames carry their
// decoded picture (`VideoFrame::decoded`), to be converted where they are drawn; an offline
// piece shows one black frame at its start, which carries its image.
class ScreenSequenceReader {
public:
    explicit ScreenSequenceReader(ExportSource source);

    // The next frame, or none when every piece is read or a reader failed (see `status`).
    std::optional<VideoFrame> nextFrame();
    ReaderStatus status() const { return m_status; }
    const Error& error() const { return m_error; }
    void cancel();

private:
    bool openPiece();

    ExportSource m_source;
    std::size_t m_next = 0;        // the piece to open next
    const SourcePiece* m_piece = nullptr;
    std::unique_ptr<VideoFrameReader> m_reader;
    bool m_blackPending = false;
    double m_lastTime = -1;
    ReaderStatus m_status = ReaderStatus::reading;
    Error m_error;
};

} // namespace kelvara

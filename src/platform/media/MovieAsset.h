#pragma once

// Probing a movie or audio file: its duration and its tracks in file order. Files are untrusted:
// they are opened with the file protocol only and a fixed list of demuxers.

#include "core/Result.h"

#include <QMap>
#include <QSize>
#include <QString>
#include <QTransform>

#include <functional>
#include <optional>
#include <vector>

class QObject;

namespace kelvara {

enum class TrackKind {
    video,
    audio,
};

// The metadata key that marks a recording's microphone track.
inline constexpr const char* microphoneTrackKey = "mdta/co.kelvara.track.microphone";

struct TrackInfo {
    int streamIndex = -1;    // position among all tracks of the file
    int kindIndex = -1;      // position among the tracks of the same kind (what readers take)
    TrackKind kind = TrackKind::video;
    QString codec;           // FFmpeg codec name: "h264", "hevc", "aac", "pcm_f32le", …
    std::optional<double> duration;

    // Video.
    QSize naturalSize;            // stored pixel size, before the rotation
    int rotationDegrees = 0;      // clockwise rotation for display: 0, 90, 180 or 270
    double nominalFrameRate = 0;  // 0 when unknown

    // Audio.
    int channelCount = 0;
    int sampleRate = 0;

    // Track metadata as FFmpeg reports it, plus `microphoneTrackKey` = "1" when the track carries
    // the microphone mark in either of its stored forms (the key itself or the handler name).
    QMap<QString, QString> metadata;

    bool isMicrophone() const;
    // Maps stored pixel coordinates (y down) to display coordinates, rotation and shift included.
    QTransform preferredTransform() const;
    // The size shown after the rotation.
    QSize displaySize() const;
};

struct MovieInfo {
    QString path;
    QString formatName;
    std::optional<double> duration;  // unknown when FFmpeg does not know it
    std::vector<TrackInfo> tracks;   // file order
    QMap<QString, QString> metadata;
    // A partial copy or download: the file ends before the media data its index lists. Readers
    // deliver what is there and then fail.
    bool cutOff = false;
    // When cut off: how far from the start the data of every track reaches, in seconds.
    double wholeDuration = 0;

    std::vector<TrackInfo> videoTracks() const;
    std::vector<TrackInfo> audioTracks() const;
    // The first video track, if any.
    std::optional<TrackInfo> firstVideoTrack() const;
    // For a cut-off file, what was found: how far its data reaches, or that none of it is there.
    std::optional<Error> cutOffProblem() const;
};

class MovieAsset {
public:
    // Blocking probe; call it off the main thread for files of any size. Opening a project asks
    // about its recording from several places at once: a file probed before and unchanged since
    // (same inode, size and modification time) is answered from that probe, and one whose probe
    // is under way on another thread waits for it.
    static Result<MovieInfo> probe(const QString& path);
    // The answer `probe` would give at once from an earlier probe of the unchanged file; none
    // when there is no finished one. Never reads the file's media, so the main thread may ask.
    static std::optional<Result<MovieInfo>> probed(const QString& path);

    // Probes on a worker thread and hands the result to `done` on the main thread, unless
    // `context` is destroyed before then (pass nullptr to always deliver).
    static void load(const QString& path, QObject* context, std::function<void(Result<MovieInfo>)> done);
};

} // namespace kelvara

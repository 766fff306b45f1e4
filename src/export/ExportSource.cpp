#include "export/ExportSource.h"

#include "export/MovieFrameSource.h"
#include "platform/media/MovieAsset.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace kelvara {

QString invalidClipRangeMessage()
{
    return QStringLiteral("The selected clip has an invalid trim range.");
}

QString clipOutsideRecordingMessage()
{
    return QStringLiteral("The selected clip is outside the source recording.");
}

namespace {

QString noVideoTrackMessage()
{
    return QStringLiteral("No video track");
}

Result<MovieInfo> probeWithVideo(const QString& path)
{
    auto info = MovieAsset::probe(path);
    if (!info)
        return info.error();
    if (!info->firstVideoTrack())
        return Error(ErrorKind::unsupported, noVideoTrackMessage());
    return info;
}

double movieDuration(const MovieInfo& info)
{
    if (info.duration && std::isfinite(*info.duration) && *info.duration > 0)
        return *info.duration;
    const auto video = info.firstVideoTrack();
    if (video && video->duration && std::isfinite(*video->duration) && *video->duration > 0)
        return *video->duration;
    return 0;
}

void takeSize(ExportSource& source, const MovieInfo& info)
{
    const auto video = info.firstVideoTrack();
    source.size = QSizeF(video->naturalSize);
    source.rotationDegrees = video->rotationDegrees;
}

} // namespace

Result<ExportSource> openExportSource(const QString& recordingPath, const std::vector<ExportVideoClip>& clips)
{
    ExportSource source;
    if (clips.size() <= 1) {
        const QString path = clips.empty() ? recordingPath : clips.front().sourceURL.toLocalFile();
        if (clips.size() == 1) {
            const ExportVideoClip& clip = clips.front();
            if (!std::isfinite(clip.sourceStartTime) || clip.sourceStartTime < 0 || !std::isfinite(clip.sourceDuration) ||
                !(clip.sourceDuration > 0))
                return Error(ErrorKind::invalidArgument, invalidClipRangeMessage());
        }
        auto info = probeWithVideo(path);
        if (!info)
            return info.error();
        const double whole = movieDuration(*info);
        double start = 0;
        double duration = whole;
        if (clips.size() == 1) {
            const ExportVideoClip& clip = clips.front();
            start = std::min(clip.sourceStartTime, whole);
            duration = std::min(clip.sourceStartTime + clip.sourceDuration, whole) - start;
            if (!(duration > 0))
                return Error(ErrorKind::invalidArgument, clipOutsideRecordingMessage());
        }
        takeSize(source, *info);
        source.pieces.push_back({path, start, duration, 0, false});
        source.duration = duration;
        return source;
    }

    double position = 0;
    bool sized = false;
    for (const ExportVideoClip& clip : clips) {
        const double duration = std::isfinite(clip.sourceDuration) ? std::max(0.0, clip.sourceDuration) : 0.0;
        if (duration <= 0)
            continue;
        SourcePiece piece{clip.sourceURL.toLocalFile(), std::max(0.0, clip.sourceStartTime), duration, position,
                          clip.isOffline};
        if (!piece.offline && !sized) {
            auto info = probeWithVideo(piece.path);
            if (!info)
                return info.error();
            takeSize(source, *info);
            sized = true;
        }
        source.pieces.push_back(std::move(piece));
        position += duration;
    }
    if (!sized)
        return Error(ErrorKind::unsupported, noVideoTrackMessage());
    source.duration = position;
    return source;
}

ScreenSequenceReader::ScreenSequenceReader(ExportSource source) : m_source(std::move(source)) {}

void ScreenSequenceReader::cancel()
{
    if (m_reader)
        m_reader->cancel();
    m_reader.reset();
    if (m_status == ReaderStatus::reading)
        m_status = ReaderStatus::cancelled;
}

bool ScreenSequenceReader::openPiece()
{
    m_reader.reset();
    m_piece = nullptr;
    if (m_next >= m_source.pieces.size()) {
        m_status = ReaderStatus::completed;
        return false;
    }
    m_piece = &m_source.pieces[m_next++];
    if (m_piece->offline) {
        m_blackPending = true;
        return true;
    }
    VideoReaderOptions options;
    options.startTime = m_piece->fileStart;
    options.endTime = m_piece->fileStart + m_piece->duration;
    // Frames wait for the drawing threads as decoded, in well under half the memory of their
    // BGRA pictures; each drawing thread converts the one it draws.
    options.decodedPictures = true;
    options.threadCount = exportDecoderThreads;
    auto reader = VideoFrameReader::open(m_piece->path, options);
    if (!reader) {
        m_status = ReaderStatus::failed;
        m_error = reader.error();
        return false;
    }
    m_reader = std::move(*reader);
    return true;
}

std::optional<VideoFrame> ScreenSequenceReader::nextFrame()
{
    while (m_status == ReaderStatus::reading) {
        if (!m_piece && !openPiece())
            return std::nullopt;
        if (m_blackPending) {
            m_blackPending = false;
            const double time = m_piece->position;
            m_piece = nullptr;
            if (time <= m_lastTime)
                continue;
            QSize size = m_source.size.toSize();
            QImage black(size.isEmpty() ? QSize(2, 2) : size, QImage::Format_ARGB32_Premultiplied);
            black.fill(Qt::black);
            m_lastTime = time;
            return VideoFrame{std::move(black), time, 0, {}};
        }
        if (!m_reader) {
            m_piece = nullptr;
            continue;
        }
        auto frame = m_reader->nextFrame();
        if (!frame) {
            if (m_reader->status() == ReaderStatus::failed) {
                m_status = ReaderStatus::failed;
                m_error = m_reader->error();
                return std::nullopt;
            }
            m_piece = nullptr;
            continue;
        }
        // The frame shown at the piece's start may begin before it.
        const double time = m_piece->position + std::max(0.0, frame->time - m_piece->fileStart);
        if (time <= m_lastTime)
            continue;
        m_lastTime = time;
        frame->time = time;
        return frame;
    }
    return std::nullopt;
}

} // namespace kelvara

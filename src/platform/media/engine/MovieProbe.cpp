#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvara {

namespace {

// FFmpeg keeps a QuickTime track's handler name; our recorder stores the microphone mark there
// because the 5.1 muxer cannot write track-level "mdta" keys.
constexpr const char* kMicrophoneHandlerName = "co.kelvara.track.microphone";

QMap<QString, QString> readMetadata(const AVDictionary* dictionary)
{
    QMap<QString, QString> result;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
        result.insert(QString::fromUtf8(entry->key), QString::fromUtf8(entry->value));
    return result;
}

void normaliseMicrophoneMark(QMap<QString, QString>& metadata)
{
    const QString key = QString::fromLatin1(microphoneTrackKey);
    const QString bareKey = key.mid(QStringLiteral("mdta/").size());
    const bool marked = metadata.value(QStringLiteral("handler_name")) == QLatin1String(kMicrophoneHandlerName)
                        || metadata.value(key) == QLatin1String("1") || metadata.value(bareKey) == QLatin1String("1");
    if (marked)
        metadata.insert(key, QStringLiteral("1"));
}

std::optional<double> knownSeconds(int64_t value, AVRational timeBase)
{
    if (value == AV_NOPTS_VALUE || value <= 0 || timeBase.num <= 0 || timeBase.den <= 0)
        return std::nullopt;
    const double seconds = media::toSeconds(value, timeBase);
    if (!std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

// Packets read at most to find a video track's last frame: far more than the frames after a key
// frame of any usual movie, with the other tracks' packets between them.
constexpr int kTailPackets = 20000;

// Where a video track's last frame ends on the file's clock: its presentation time plus its
// duration, from the packets after the key frame before the stated end. Some writers state a
// track's length as its last frame's start (or shorter, with B-frames), which leaves that frame
// out. A last frame without a duration (or of a tick or two) lasts as long as the shortest frame
// before it.
std::optional<double> lastFrameEnd(AVFormatContext* format, AVStream* stream)
{
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return std::nullopt;
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (av_seek_frame(format, stream->index, start + stream->duration, AVSEEK_FLAG_BACKWARD) < 0)
        return std::nullopt;
    media::Packet packet = media::makePacket();
    if (!packet)
        return std::nullopt;
    std::vector<int64_t> stamps;
    int64_t lastStart = AV_NOPTS_VALUE;
    int64_t lastDuration = 0;
    int64_t end = AV_NOPTS_VALUE;
    for (int read = 0; read < kTailPackets && av_read_frame(format, packet.get()) >= 0; ++read) {
        if (packet->stream_index == stream->index)
            media::keepFrameBeyondEdit(packet.get(), stream);
        if (packet->stream_index == stream->index && packet->pts != AV_NOPTS_VALUE
            && !(packet->flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT))) {
            stamps.push_back(packet->pts);
            const int64_t duration = std::max<int64_t>(packet->duration, 0);
            if (lastStart == AV_NOPTS_VALUE || packet->pts >= lastStart) {
                lastStart = packet->pts;
                lastDuration = duration;
            }
            end = end == AV_NOPTS_VALUE ? packet->pts + duration : std::max(end, packet->pts + duration);
        }
        av_packet_unref(packet.get());
    }
    if (lastStart == AV_NOPTS_VALUE)
        return std::nullopt;
    // A last frame lasts at least as long as the shortest frame before it.
    std::sort(stamps.begin(), stamps.end());
    int64_t shortest = 0;
    for (std::size_t i = 1; i < stamps.size(); ++i)
        if (const int64_t gap = stamps[i] - stamps[i - 1]; gap > 0 && (shortest == 0 || gap < shortest))
            shortest = gap;
    if (shortest == 0 && stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
        shortest = av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base);
    end = std::max(end, lastStart + std::max(lastDuration, shortest));
    const double seconds = media::toSeconds(end, stream->time_base);
    return std::isfinite(seconds) && seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
}

} // namespace

Result<MovieInfo> media::probeMovie(const QString& path)
{
    auto opened = media::openMediaFile(path);
    if (!opened)
        return opened.error();
    const AVFormatContext* format = opened->get();

    MovieInfo info;
    info.path = path;
    info.formatName = QString::fromUtf8(format->iformat->name);
    info.duration = knownSeconds(format->duration, AVRational{1, AV_TIME_BASE});
    info.metadata = readMetadata(format->metadata);
    AVFormatContext* reading = opened->get();

    int videoCount = 0;
    int audioCount = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        TrackInfo track;
        track.streamIndex = int(i);
        track.codec = QString::fromUtf8(avcodec_get_name(parameters->codec_id));
        track.duration = knownSeconds(stream->duration, stream->time_base);
        track.metadata = readMetadata(stream->metadata);
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            track.kind = TrackKind::video;
            track.kindIndex = videoCount++;
            track.naturalSize = QSize(parameters->width, parameters->height);
            track.rotationDegrees = media::streamRotation(stream);
            AVRational rate = stream->avg_frame_rate;
            if (rate.num <= 0 || rate.den <= 0)
                rate = stream->r_frame_rate;
            if (rate.num > 0 && rate.den > 0)
                track.nominalFrameRate = av_q2d(rate);
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
            track.kind = TrackKind::audio;
            track.kindIndex = audioCount++;
            track.channelCount = parameters->ch_layout.nb_channels;
            track.sampleRate = parameters->sample_rate;
        } else {
            continue;
        }
        normaliseMicrophoneMark(track.metadata);
        if (const auto dataEnd = media::dataCutOffAt(format, stream)) {
            info.wholeDuration = info.cutOff ? std::min(info.wholeDuration, *dataEnd) : *dataEnd;
            info.cutOff = true;
        }
        info.tracks.push_back(std::move(track));
    }
    if (!info.duration) {
        for (const auto& track : info.tracks)
            if (track.duration)
                info.duration = std::max(info.duration.value_or(0.0), *track.duration);
    }
    // A cut-off file has no last frame to look for: its readers stop at the cut.
    if (!info.cutOff) {
        for (TrackInfo& track : info.tracks) {
            if (track.kind != TrackKind::video || !track.duration)
                continue;
            if (const auto end = lastFrameEnd(reading, reading->streams[track.streamIndex]); end && *end > *track.duration) {
                track.duration = *end;
                info.duration = std::max(info.duration.value_or(0.0), *end);
            }
        }
    }
    return info;
}

} // namespace kelvara

#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

Result<std::vector<StoredVideoFrame>> media::readStoredVideoFrames(const QString& path, int videoTrack, std::size_t limit,
                                                                   const std::function<bool()>& interrupt)
{
    auto input = openMediaFile(path);
    if (!input)
        return input.error();
    AVFormatContext* format = input->get();
    const int index = streamOfKind(format, AVMEDIA_TYPE_VIDEO, videoTrack);
    if (index < 0)
        return Error(ErrorKind::notFound, QStringLiteral("No video track"));
    AVStream* stream = format->streams[index];
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const std::optional<double> cutOffAt = dataCutOffAt(format, stream);
    std::vector<StoredVideoFrame> frames;
    Packet packet = makePacket();
    // A read error ends the track as its end does: the frames read so far are what is there.
    while (av_read_frame(format, packet.get()) >= 0) {
        if (interrupt && interrupt()) {
            av_packet_unref(packet.get());
            return Error(ErrorKind::cancelled, QStringLiteral("The reading was cancelled."));
        }
        if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        if (isBeyondCut(packet.get(), stream, cutOffAt)) {
            av_packet_unref(packet.get());
            break;
        }
        const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const double time = stamp != AV_NOPTS_VALUE ? toSeconds(stamp, stream->time_base) : NAN;
        if (std::isfinite(time)) {
            if (frames.size() >= limit) {
                av_packet_unref(packet.get());
                return Error(ErrorKind::tooLarge, QStringLiteral("The video track has too many frames."));
            }
            frames.push_back(StoredVideoFrame{time, packet->size, (packet->flags & AV_PKT_FLAG_KEY) != 0});
        }
        av_packet_unref(packet.get());
    }
    // Stored in decoding order; pictures are shown in order of time.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const StoredVideoFrame& a, const StoredVideoFrame& b) { return a.time < b.time; });
    return frames;
}

} // namespace kelvara

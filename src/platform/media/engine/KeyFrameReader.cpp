#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"

#include <cmath>

namespace kelvara {

using namespace media;

struct KeyFrameReading final : media::KeyFrameReaderBackend {
    std::optional<VideoFrame> next(const std::function<bool()>& interrupt) override;
    int rotationDegrees() const override;

    FormatInput input;
    CodecContext decoder;
    AVStream* stream = nullptr;
    FrameConverter converter;
    Packet packet = makePacket();
    Frame frame = makeFrame();
    QSize outputSize;
    int rotation = 0;
    double nominalDuration = 0;
    std::optional<double> cutOffAt;
    bool inputEnded = false;
    bool done = false;

    double frameTime(const AVFrame* f) const
    {
        const auto pts = frameStamp(f);
        return pts ? toSeconds(*pts, stream->time_base) : NAN;
    }

    // Sends the next key frame's data to the decoder, or the end of the input; false when nothing
    // more can be sent.
    bool sendNext()
    {
        for (;;) {
            const int rc = av_read_frame(input.get(), packet.get());
            // A read error ends the input as its end does: the key frames read so far still come out.
            if (rc < 0) {
                inputEnded = true;
                avcodec_send_packet(decoder.get(), nullptr);
                return true;
            }
            const bool ours = packet->stream_index == stream->index;
            if (ours && isBeyondCut(packet.get(), stream, cutOffAt)) {
                av_packet_unref(packet.get());
                inputEnded = true;
                avcodec_send_packet(decoder.get(), nullptr);
                return true;
            }
            if (!ours || !(packet->flags & AV_PKT_FLAG_KEY)) {
                av_packet_unref(packet.get());
                continue;
            }
            keepFrameBeyondEdit(packet.get(), stream);
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            // Damaged data is passed over; anything else (memory) ends the reading.
            if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN))
                return false;
            return true;
        }
    }
};


Result<std::unique_ptr<media::KeyFrameReaderBackend>> media::openKeyFrameReader(const QString& path, int videoTrack, QSize maximumSize)
{
    auto impl = std::make_unique<KeyFrameReading>();
    auto input = openMediaFile(path);
    if (!input)
        return input.error();
    impl->input = std::move(*input);
    const int index = streamOfKind(impl->input.get(), AVMEDIA_TYPE_VIDEO, videoTrack);
    if (index < 0)
        return Error(ErrorKind::notFound, QStringLiteral("No video track"));
    impl->stream = impl->input->streams[index];
    for (unsigned i = 0; i < impl->input->nb_streams; ++i)
        impl->input->streams[i]->discard = int(i) == index ? AVDISCARD_NONKEY : AVDISCARD_ALL;
    impl->cutOffAt = dataCutOffAt(impl->input.get(), impl->stream);
    // One thread: a frame thread would hold each key frame back until several more were read.
    auto decoder = openDecoder(impl->stream, 1);
    if (!decoder)
        return decoder.error();
    impl->decoder = std::move(*decoder);
    impl->rotation = streamRotation(impl->stream);
    const QSize stored(impl->stream->codecpar->width, impl->stream->codecpar->height);
    if (stored.isEmpty())
        return Error(ErrorKind::unreadable, QStringLiteral("The video track has no size."));
    impl->outputSize = maximumSize.isEmpty() || (stored.width() <= maximumSize.width() && stored.height() <= maximumSize.height())
                           ? stored
                           : stored.scaled(maximumSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    AVRational rate = impl->stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = impl->stream->r_frame_rate;
    impl->nominalDuration = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0;
    return std::unique_ptr<media::KeyFrameReaderBackend>(std::move(impl));
}

std::optional<VideoFrame> KeyFrameReading::next(const std::function<bool()>& interrupt)
{
    auto& s = *this;
    while (!s.done) {
        if (interrupt && interrupt())
            return std::nullopt;
        av_frame_unref(s.frame.get());
        const int rc = avcodec_receive_frame(s.decoder.get(), s.frame.get());
        if (rc >= 0) {
            const double time = s.frameTime(s.frame.get());
            if (!std::isfinite(time))
                continue;
            auto image = s.converter.convert(s.frame.get(), s.outputSize);
            if (!image) {
                s.done = true;
                return std::nullopt;
            }
            VideoFrame result;
            result.image = std::move(*image);
            result.time = time;
            result.duration = s.frame->pkt_duration > 0 ? toSeconds(s.frame->pkt_duration, s.stream->time_base) : s.nominalDuration;
            return result;
        }
        if (rc != AVERROR(EAGAIN) || s.inputEnded || !s.sendNext())
            s.done = true;
    }
    return std::nullopt;
}

int KeyFrameReading::rotationDegrees() const
{
    return rotation;
}

} // namespace kelvara

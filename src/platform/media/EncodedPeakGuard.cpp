#include "platform/media/EncodedPeakGuard.h"

#include "platform/media/MediaBackend.h"

#include <algorithm>

namespace kelvara {

EncodedPeakGuard::EncodedPeakGuard(int channels, int sampleRate, std::int64_t bitRate, double ceilingDb)
{
    // Without the module there is no encoder to guard against, and the sound passes unchanged.
    if (auto backend = media::mediaBackend(media::writingMoviesFeature()))
        d = (*backend)->createEncodedPeakGuard(channels, sampleRate, bitRate, ceilingDb);
    else
        m_channels = std::max(channels, 1);
}

EncodedPeakGuard::~EncodedPeakGuard() = default;

void EncodedPeakGuard::process(const float* in, std::int64_t frames, std::vector<float>& out, std::vector<float>* gains)
{
    if (d) {
        d->process(in, frames, out, gains);
    } else if (frames > 0) {
        out.insert(out.end(), in, in + frames * m_channels);
        if (gains)
            gains->insert(gains->end(), std::size_t(frames), 1.0f);
    }
}

void EncodedPeakGuard::finish(std::vector<float>& out, std::vector<float>* gains)
{
    if (d)
        d->finish(out, gains);
}

EncodedPeakMeter::EncodedPeakMeter(int channels, int sampleRate, std::int64_t bitRate)
{
    if (auto backend = media::mediaBackend(media::writingMoviesFeature()))
        d = (*backend)->createEncodedPeakMeter(channels, sampleRate, bitRate);
}

EncodedPeakMeter::~EncodedPeakMeter() = default;

void EncodedPeakMeter::add(const float* in, std::int64_t frames)
{
    if (d)
        d->add(in, frames);
}

std::vector<double> EncodedPeakMeter::finish()
{
    return d ? d->finish() : std::vector<double>{};
}

int EncodedPeakMeter::blockFrames() const
{
    return d ? d->blockFrames() : 1024;
}

} // namespace kelvara

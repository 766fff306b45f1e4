#include "platform/media/MovieWriter.h"

#include "platform/media/MediaBackend.h"

#include <cmath>
#include <utility>

namespace kelvara {

// A converted frame exists only once a writer made it, so the module is loaded by then.
ConvertedVideoFrame::~ConvertedVideoFrame()
{
    if (m_frame)
        media::loadedMediaBackend()->releaseFrame(m_frame);
}

ConvertedVideoFrame::ConvertedVideoFrame(const ConvertedVideoFrame& other)
{
    *this = other;
}

ConvertedVideoFrame& ConvertedVideoFrame::operator=(const ConvertedVideoFrame& other)
{
    if (this == &other)
        return *this;
    if (!other.m_frame) {
        if (m_frame)
            media::loadedMediaBackend()->releaseFrame(std::exchange(m_frame, nullptr));
        return *this;
    }
    m_frame = media::loadedMediaBackend()->referFrame(other.m_frame, m_frame);
    return *this;
}

ConvertedVideoFrame::ConvertedVideoFrame(ConvertedVideoFrame&& other) noexcept : m_frame(std::exchange(other.m_frame, nullptr)) {}

ConvertedVideoFrame& ConvertedVideoFrame::operator=(ConvertedVideoFrame&& other) noexcept
{
    if (this != &other) {
        if (m_frame)
            media::loadedMediaBackend()->releaseFrame(m_frame);
        m_frame = std::exchange(other.m_frame, nullptr);
    }
    return *this;
}

bool ConvertedVideoFrame::isNull() const
{
    return !m_frame || !media::loadedMediaBackend()->hasPicture(m_frame);
}

bool ConvertedVideoFrame::isDetached() const
{
    return !isNull() && media::loadedMediaBackend()->isFrameWritable(m_frame);
}

MovieWriter::MovieWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
MovieWriter::~MovieWriter() = default;

Result<std::unique_ptr<MovieWriter>> MovieWriter::create(const MovieWriterSettings& settings)
{
    auto backend = media::mediaBackend(media::writingMoviesFeature());
    if (!backend)
        return backend.error();
    auto impl = (*backend)->createMovieWriter(settings);
    if (!impl)
        return impl.error();
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(*impl)));
}

const MovieWriterSettings& MovieWriter::settings() const { return d->settings(); }
bool MovieWriter::isReadyForMoreMediaData() const { return d->isReadyForMoreMediaData(); }
double MovieWriter::videoQueueFill() const { return d->videoQueueFill(); }
Status MovieWriter::appendVideoFrame(const QImage& frame, double time) { return d->appendVideoFrame(frame, time); }
Status MovieWriter::appendSharedVideoFrame(const QImage& frame, double time) { return d->appendSharedVideoFrame(frame, time); }

Status MovieWriter::appendVideoFrame(const uchar* bgra, qsizetype bytesPerLine, double time, std::uint64_t picture)
{
    return d->appendVideoFrame(bgra, bytesPerLine, time, picture);
}

Status MovieWriter::convertVideoFrame(const QImage& frame, ConvertedVideoFrame& into) const
{
    return d->convertVideoFrame(frame, into.m_frame);
}

Status MovieWriter::appendConvertedVideoFrame(const ConvertedVideoFrame& frame, double time)
{
    return d->appendConvertedVideoFrame(frame.m_frame, time);
}

Status MovieWriter::appendAudio(int track, const float* interleaved, std::int64_t frameCount, double time)
{
    return d->appendAudio(track, interleaved, frameCount, time);
}

double MovieWriter::storedVideoTime(double seconds)
{
    // The product with the unit's reciprocal, as a reader turns a stored count into seconds.
    return double(std::llround(seconds * videoTimeScale)) * (1.0 / videoTimeScale);
}

Status MovieWriter::finish() { return d->finish(); }
void MovieWriter::cancel() { d->cancel(); }
bool MovieWriter::hasFailed() const { return d->hasFailed(); }
QString MovieWriter::errorMessage() const { return d->errorMessage(); }
std::optional<Error> MovieWriter::failure() const { return d->failure(); }
WriterDropCounts MovieWriter::dropCounts() const { return d->dropCounts(); }
std::int64_t MovieWriter::videoFramesWritten() const { return d->videoFramesWritten(); }
QString MovieWriter::partialPath() const { return d->partialPath(); }

std::int64_t MovieWriter::baseBitRate(int width, int height, VideoCodec codec)
{
    return std::int64_t(width) * std::int64_t(height) * (codec == VideoCodec::hevc ? 3 : 5);
}

} // namespace kelvara

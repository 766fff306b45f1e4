#include "platform/media/VideoFrameReader.h"

#include "platform/media/MediaBackend.h"

namespace kelvara {

// A decoded picture exists only once a reader made it, so the module is loaded by then.
PictureConverter::PictureConverter()
{
    if (const media::MediaBackend* backend = media::loadedMediaBackend())
        m_converter = backend->createPictureConverter();
}

PictureConverter::~PictureConverter() = default;
PictureConverter::PictureConverter(PictureConverter&&) noexcept = default;
PictureConverter& PictureConverter::operator=(PictureConverter&&) noexcept = default;

Result<QImage> PictureConverter::convert(const DecodedPicture& picture)
{
    if (picture.isNull())
        return Error(QStringLiteral("There is no video frame to convert."));
    if (!m_converter)
        m_converter = media::loadedMediaBackend()->createPictureConverter();
    return m_converter->convert(picture);
}

VideoFrameReader::VideoFrameReader(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
VideoFrameReader::~VideoFrameReader() = default;

Result<std::unique_ptr<VideoFrameReader>> VideoFrameReader::open(const QString& path, const VideoReaderOptions& options)
{
    auto backend = media::mediaBackend(media::readingMoviesFeature());
    if (!backend)
        return backend.error();
    auto impl = (*backend)->openVideoReader(path, options);
    if (!impl)
        return impl.error();
    return std::unique_ptr<VideoFrameReader>(new VideoFrameReader(std::move(*impl)));
}

std::optional<VideoFrame> VideoFrameReader::nextFrame() { return d->nextFrame({}); }
std::optional<VideoFrame> VideoFrameReader::nextFrame(const std::function<bool()>& interrupt) { return d->nextFrame(interrupt); }
bool VideoFrameReader::wasInterrupted() const { return d->wasInterrupted(); }
ReaderStatus VideoFrameReader::status() const { return d->status(); }
QString VideoFrameReader::errorMessage() const { return d->errorMessage(); }
Error VideoFrameReader::error() const { return d->error(); }
void VideoFrameReader::cancel() { d->cancel(); }

Status VideoFrameReader::seek(double startTime, std::optional<double> endTime, SeekLanding landing)
{
    return d->seek(startTime, endTime, landing);
}

bool VideoFrameReader::moveStartForward(double startTime) { return d->moveStartForward(startTime); }
void VideoFrameReader::setOutputSize(QSize size) { d->setOutputSize(size); }
QSize VideoFrameReader::naturalSize() const { return d->naturalSize(); }
QSize VideoFrameReader::outputSize() const { return d->outputSize(); }
int VideoFrameReader::rotationDegrees() const { return d->rotationDegrees(); }
double VideoFrameReader::nominalFrameRate() const { return d->nominalFrameRate(); }
VideoReaderCounts VideoFrameReader::counts() const { return d->counts(); }

} // namespace kelvara

#include "platform/media/engine/Engines.h"

#include "platform/media/engine/MediaSupport.h"

namespace kelvara {

namespace {

// Lanczos, with the colour of every pixel kept (the scaler would otherwise halve the colour's
// resolution across, as for a YUV 4:2:2 picture) and rounded accurately.
constexpr int kFlags = SWS_LANCZOS | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND;

} // namespace

struct PictureScaling final : media::PictureScalerBackend {
    Result<QImage> scale(const QImage& source, QSize size) override;

    media::Sws sws;
};

std::unique_ptr<media::PictureScalerBackend> media::createPictureScaler()
{
    return std::make_unique<PictureScaling>();
}

Result<QImage> PictureScaling::scale(const QImage& source, QSize size)
{
    const QImage::Format format = source.format();
    if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_ARGB32 && format != QImage::Format_RGB32)
        return Error(ErrorKind::invalidArgument, QStringLiteral("Only 32-bit pictures can be scaled."));
    if (source.isNull() || size.isEmpty())
        return Error(ErrorKind::invalidArgument, QStringLiteral("An empty picture cannot be scaled."));
    sws.reset(sws_getCachedContext(sws.release(), source.width(), source.height(), AV_PIX_FMT_BGRA, size.width(),
                                      size.height(), AV_PIX_FMT_BGRA, kFlags, nullptr, nullptr, nullptr));
    if (!sws)
        return Error(ErrorKind::unsupported, QStringLiteral("The picture cannot be scaled."));
    // The scaler works in YUV inside: at full range both ways, no level is lost on the way.
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(sws.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    QImage image = media::scalerPicture(size, format);
    if (image.isNull())
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    const std::uint8_t* const planes[4] = {source.constBits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(source.bytesPerLine()), 0, 0, 0};
    if (!media::scaleIntoPicture(sws.get(), planes, strides, source.height(), image))
        return Error(QStringLiteral("The picture could not be scaled."));
    return image;
}

} // namespace kelvara

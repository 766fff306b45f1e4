#include "support/HeifFixtures.h"

#include <libheif/heif.h>

#include <QtDebug>

#include <memory>

namespace kelvara::test {

namespace {

heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

bool failed(const heif_error& error, const char* step)
{
    if (error.code == heif_error_Ok)
        return false;
    qWarning("HEIC picture not written (%s): %s", step, error.message);
    return true;
}

} // namespace

QByteArray makeHeifPicture(const HeifFixtureSpec& spec)
{
    const QImage rgba = spec.picture.convertToFormat(QImage::Format_RGBA64);
    const int width = rgba.width();
    const int height = rgba.height();
    const bool deep = spec.bitDepth > 8;
    const heif_chroma chroma = deep ? (spec.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (spec.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* raw = nullptr;
    if (failed(heif_image_create(width, height, heif_colorspace_RGB, chroma, &raw), "create"))
        return {};
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw, heif_image_release);
    if (failed(heif_image_add_plane(raw, heif_channel_interleaved, width, height, spec.bitDepth), "plane"))
        return {};
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    const int channels = spec.alpha ? 4 : 3;
    const int shift = 16 - spec.bitDepth;
    for (int y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const QRgba64*>(rgba.constScanLine(y));
        uint8_t* line = plane + qsizetype(y) * stride;
        for (int x = 0; x < width; ++x) {
            const quint16 values[4] = {source[x].red(), source[x].green(), source[x].blue(), source[x].alpha()};
            for (int c = 0; c < channels; ++c) {
                const quint16 value = quint16(values[c] >> shift);
                if (deep) {
                    line[(x * channels + c) * 2] = uint8_t(value & 0xff);
                    line[(x * channels + c) * 2 + 1] = uint8_t(value >> 8);
                } else {
                    line[x * channels + c] = uint8_t(value);
                }
            }
        }
    }

    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* encoder = nullptr;
    if (failed(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder), "encoder"))
        return {};
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoderOwner(encoder, heif_encoder_release);
    if (failed(heif_encoder_set_lossy_quality(encoder, 95), "quality"))
        return {};
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                    heif_encoding_options_free);
    options->image_orientation = static_cast<heif_orientation>(spec.orientation);
    if (failed(heif_context_encode_image(context.get(), raw, encoder, options.get(), nullptr), "encode"))
        return {};
    QByteArray bytes;
    heif_writer writer{1, appendBytes};
    if (failed(heif_context_write(context.get(), &writer, &bytes), "write"))
        return {};
    return bytes;
}

} // namespace kelvara::test

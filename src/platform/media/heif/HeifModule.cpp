// The module "kelvara-heif": HEIF pictures decoded by libheif and its codecs.

#include "platform/media/heif/HeifDecoder.h"

#include "platform/media/StillImage.h"

#include <libheif/heif.h>

#include <QImageReader>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <type_traits>

namespace kelvara::media {

namespace {

// Reads the file through its descriptor: the path is never opened a second time, so what was
// checked as a regular file is what libheif reads.
struct FileSource {
    int fd = -1;
    qint64 size = 0;
    qint64 position = 0;
};

int64_t sourcePosition(void* userdata)
{
    return static_cast<FileSource*>(userdata)->position;
}

int sourceRead(void* data, size_t size, void* userdata)
{
    auto* source = static_cast<FileSource*>(userdata);
    auto* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(source->fd, out + done, size - done, off_t(source->position + qint64(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        done += size_t(n);
    }
    source->position += qint64(done);
    return 0;
}

int sourceSeek(int64_t position, void* userdata)
{
    auto* source = static_cast<FileSource*>(userdata);
    if (position < 0 || position > source->size)
        return 1;
    source->position = position;
    return 0;
}

heif_reader_grow_status sourceGrow(int64_t target, void* userdata)
{
    return target > static_cast<FileSource*>(userdata)->size ? heif_reader_grow_status_size_beyond_eof
                                                                : heif_reader_grow_status_size_reached;
}

constexpr heif_reader kReader{1, sourcePosition, sourceRead, sourceSeek, sourceGrow};

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

Error failure(const heif_error& error, const QString& name)
{
    if (error.code == heif_error_Memory_allocation_error)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory while reading the picture “%1”.").arg(name));
    // libheif's own texts name boxes and stream fields; ours say what happened to the file.
    QString reason;
    if (error.subcode == heif_suberror_End_of_data)
        reason = QStringLiteral("the file is cut off");
    else if (error.code == heif_error_Invalid_input || error.code == heif_error_Decoder_plugin_error)
        reason = QStringLiteral("the file is damaged");
    else if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype)
        reason = QStringLiteral("it is stored in a way that is not supported");
    return Error(ErrorKind::unreadable, reason.isEmpty() ? QStringLiteral("The picture “%1” cannot be read.").arg(name)
                                                         : QStringLiteral("The picture “%1” cannot be read: %2.").arg(name, reason));
}

struct Opened {
    FileSource source;
    std::unique_ptr<heif_context, ContextFree> context;
    std::unique_ptr<heif_image_handle, HandleRelease> primary;
    QSize size;
};

Result<std::unique_ptr<Opened>> openPrimary(int fd, const QString& name)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return Error(ErrorKind::unsupported, QStringLiteral("“%1” is not a picture file.").arg(name));
    auto opened = std::make_unique<Opened>();
    opened->source = FileSource{fd, qint64(info.st_size), 0};
    opened->context.reset(heif_context_alloc());
    if (!opened->context)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    if (heif_error read = heif_context_read_from_reader(opened->context.get(), &kReader, &opened->source, nullptr); read.code)
        return failure(read, name);
    heif_image_handle* handle = nullptr;
    if (heif_error primary = heif_context_get_primary_image_handle(opened->context.get(), &handle); primary.code)
        return failure(primary, name);
    opened->primary.reset(handle);
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    if (width <= 0 || height <= 0)
        return Error(ErrorKind::unreadable, QStringLiteral("The picture “%1” cannot be read.").arg(name));
    if (qint64(width) * height > maximumStillImagePixels)
        return Error(ErrorKind::tooLarge, QStringLiteral("The picture “%1” is too large: %2 × %3 pixels, at most %4 million are read.")
                                              .arg(name, QString::number(width), QString::number(height),
                                                   QString::number(maximumStillImagePixels / 1'000'000)));
    opened->size = QSize(width, height);
    return opened;
}

void releaseImage(void* image)
{
    heif_image_release(static_cast<heif_image*>(image));
}

// libheif gives deep samples at their own depth (0–1023 for 10 bits); Qt's 64-bit formats are
// 16 bits a channel.
void widenSamples(uchar* plane, int stride, int width, int height, int bits)
{
    if (bits >= 16 || bits <= 8)
        return;
    const quint32 maximum = (1u << bits) - 1;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint16*>(plane + qsizetype(y) * stride);
        for (int x = 0; x < width * 4; ++x) {
            const quint32 value = std::min<quint32>(qFromLittleEndian(line[x]), maximum);
            line[x] = qToLittleEndian(quint16((value * 65535u + maximum / 2) / maximum));
        }
    }
}

Result<QSize> imageSize(int fd, const QString& name)
{
    auto opened = openPrimary(fd, name);
    if (!opened)
        return opened.error();
    return (*opened)->size;
}

Result<QImage> readImage(int fd, const QString& name)
{
    auto opened = openPrimary(fd, name);
    if (!opened)
        return opened.error();
    heif_image_handle* handle = (*opened)->primary.get();
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle) != 0;
    // The same allocation ceiling Qt's own image readers keep. A deep picture too large for 16 bits
    // a channel is read with 8.
    const qint64 pixels = qint64((*opened)->size.width()) * (*opened)->size.height();
    const int limit = QImageReader::allocationLimit();
    auto fits = [&](int bytesPerPixel) { return limit <= 0 || pixels * bytesPerPixel <= qint64(limit) * 1024 * 1024; };
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8 && fits(8);
    if (!fits(deep ? 8 : alpha ? 4 : 3))
        return Error(ErrorKind::tooLarge, QStringLiteral("The picture “%1” is too large to decode.").arg(name));

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    // Damaged data is an error, not a picture with grey blocks in it.
    options->strict_decoding = 1;
    options->convert_hdr_to_8bit = deep ? 0 : 1;
    const heif_chroma chroma = deep ? heif_chroma_interleaved_RRGGBBAA_LE
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    if (heif_error error = heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, options.get()); error.code)
        return failure(error, name);
    std::unique_ptr<heif_image, decltype(&releaseImage)> image(decoded, releaseImage);

    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(decoded, heif_channel_interleaved, &stride);
    if (!plane || width <= 0 || height <= 0 || stride <= 0)
        return Error(ErrorKind::unreadable, QStringLiteral("The picture “%1” cannot be read.").arg(name));

    QImage::Format format = QImage::Format_RGB888;
    if (deep) {
        widenSamples(plane, stride, width, height, heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved));
        format = !alpha ? QImage::Format_RGBX64 : premultiplied ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64;
    } else if (alpha) {
        format = premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888;
    }
    // The picture keeps libheif's pixels: no copy of a possibly large plane.
    heif_image* owned = image.release();
    QImage result(plane, width, height, stride, format, releaseImage, owned);
    if (result.isNull()) {
        // Qt refused the plane without taking it over.
        heif_image_release(owned);
        return Error(ErrorKind::unreadable, QStringLiteral("The picture “%1” cannot be read.").arg(name));
    }
    return result;
}

class Decoder final : public HeifDecoder {
public:
    Decoder() { heif_init(nullptr); }

    Result<QSize> size(int fd, const QString& name) const override { return imageSize(fd, name); }
    Result<QImage> read(int fd, const QString& name) const override { return readImage(fd, name); }
};

} // namespace

} // namespace kelvara::media

extern "C" __attribute__((visibility("default"))) const kelvara::media::HeifDecoder* kelvara_heif_decoder()
{
    static const kelvara::media::Decoder decoder;
    return &decoder;
}

static_assert(std::is_same_v<decltype(kelvara_heif_decoder), kelvara::media::OpenHeifDecoder>);

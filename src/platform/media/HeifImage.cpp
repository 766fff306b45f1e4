#include "platform/media/HeifImage.h"

#include "platform/media/StillImage.h"
#include "platform/system/Modules.h"

#include <libheif/heif.h>

#include <QImageReader>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>

namespace kelvara::media {

namespace {

// HEVC pictures and sequences, and the codec-neutral image and sequence brands.
constexpr std::array<std::string_view, 8> kHeifBrands{"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};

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

// libheif is opened when the first HEIF picture is read, not linked, so the program starts
// without it and its codecs. Every function used here, once.
#define KELVARA_HEIF_FUNCTIONS(X)                                                                                      \
    X(heif_init)                                                                                                      \
    X(heif_context_alloc)                                                                                             \
    X(heif_context_free)                                                                                              \
    X(heif_context_read_from_reader)                                                                                  \
    X(heif_context_get_primary_image_handle)                                                                          \
    X(heif_image_handle_get_width)                                                                                    \
    X(heif_image_handle_get_height)                                                                                   \
    X(heif_image_handle_has_alpha_channel)                                                                            \
    X(heif_image_handle_is_premultiplied_alpha)                                                                       \
    X(heif_image_handle_get_luma_bits_per_pixel)                                                                      \
    X(heif_image_handle_release)                                                                                      \
    X(heif_decoding_options_alloc)                                                                                    \
    X(heif_decoding_options_free)                                                                                     \
    X(heif_decode_image)                                                                                              \
    X(heif_image_get_width)                                                                                           \
    X(heif_image_get_height)                                                                                          \
    X(heif_image_get_plane)                                                                                           \
    X(heif_image_get_bits_per_pixel_range)                                                                            \
    X(heif_image_release)

struct HeifFunctions {
#define KELVARA_HEIF_FUNCTION(name) decltype(&::name) name = nullptr;
    KELVARA_HEIF_FUNCTIONS(KELVARA_HEIF_FUNCTION)
#undef KELVARA_HEIF_FUNCTION
};

// Opens and initialises libheif on the first call; `failed` with the loader's reason when it cannot.
Result<const HeifFunctions*> openLibrary()
{
    static const Result<HeifFunctions> opened = [] {
        auto functions = libraryFunctions<HeifFunctions>(
            QStringLiteral("Reading HEIF pictures"), HEIF_SONAME, [](HeifFunctions& table, auto resolve) {
#define KELVARA_RESOLVE_HEIF_FUNCTION(name) resolve(table.name, #name);
                KELVARA_HEIF_FUNCTIONS(KELVARA_RESOLVE_HEIF_FUNCTION)
#undef KELVARA_RESOLVE_HEIF_FUNCTION
            });
        if (functions)
            functions->heif_init(nullptr);
        return functions;
    }();
    if (!opened)
        return opened.error();
    return &*opened;
}

// The functions once `openLibrary` has succeeded, as it has before any context exists.
const HeifFunctions& heif()
{
    return **openLibrary();
}

struct ContextFree {
    void operator()(heif_context* context) const { heif().heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif().heif_image_handle_release(handle); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif().heif_decoding_options_free(options); }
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
    if (auto library = openLibrary(); !library)
        return library.error();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return Error(ErrorKind::unsupported, QStringLiteral("“%1” is not a picture file.").arg(name));
    auto opened = std::make_unique<Opened>();
    opened->source = FileSource{fd, qint64(info.st_size), 0};
    opened->context.reset(heif().heif_context_alloc());
    if (!opened->context)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    if (heif_error read = heif().heif_context_read_from_reader(opened->context.get(), &kReader, &opened->source, nullptr); read.code)
        return failure(read, name);
    heif_image_handle* handle = nullptr;
    if (heif_error primary = heif().heif_context_get_primary_image_handle(opened->context.get(), &handle); primary.code)
        return failure(primary, name);
    opened->primary.reset(handle);
    const int width = heif().heif_image_handle_get_width(handle);
    const int height = heif().heif_image_handle_get_height(handle);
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
    heif().heif_image_release(static_cast<heif_image*>(image));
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

} // namespace

bool hasHeifBrand(const QByteArray& head)
{
    if (head.size() < 16 || head.mid(4, 4) != "ftyp")
        return false;
    const quint32 boxSize = qFromBigEndian<quint32>(head.constData());
    // A box size of 0 or 1 (to the end, or a 64-bit size) is not what a file type box holds.
    if (boxSize < 16)
        return false;
    const qsizetype end = std::min<qsizetype>(head.size(), qsizetype(boxSize));
    auto isHeif = [&](qsizetype offset) {
        const std::string_view brand(head.constData() + offset, 4);
        return std::find(kHeifBrands.begin(), kHeifBrands.end(), brand) != kHeifBrands.end();
    };
    if (isHeif(8))
        return true;
    for (qsizetype offset = 16; offset + 4 <= end; offset += 4)
        if (isHeif(offset))
            return true;
    return false;
}

Result<QSize> heifImageSize(int fd, const QString& name)
{
    auto opened = openPrimary(fd, name);
    if (!opened)
        return opened.error();
    return (*opened)->size;
}

Result<QImage> readHeifImage(int fd, const QString& name)
{
    auto opened = openPrimary(fd, name);
    if (!opened)
        return opened.error();
    heif_image_handle* handle = (*opened)->primary.get();
    const bool alpha = heif().heif_image_handle_has_alpha_channel(handle) != 0;
    const bool premultiplied = alpha && heif().heif_image_handle_is_premultiplied_alpha(handle) != 0;
    // The same allocation ceiling Qt's own image readers keep. A deep picture too large for 16 bits
    // a channel is read with 8.
    const qint64 pixels = qint64((*opened)->size.width()) * (*opened)->size.height();
    const int limit = QImageReader::allocationLimit();
    auto fits = [&](int bytesPerPixel) { return limit <= 0 || pixels * bytesPerPixel <= qint64(limit) * 1024 * 1024; };
    const bool deep = heif().heif_image_handle_get_luma_bits_per_pixel(handle) > 8 && fits(8);
    if (!fits(deep ? 8 : alpha ? 4 : 3))
        return Error(ErrorKind::tooLarge, QStringLiteral("The picture “%1” is too large to decode.").arg(name));

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif().heif_decoding_options_alloc());
    if (!options)
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    // Damaged data is an error, not a picture with grey blocks in it.
    options->strict_decoding = 1;
    options->convert_hdr_to_8bit = deep ? 0 : 1;
    const heif_chroma chroma = deep ? heif_chroma_interleaved_RRGGBBAA_LE
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    if (heif_error error = heif().heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, options.get()); error.code)
        return failure(error, name);
    std::unique_ptr<heif_image, decltype(&releaseImage)> image(decoded, releaseImage);

    const int width = heif().heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif().heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    uint8_t* plane = heif().heif_image_get_plane(decoded, heif_channel_interleaved, &stride);
    if (!plane || width <= 0 || height <= 0 || stride <= 0)
        return Error(ErrorKind::unreadable, QStringLiteral("The picture “%1” cannot be read.").arg(name));

    QImage::Format format = QImage::Format_RGB888;
    if (deep) {
        widenSamples(plane, stride, width, height, heif().heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved));
        format = !alpha ? QImage::Format_RGBX64 : premultiplied ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64;
    } else if (alpha) {
        format = premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888;
    }
    // The picture keeps libheif's pixels: no copy of a possibly large plane.
    heif_image* owned = image.release();
    QImage result(plane, width, height, stride, format, releaseImage, owned);
    if (result.isNull()) {
        // Qt refused the plane without taking it over.
        heif().heif_image_release(owned);
        return Error(ErrorKind::unreadable, QStringLiteral("The picture “%1” cannot be read.").arg(name));
    }
    return result;
}

} // namespace kelvara::media

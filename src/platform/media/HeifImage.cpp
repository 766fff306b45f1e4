#include "platform/media/HeifImage.h"

#include "platform/media/heif/HeifDecoder.h"
#include "platform/system/Modules.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <string_view>

namespace kelvara::media {

namespace {

// HEVC pictures and sequences, and the codec-neutral image and sequence brands.
constexpr std::array<std::string_view, 8> kHeifBrands{"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};

// The decoder, its module loaded on the first call.
Result<const HeifDecoder*> decoder()
{
    static const Result<const HeifDecoder*> opened = []() -> Result<const HeifDecoder*> {
        auto open = moduleFunction<OpenHeifDecoder>(QStringLiteral("Reading HEIF pictures"), "heif", "kelvara_heif_decoder");
        if (!open)
            return open.error();
        return (*open)();
    }();
    return opened;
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
    auto heif = decoder();
    if (!heif)
        return heif.error();
    return (*heif)->size(fd, name);
}

Result<QImage> readHeifImage(int fd, const QString& name)
{
    auto heif = decoder();
    if (!heif)
        return heif.error();
    return (*heif)->read(fd, name);
}

} // namespace kelvara::media

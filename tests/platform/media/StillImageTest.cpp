#include "platform/media/HeifImage.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/StillImage.h"
#include "platform/media/VideoFrameReader.h"
#include "support/HeifFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <array>
#include <optional>

using namespace kelvara;

namespace {

// Noise does not compress: the picture's data runs well past the first bytes a probe looks at.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = 0xff000000u | (state >> 8);
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

} // namespace

TEST(StillImage, picturesFollowOneRuleInTheProbeAndTheReaders)
{
    QTemporaryDir dir;
    const QByteArray jpeg = encoded(noise(400, 300), "JPEG");
    const QByteArray png = encoded(noise(300, 200), "PNG");
    QImage blank(16000, 16000, QImage::Format_Mono);
    blank.fill(0);
    const QByteArray huge = encoded(blank, "PNG");

    struct Case {
        const char* name;
        QByteArray content;
        std::optional<QSize> size;   // none: refused
        ErrorKind refusal = ErrorKind::failed;
    };
    const Case cases[] = {
        {"photo.jpg", jpeg, QSize(400, 300)},
        // A name that reads as an image sequence pattern is still the one picture.
        {"shot%03d.jpeg", jpeg, QSize(400, 300)},
        {"picture.png", png, QSize(300, 200)},
        {"picture.bmp", encoded(noise(64, 48), "BMP"), QSize(64, 48)},
        // Its header is whole, its pixels are not: unreadable, not a picture of no size.
        {"damaged.png", png.left(33) + QByteArray(400, '\x5a'), std::nullopt, ErrorKind::unreadable},
        {"huge.png", huge, std::nullopt, ErrorKind::tooLarge},
        // The size comes from the header: half the pixels are missing, yet it is refused as too
        // large, because nothing is decoded to refuse it.
        {"huge-header.png", huge.left(huge.size() / 2), std::nullopt, ErrorKind::tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();

        auto info = MovieAsset::probe(path);
        auto read = readStillImage(path, 4096);
        if (!c.size) {
            ASSERT_FALSE(info) << "a track of " << info->tracks.at(0).naturalSize.width() << " x "
                               << info->tracks.at(0).naturalSize.height();
            EXPECT_EQ(info.error().kind, c.refusal) << info.error().message.toStdString();
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, c.refusal) << read.error().message.toStdString();
            EXPECT_TRUE(read.error().message.contains(QString::fromLatin1(c.name)));
            continue;
        }
        ASSERT_TRUE(info) << info.error().message.toStdString();
        ASSERT_EQ(info->videoTracks().size(), 1u);
        EXPECT_EQ(info->tracks[0].naturalSize, *c.size);
        auto reader = VideoFrameReader::open(path);
        ASSERT_TRUE(reader) << reader.error().message.toStdString();
        auto frame = (*reader)->nextFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->image.size(), *c.size);
        EXPECT_FALSE((*reader)->nextFrame());
        EXPECT_EQ((*reader)->status(), ReaderStatus::completed);
        ASSERT_TRUE(read) << read.error().message.toStdString();
        EXPECT_EQ(read->size(), *c.size);
    }
}

TEST(StillImage, largePicturesAreDecodedScaledAndOnlyRegularFilesAreRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wide.jpg"));
    ASSERT_TRUE(noise(3000, 1000).save(path, "JPEG"));
    auto read = readStillImage(path, 1200);
    ASSERT_TRUE(read) << read.error().message.toStdString();
    EXPECT_EQ(read->size(), QSize(1200, 400));

    auto folder = readStillImage(dir.path(), 1200);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ErrorKind::unsupported);
    auto missing = readStillImage(dir.filePath(QStringLiteral("missing.png")), 1200);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::notFound);
}

namespace {

// Four flat quarters, so each survives lossy coding and shows where a turn or a mirror put it.
QImage quarters(int width, int height, const std::array<QColor, 4>& colours)
{
    QImage image(width, height, QImage::Format_RGBA64);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)]);
    return image;
}

// The colours at the centres of the quarters: top left, top right, bottom left, bottom right.
std::array<QColor, 4> quarterColours(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGBA64);
    const int w = image.width();
    const int h = image.height();
    return {image.pixelColor(w / 4, h / 4), image.pixelColor(3 * w / 4, h / 4), image.pixelColor(w / 4, 3 * h / 4),
            image.pixelColor(3 * w / 4, 3 * h / 4)};
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every image spatial extent box (the picture's and its tiles') stating `width` × `height`.
QByteArray withStatedSize(QByteArray bytes, quint32 width, quint32 height)
{
    qsizetype at = bytes.indexOf("ispe");
    EXPECT_GT(at, 0);
    for (; at > 0 && at + 16 <= bytes.size(); at = bytes.indexOf("ispe", at + 4)) {
        qToBigEndian(width, bytes.data() + at + 8);
        qToBigEndian(height, bytes.data() + at + 12);
    }
    return bytes;
}

} // namespace

TEST(StillImage, heifPicturesAreReadWithTheirTurnDepthAndAlpha)
{
    using test::HeifFixtureSpec;
    const QColor red(230, 30, 30), green(30, 200, 60), blue(40, 50, 220), white(250, 250, 250);
    const QImage plain = quarters(64, 48, {red, green, blue, white});
    QColor clearRed = red, clearBlue = blue;
    clearRed.setAlpha(0);
    clearBlue.setAlpha(0);

    struct Case {
        const char* name;
        HeifFixtureSpec spec;
        QSize size;
        std::array<QColor, 4> seen;
        bool deep = false;
    };
    const Case cases[] = {
        {"photo.heic", {plain}, QSize(64, 48), {red, green, blue, white}},
        // Phones store the sensor's picture and a turn to show it with.
        {"turned.heic", {plain, 8, false, 6}, QSize(48, 64), {blue, red, white, green}},
        {"upside-down.heic", {plain, 8, false, 3}, QSize(64, 48), {white, blue, green, red}},
        {"mirrored.heif", {plain, 8, false, 2}, QSize(64, 48), {green, red, white, blue}},
        // Ten bits a channel arrive as sixteen, not as 0–1023 read as nearly black.
        {"deep.heic", {plain, 10}, QSize(64, 48), {red, green, blue, white}, true},
        {"clear.heic", {quarters(64, 48, {clearRed, green, clearBlue, white}), 8, true}, QSize(64, 48),
         {clearRed, green, clearBlue, white}},
        // The content tells the format, not the name.
        {"named-as.png", {plain}, QSize(64, 48), {red, green, blue, white}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = test::makeHeifPicture(c.spec);
        ASSERT_FALSE(bytes.isEmpty());
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        writeFile(path, bytes);

        auto size = stillImageSize(path);
        ASSERT_TRUE(size) << size.error().message.toStdString();
        EXPECT_EQ(*size, c.size);
        auto read = readStillImage(path, 4096);
        ASSERT_TRUE(read) << read.error().message.toStdString();
        EXPECT_EQ(read->size(), c.size);
        EXPECT_EQ(read->depth(), c.deep ? 64 : (c.spec.alpha ? 32 : 24));
        EXPECT_EQ(read->hasAlphaChannel(), c.spec.alpha);
        const auto seen = quarterColours(*read);
        for (int q = 0; q < 4; ++q) {
            SCOPED_TRACE(q);
            EXPECT_NEAR(seen[q].alpha(), c.seen[q].alpha(), 2);
            if (c.seen[q].alpha() == 0)
                continue;
            // Lossy coding with halved colour resolution moves a flat colour a few levels.
            EXPECT_NEAR(seen[q].red(), c.seen[q].red(), 12);
            EXPECT_NEAR(seen[q].green(), c.seen[q].green(), 12);
            EXPECT_NEAR(seen[q].blue(), c.seen[q].blue(), 12);
        }
    }

    // Scaled to fit like every other picture, the turn applied first.
    const QString turned = dir.filePath(QStringLiteral("turned.heic"));
    auto small = readStillImage(turned, 32);
    ASSERT_TRUE(small) << small.error().message.toStdString();
    EXPECT_EQ(small->size(), QSize(24, 32));
}

// Qt's allocation ceiling holds for HEIF pictures too: a deep picture that would pass it at 16 bits
// a channel is read at 8, an 8-bit one past it is refused before decoding.
TEST(StillImage, heifPicturesKeepTheAllocationCeiling)
{
    // Put back for the tests after this one, however this one ends.
    struct Ceiling {
        int saved = QImageReader::allocationLimit();
        Ceiling() { QImageReader::setAllocationLimit(1); } // MB
        ~Ceiling() { QImageReader::setAllocationLimit(saved); }
    } ceiling;
    const QColor teal(20, 160, 170), sand(230, 200, 140);
    struct Case {
        const char* name;
        QSize size;
        int bitDepth;
        int depthRead; // 0: refused
    };
    const Case cases[] = {
        {"deep-small.heic", QSize(256, 128), 10, 64},     // 256 kB at 16 bits a channel
        {"deep-large.heic", QSize(512, 288), 10, 24},     // 1.2 MB at 16 bits, 442 kB at 8
        {"large.heic", QSize(704, 512), 8, 0},            // 1.08 MB at 8 bits
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = test::makeHeifPicture(
            {quarters(c.size.width(), c.size.height(), {teal, sand, sand, teal}), c.bitDepth});
        ASSERT_FALSE(bytes.isEmpty());
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        writeFile(path, bytes);
        auto read = readStillImage(path, 4096);
        if (c.depthRead == 0) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, ErrorKind::tooLarge) << read.error().message.toStdString();
            continue;
        }
        ASSERT_TRUE(read) << read.error().message.toStdString();
        EXPECT_EQ(read->depth(), c.depthRead);
        const auto seen = quarterColours(*read);
        EXPECT_NEAR(seen[0].red(), teal.red(), 12);
        EXPECT_NEAR(seen[1].green(), sand.green(), 12);
    }
}

TEST(StillImage, damagedHeifPicturesAreRefusedWithTheirName)
{
    const QByteArray good = test::makeHeifPicture(
        {quarters(64, 48, {Qt::red, Qt::green, Qt::blue, Qt::white})});
    ASSERT_FALSE(good.isEmpty());
    const qsizetype ftypSize = qFromBigEndian<quint32>(good.constData());
    const qsizetype mdat = good.indexOf("mdat");
    ASSERT_GT(mdat, 0);
    QByteArray zeroedData = good;
    zeroedData.replace(mdat + 4, good.size() - mdat - 4, QByteArray(good.size() - mdat - 4, '\0'));

    struct Case {
        const char* name;
        QByteArray content;
        ErrorKind refusal;
        bool sizeRefused;   // the boxes alone already show the fault
        const char* says;
    };
    const Case cases[] = {
        // The boxes place the picture's data past the end of the file.
        {"cut-in-data.heic", good.left(mdat + 40), ErrorKind::unreadable, true, "cut off"},
        {"cut-in-boxes.heic", good.left(ftypSize + 60), ErrorKind::unreadable, true, "damaged"},
        {"type-only.heic", good.left(ftypSize), ErrorKind::unreadable, true, "damaged"},
        {"garbage.heic", good.left(ftypSize) + QByteArray(2000, '\x5a'), ErrorKind::unreadable, true, "damaged"},
        // Whole boxes, no picture in the data: only decoding finds it out.
        {"zeroed.heic", zeroedData, ErrorKind::unreadable, false, "damaged"},
        // Refused from the stated size before a pixel is decoded.
        {"huge.heic", withStatedSize(good, 20000, 20000), ErrorKind::tooLarge, true, "20000 × 20000"},
        // A movie shares the box layout, not the brands: it is not read as a HEIF picture.
        {"movie.heic", QByteArray("\0\0\0\x18" "ftypisom\0\0\x02\0isommp41", 24) + QByteArray(500, '\0'),
         ErrorKind::unreadable, true, "cannot be read"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        writeFile(path, c.content);
        auto read = readStillImage(path, 4096);
        ASSERT_FALSE(read) << "read as " << read->width() << " x " << read->height();
        EXPECT_EQ(read.error().kind, c.refusal) << read.error().message.toStdString();
        EXPECT_TRUE(read.error().message.contains(QString::fromLatin1(c.name))) << read.error().message.toStdString();
        EXPECT_TRUE(read.error().message.contains(QString::fromUtf8(c.says))) << read.error().message.toStdString();
        auto size = stillImageSize(path);
        EXPECT_EQ(!size, c.sizeRefused);
        if (!size) {
            EXPECT_EQ(size.error().kind, c.refusal) << size.error().message.toStdString();
        }
    }
}

TEST(StillImage, heifBrandsAreToldFromOtherFileTypes)
{
    auto box = [](const QByteArray& major, const QByteArray& compatible) {
        QByteArray bytes(8, '\0');
        qToBigEndian(quint32(16 + compatible.size()), bytes.data());
        bytes.replace(4, 4, "ftyp");
        return bytes + major + QByteArray(4, '\0') + compatible;
    };
    struct Case {
        const char* what;
        QByteArray head;
        bool heif;
    };
    const Case cases[] = {
        {"HEVC picture", box("heic", "mif1heic"), true},
        {"generic image brand first", box("mif1", "heicmiaf"), true},
        {"HEVC sequence", box("msf1", "msf1hevc"), true},
        {"MPEG-4 movie", box("isom", "isomiso2mp41"), false},
        {"QuickTime movie", box("qt  ", "qt  "), false},
        // The brand list is read only as far as the box says it goes.
        {"brand past the box", box("isom", "isom").left(20) + "heic", false},
        {"too short", box("heic", "").left(12), false},
        {"not a type box", QByteArray("\0\0\0\x10" "moovheic\0\0\0\0", 16), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(media::hasHeifBrand(c.head), c.heif) << c.what;
}

#include "platform/media/MovieAsset.h"
#include "platform/media/StillImage.h"
#include "platform/media/VideoFrameReader.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

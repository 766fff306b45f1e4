#include "EditingFixture.h"

#include "editor/MediaFileReading.h"
#include "editor/MediaLibraryItem.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <QThread>

#include <atomic>
#include <cmath>
#include <thread>
#include <sys/stat.h>

namespace kelvara::test {
namespace {

// One second of a quiet tone per `seconds`, 16-bit mono 8 kHz WAVE.
void writeWave(const QString& path, double seconds)
{
    const int rate = 8000;
    const auto frames = static_cast<quint32>(seconds * rate);
    QByteArray data(static_cast<qsizetype>(frames * 2), '\0');
    for (quint32 i = 0; i < frames; ++i)
        qToLittleEndian<qint16>(static_cast<qint16>(3000 * std::sin(i * 0.3)), data.data() + 2 * i);
    QByteArray header;
    auto u32 = [&header](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        header.append(b, 4);
    };
    auto u16 = [&header](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        header.append(b, 2);
    };
    header.append("RIFF");
    u32(36 + static_cast<quint32>(data.size()));
    header.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    header.append("data");
    u32(static_cast<quint32>(data.size()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(header);
    file.write(data);
}

class MediaLibrary : public EditingTest {
protected:
    void SetUp() override
    {
        EditingTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    QUrl file(const QString& name) const { return QUrl::fromLocalFile(dir.filePath(name)); }

    QTemporaryDir dir;
};

TEST_F(MediaLibrary, ImportsMixedFilesOnceEach)
{
    QImage logo(64, 32, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    ASSERT_TRUE(logo.save(dir.filePath(QStringLiteral("Logo.PNG")), "PNG"));
    FixtureMovieSpec spec;
    spec.duration = 4;
    spec.fps = 10;
    ASSERT_TRUE(QFile::copy(fixtureMovie(spec), dir.filePath(QStringLiteral("clip.final.mp4"))));
    writeWave(dir.filePath(QStringLiteral("voice.wav")), 1.5);
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("hello");
    notes.close();
    // A named pipe dressed as a sound, and a folder dressed as a movie: neither is a file to read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.mp3"))).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.mov")));

    const std::vector<QUrl> urls{file(QStringLiteral("Logo.PNG")),  file(QStringLiteral("notes.txt")),
                                 file(QStringLiteral("clip.final.mp4")), file(QStringLiteral("pipe.mp3")),
                                 file(QStringLiteral("voice.wav")),  file(QStringLiteral("folder.mov")),
                                 file(QStringLiteral("Logo.PNG")),   file(QStringLiteral("missing.png"))};
    int notifications = 0;
    const Connection watch = state->mediaLibrary.observe([&] { ++notifications; });
    const auto created = state->importMediaFiles(urls);
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(notifications, 3);
    ASSERT_EQ(state->mediaLibrary().size(), 3u);
    EXPECT_EQ(created[0]->kind(), MediaLibraryKind::image);
    EXPECT_EQ(created[0]->name(), "Logo");
    EXPECT_EQ(created[1]->kind(), MediaLibraryKind::video);
    EXPECT_EQ(created[1]->name(), "clip.final");
    EXPECT_EQ(created[2]->kind(), MediaLibraryKind::audio);
    for (const auto& entry : created) {
        EXPECT_EQ(entry->duration(), 0); // until loaded
        EXPECT_FALSE(entry->thumbnail());
    }

    ASSERT_TRUE(waitUntil([&] {
        return created[0]->thumbnail() && created[1]->duration() > 0 && created[1]->thumbnail() &&
               created[2]->duration() > 0;
    }));
    EXPECT_EQ(created[0]->thumbnail()->size(), QSize(64, 32));
    EXPECT_EQ(created[0]->duration(), 0);
    EXPECT_NEAR(created[1]->duration(), 4, 0.05);
    EXPECT_LE(created[1]->thumbnail()->width(), 160);
    EXPECT_LE(created[1]->thumbnail()->height(), 90);
    EXPECT_NEAR(created[2]->duration(), 1.5, 0.01);
    EXPECT_FALSE(created[2]->thumbnail());

    // Importing again adds nothing.
    EXPECT_TRUE(state->importMediaFiles({file(QStringLiteral("Logo.PNG"))}).empty());
    EXPECT_EQ(state->mediaLibrary().size(), 3u);

    // Placing entries goes by kind; removing an entry leaves its placed items.
    state->addMediaLibraryItemToTimeline(*created[1], std::nullopt, 0);
    state->addMediaLibraryItemToTimeline(*created[0], 3.0, 1);
    ASSERT_EQ(state->timelineItems().size(), 2u);
    EXPECT_EQ(state->timelineItems()[0]->type(), TimelineItemType::videoOverlay);
    EXPECT_EQ(state->timelineItems()[1]->type(), TimelineItemType::imageOverlay);
    EXPECT_EQ(state->timelineItems()[1]->trackIndex(), 1);
    state->removeMediaLibraryItem(created[0]->id);
    EXPECT_EQ(state->mediaLibrary().size(), 2u);
    EXPECT_EQ(state->timelineItems().size(), 2u);
}

TEST_F(MediaLibrary, FailedLoadsLeaveFixedValues)
{
    auto video = MediaLibraryItem::create(QUuid::createUuid(), file(QStringLiteral("gone.mov")),
                                          MediaLibraryKind::video, QStringLiteral("gone"), 12);
    auto image = MediaLibraryItem::create(QUuid::createUuid(), file(QStringLiteral("gone.png")),
                                          MediaLibraryKind::image, QStringLiteral("gone"), 0);
    video->loadDetails();
    image->loadDetails();
    // The stored duration of a restored item that can no longer be read becomes 0.
    ASSERT_TRUE(waitForBackgroundWork());
    EXPECT_EQ(video->duration(), 0);
    EXPECT_FALSE(video->thumbnail());
    EXPECT_FALSE(image->thumbnail());
}

TEST_F(MediaLibrary, ItemsNotifyOnlyOnChange)
{
    auto entry = MediaLibraryItem::create(QUuid::createUuid(), file(QStringLiteral("a.png")), MediaLibraryKind::image,
                                          QStringLiteral("a"), 0);
    int changes = 0;
    ConnectionBag bag;
    bag += entry->name.observe([&] { ++changes; });
    bag += entry->duration.observe([&] { ++changes; });
    bag += entry->thumbnail.observe([&] { ++changes; });
    entry->name = QStringLiteral("a");
    entry->duration = 0.0;
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(Qt::white);
    entry->thumbnail = picture;
    entry->thumbnail = picture;
    EXPECT_EQ(changes, 1);
}

TEST_F(MediaLibrary, LastReleaseOnAWorkerTearsDownOnTheMainThread)
{
    // The thumbnail's pixel buffer reports the thread that frees it.
    static std::atomic<QThread*> freedOn{nullptr};
    freedOn = nullptr;
    static uchar pixels[16] = {};
    QImage picture(pixels, 2, 2, QImage::Format_RGB32, [](void*) { freedOn = QThread::currentThread(); }, nullptr);
    auto entry = MediaLibraryItem::create(QUuid::createUuid(), file(QStringLiteral("a.png")), MediaLibraryKind::image,
                                          QStringLiteral("a"), 0);
    entry->thumbnail = std::move(picture);
    std::thread worker([held = std::move(entry)]() mutable { held.reset(); });
    worker.join();
    EXPECT_EQ(freedOn.load(), nullptr);
    ASSERT_TRUE(waitUntil([] { return freedOn.load() != nullptr; }));
    EXPECT_EQ(freedOn.load(), QThread::currentThread());
}

TEST_F(MediaLibrary, DecodedImagesAreBounded)
{
    QImage wide(5000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::green);
    const QString path = dir.filePath(QStringLiteral("wide.png"));
    ASSERT_TRUE(wide.save(path, "PNG"));
    const auto read = readImageFile(path, 1000);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), QSize(1000, 200));
    EXPECT_FALSE(readImageFile(dir.path()));
}

} // namespace
} // namespace kelvara::test

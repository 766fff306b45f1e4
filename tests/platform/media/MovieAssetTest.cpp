#include "platform/media/MovieAsset.h"

#include "support/EventLoop.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kelvara;
using namespace kelvara::test;

namespace {

FixtureMovieSpec movieWithThreeTracks()
{
    FixtureMovieSpec spec;
    spec.container = QStringLiteral("mov");
    spec.duration = 1.0;
    spec.rotationDegrees = 90;
    spec.audioTracks = {FixtureTone{440}, FixtureTone{880, 44100, 1}, FixtureTone{1000, 48000, 1, 0.5, true, true}};
    return spec;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

} // namespace

TEST(MovieAsset, reportsTracksInFileOrder)
{
    const QString path = fixtureMovie(movieWithThreeTracks());
    ASSERT_FALSE(path.isEmpty());
    auto info = MovieAsset::probe(path);
    ASSERT_TRUE(info) << info.error().message.toStdString();
    ASSERT_TRUE(info->duration);
    EXPECT_NEAR(*info->duration, 1.0, 0.05);
    ASSERT_EQ(info->tracks.size(), 4u);

    const TrackInfo& video = info->tracks[0];
    EXPECT_EQ(video.kind, TrackKind::video);
    EXPECT_EQ(video.codec, QStringLiteral("h264"));
    EXPECT_EQ(video.naturalSize, QSize(320, 240));
    EXPECT_EQ(video.rotationDegrees, 90);
    EXPECT_EQ(video.displaySize(), QSize(240, 320));
    EXPECT_NEAR(video.nominalFrameRate, 30.0, 0.01);
    EXPECT_FALSE(video.isMicrophone());

    ASSERT_EQ(info->audioTracks().size(), 3u);
    EXPECT_EQ(info->tracks[1].channelCount, 2);
    EXPECT_EQ(info->tracks[1].sampleRate, 48000);
    EXPECT_EQ(info->tracks[2].channelCount, 1);
    EXPECT_EQ(info->tracks[2].sampleRate, 44100);
    EXPECT_EQ(info->tracks[2].kindIndex, 1);
    EXPECT_FALSE(info->tracks[1].isMicrophone());
    EXPECT_TRUE(info->tracks[3].isMicrophone());
    EXPECT_EQ(info->tracks[3].codec, QStringLiteral("pcm_f32le"));
    EXPECT_EQ(info->tracks[3].metadata.value(QString::fromLatin1(microphoneTrackKey)), QStringLiteral("1"));
}

TEST(MovieAsset, preferredTransformMapsTheStoredFrameOntoTheDisplay)
{
    for (int degrees : {0, 90, 180, 270}) {
        TrackInfo track;
        track.naturalSize = QSize(320, 240);
        track.rotationDegrees = degrees;
        const QRectF mapped = track.preferredTransform().mapRect(QRectF(0, 0, 320, 240));
        EXPECT_EQ(mapped, QRectF(QPointF(0, 0), QSizeF(track.displaySize()))) << degrees;
    }
    TrackInfo quarter;
    quarter.naturalSize = QSize(320, 240);
    quarter.rotationDegrees = 90;
    // Clockwise: the stored top-left corner ends at the top-right.
    EXPECT_EQ(quarter.preferredTransform().map(QPointF(0, 0)), QPointF(240, 0));
}

TEST(MovieAsset, untrustedFilesAreRefusedWithAClearMessage)
{
    QTemporaryDir dir;
    const QString target = fixtureMovie(FixtureMovieSpec{});
    ASSERT_FALSE(target.isEmpty());
    struct Case {
        const char* name;
        QByteArray content;
    };
    const Case cases[] = {
        {"playlist.mp4", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + QFile::encodeName(target)
                             + "\n#EXT-X-ENDLIST\n"},
        {"concat.mp4", "ffconcat version 1.0\nfile '" + QFile::encodeName(target) + "'\n"},
        {"garbage.mp4", QByteArray(4096, '\x5a')},
        {"empty.mov", QByteArray()},
    };
    for (const auto& c : cases) {
        const QString path = writeFile(dir, QString::fromLatin1(c.name), c.content);
        auto info = MovieAsset::probe(path);
        ASSERT_FALSE(info) << c.name;
        EXPECT_FALSE(info.error().message.isEmpty()) << c.name;
        EXPECT_TRUE(info.error().message.contains(QString::fromLatin1(c.name))) << info.error().message.toStdString();
        EXPECT_TRUE(info.error().is(ErrorKind::unreadable) || info.error().is(ErrorKind::unsupported)) << c.name;
    }
    auto missing = MovieAsset::probe(dir.filePath(QStringLiteral("missing.mp4")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::notFound);
    auto folder = MovieAsset::probe(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ErrorKind::unsupported);
}

TEST(MovieAsset, truncatedMovieFailsWithoutCrashing)
{
    const QString source = fixtureMovie(FixtureMovieSpec{});
    ASSERT_FALSE(source.isEmpty());
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    QTemporaryDir dir;
    for (qsizetype length : {qsizetype(16), whole.size() / 3, whole.size() - 100}) {
        const QString path = writeFile(dir, QStringLiteral("cut-%1.mp4").arg(length), whole.left(length));
        // A plain MP4 keeps its index at the end: a cut file has none and cannot be opened.
        auto info = MovieAsset::probe(path);
        if (!info) {
            EXPECT_FALSE(info.error().message.isEmpty());
        }
    }
}

// An answer kept from an earlier probe never stands for a file written since at the same path,
// whether written over in place or put there by a rename.
TEST(MovieAsset, aFileWrittenAgainIsProbedAgain)
{
    FixtureMovieSpec shortSpec;
    FixtureMovieSpec longSpec;
    longSpec.duration = 2.0;
    const auto contents = [](const FixtureMovieSpec& spec) {
        QFile file(fixtureMovie(spec));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    const QByteArray shortMovie = contents(shortSpec), longMovie = contents(longSpec);
    QTemporaryDir dir;
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed over" : "written over");
        const QString path = writeFile(dir, QStringLiteral("take.mp4"), shortMovie);
        EXPECT_FALSE(MovieAsset::probed(path)) << "never probed";
        const auto before = MovieAsset::probe(path);
        ASSERT_TRUE(before && before->duration);
        EXPECT_NEAR(*before->duration, 1.0, 0.1);
        // The answer at hand, without a probe.
        const auto known = MovieAsset::probed(path);
        ASSERT_TRUE(known && *known && (*known)->duration);
        EXPECT_EQ(*(*known)->duration, *before->duration);
        if (renamed) {
            const QString other = writeFile(dir, QStringLiteral("other.mp4"), longMovie);
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(QFile::rename(other, path));
        } else {
            writeFile(dir, QStringLiteral("take.mp4"), longMovie);
        }
        EXPECT_FALSE(MovieAsset::probed(path)) << "the answer of the file before";
        const auto after = MovieAsset::probe(path);
        ASSERT_TRUE(after && after->duration);
        EXPECT_NEAR(*after->duration, 2.0, 0.1);
        ASSERT_TRUE(QFile::remove(path));
    }
}

TEST(MovieAsset, loadDeliversOnTheMainThread)
{
    const QString path = fixtureMovie(FixtureMovieSpec{});
    ASSERT_FALSE(path.isEmpty());
    std::optional<Result<MovieInfo>> delivered;
    bool onMainThread = false;
    QObject context;
    MovieAsset::load(path, &context, [&](Result<MovieInfo> result) {
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        delivered = std::move(result);
    });
    ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }));
    EXPECT_TRUE(onMainThread);
    ASSERT_TRUE(*delivered);
    EXPECT_EQ((*delivered)->tracks.size(), 1u);

    bool lateCall = false;
    auto gone = std::make_unique<QObject>();
    MovieAsset::load(path, gone.get(), [&](Result<MovieInfo>) { lateCall = true; });
    gone.reset();
    // The load runs to its end; its result finds nobody to go to.
    ASSERT_TRUE(waitForBackgroundWork());
    EXPECT_FALSE(lateCall);
}

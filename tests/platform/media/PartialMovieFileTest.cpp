#include "platform/media/AudioFileWriter.h"
#include "platform/media/MovieWriter.h"
#include "platform/system/PartialFile.h"

#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <chrono>
#include <thread>

using namespace kelvara;

namespace {

QStringList partialFilesIn(const QString& folder)
{
    QStringList found;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (isPartialFileName(name))
            found << name;
    return found;
}

// Starts writing `path` and stops half-way, leaving the writer open.
using StartWriting = std::function<bool(const QString& path)>;
// Writes `path` completely.
using WriteWhole = std::function<Status(const QString& path)>;

MovieWriterSettings movieSettings(const QString& path)
{
    MovieWriterSettings settings;
    settings.path = path;
    settings.width = 64;
    settings.height = 48;
    return settings;
}

TEST(PartialMovieFiles, aWriterKilledMidWriteLeavesAFileTheNextWriteRemoves)
{
    struct Writer {
        const char* name;
        const char* suffix;
        StartWriting start;
        WriteWhole write;
    };
    // Only the killed child uses these: its writer stays open until the kill.
    static std::unique_ptr<MovieWriter> openMovie;
    static std::unique_ptr<AudioFileWriter> openAudio;
    const Writer writers[] = {
        {"movie", "mp4",
         [](const QString& path) {
             auto writer = MovieWriter::create(movieSettings(path));
             if (!writer || !(*writer)->appendVideoFrame(test::fixtureFrame(64, 48, 0), 0))
                 return false;
             openMovie = std::move(writer).value();
             return true;
         },
         [](const QString& path) -> Status {
             auto writer = MovieWriter::create(movieSettings(path));
             if (!writer)
                 return writer.error();
             if (Status appended = (*writer)->appendVideoFrame(test::fixtureFrame(64, 48, 0), 0); !appended)
                 return appended;
             return (*writer)->finish();
         }},
        {"audio", "caf",
         [](const QString& path) {
             auto writer = AudioFileWriter::create(path, 48000, 1);
             const auto tone = test::fixtureTone(440, 48000, 1, 0, 4800);
             if (!writer || !(*writer)->write(tone.data(), 4800))
                 return false;
             openAudio = std::move(writer).value();
             return true;
         },
         [](const QString& path) -> Status {
             auto writer = AudioFileWriter::create(path, 48000, 1);
             if (!writer)
                 return writer.error();
             const auto tone = test::fixtureTone(440, 48000, 1, 0, 4800);
             if (Status written = (*writer)->write(tone.data(), 4800); !written)
                 return written;
             return (*writer)->finish();
         }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        QTemporaryDir dir;
        const QString killed = dir.filePath(QStringLiteral("take-1.%1").arg(QLatin1String(writer.suffix)));
        const QString next = dir.filePath(QStringLiteral("take-2.%1").arg(QLatin1String(writer.suffix)));
        test::WaitingChild child([&] { return writer.start(killed); });
        ASSERT_TRUE(child.isReady());
        child.kill();
        ASSERT_EQ(partialFilesIn(dir.path()).size(), 1);

        const Status written = writer.write(next);
        ASSERT_TRUE(written) << written.error().message.toStdString();
        EXPECT_TRUE(partialFilesIn(dir.path()).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(next));
        EXPECT_FALSE(QFileInfo::exists(killed));
    }
}

TEST(PartialMovieFiles, aMovieWrittenInPlaceOutlivesAKillAndTheNextWritesCleanUp)
{
    static std::unique_ptr<MovieWriter> openMovie;
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("recording.mov"));
    const auto inPlace = [](const QString& path) {
        MovieWriterSettings settings = movieSettings(path);
        settings.container = MovieContainer::mov;
        settings.fragmented = true;
        settings.fragmentSeconds = 0.5;
        settings.live = true;
        settings.writeInPlace = true;
        return settings;
    };
    {
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::NewOnly));
    }
    test::WaitingChild child([&] {
        auto writer = MovieWriter::create(inPlace(recording));
        if (!writer || (*writer)->partialPath() != recording)
            return false;
        // Enough frames for a few fragments, each written before the next starts.
        for (int i = 0; i < 60; ++i) {
            while (!(*writer)->isReadyForMoreMediaData())
                std::this_thread::yield();
            if (!(*writer)->appendVideoFrame(test::fixtureFrame(64, 48, i), i / 30.0))
                return false;
        }
        openMovie = std::move(writer).value();
        // The first fragments reach the file while the writer runs.
        return test::waitUntil([&] { return QFileInfo(recording).size() > 0; }, std::chrono::seconds(20));
    });
    ASSERT_TRUE(child.isReady());
    child.kill();

    // Another writer in the same folder clears stale partial files; the recording is not one.
    auto next = MovieWriter::create(movieSettings(dir.filePath(QStringLiteral("export.mp4"))));
    ASSERT_TRUE(next);
    (*next)->cancel();
    ASSERT_TRUE(QFileInfo::exists(recording));
    EXPECT_GT(QFileInfo(recording).size(), 0);

    // Only a plain file of ours is written into; cancel leaves the file to its owner.
    const QString link = dir.filePath(QStringLiteral("link.mov"));
    ASSERT_TRUE(QFile::link(recording, link));
    const auto refused = MovieWriter::create(inPlace(link));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::invalidArgument));
    EXPECT_FALSE(MovieWriter::create(inPlace(dir.filePath(QStringLiteral("missing.mov")))));
    const QString cancelled = dir.filePath(QStringLiteral("cancelled.mov"));
    {
        QFile file(cancelled);
        ASSERT_TRUE(file.open(QIODevice::NewOnly));
    }
    auto writer = MovieWriter::create(inPlace(cancelled));
    ASSERT_TRUE(writer);
    (*writer)->cancel();
    EXPECT_TRUE(QFileInfo::exists(cancelled));
}

TEST(PartialMovieFiles, aFolderThatMayNotBeWrittenIsToldByTheErrorsKind)
{
    test::UnprivilegedTempHome home;
    const QString closed = home.path(QStringLiteral("closed"));
    ASSERT_TRUE(QDir().mkpath(closed));
    ASSERT_TRUE(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    test::giveToUnprivilegedUser(home.home());
    test::runAsUnprivilegedUser([&] {
        const auto movie = MovieWriter::create(movieSettings(closed + QStringLiteral("/take.mp4")));
        ASSERT_FALSE(movie);
        EXPECT_EQ(movie.error().kind, ErrorKind::permissionDenied) << movie.error().message.toStdString();
        const auto audio = AudioFileWriter::create(closed + QStringLiteral("/take.caf"), 48000, 1);
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error().kind, ErrorKind::permissionDenied) << audio.error().message.toStdString();
    });
}

} // namespace

#include "export/VideoProcessor.h"

#include "export/ExportOutputName.h"
#include "export/ExportSource.h"
#include "platform/system/TemporaryFolder.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include "ExportMovies.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvara {
namespace {

using test::folderEntries;
using test::waitUntil;

// Holds the reading stage at one frame until released, so a test can act while the export is
// part-way through.
class FrameGate {
public:
    explicit FrameGate(std::int64_t frame) : m_frame(frame) {}
    void operator()(std::int64_t frame, std::stop_token stop)
    {
        if (frame != m_frame)
            return;
        std::unique_lock lock(m_mutex);
        m_reached = true;
        m_changed.wait(lock, stop, [this] { return m_released; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool reached()
    {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }

private:
    std::int64_t m_frame;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_reached = false;
    bool m_released = false;
};

class VideoProcessorTest : public test::TempHomeTest {
protected:
    QString folder() const { return tempHome.path(QStringLiteral("exports")); }

    static QString recording(double duration = 2.0)
    {
        test::FixtureMovieSpec spec = test::smallScreen(duration);
        return test::fixtureMovie(spec);
    }

    ExportJob job(ExportFormat format = ExportFormat::mp4) const
    {
        ExportJob j;
        j.recordingPath = recording();
        j.screenWidth = 320;
        j.screenHeight = 180;
        j.config.format = format;
        j.config.frameRate = 30;
        j.outputDirectory = folder();
        return j;
    }

    static void prepare(VideoProcessor& processor)
    {
        processor.renderOptions.renderThreads = 2;
        processor.renderOptions.progressInterval = 0;
    }

    static QStringList temporaryEntries()
    {
        auto dir = privateTemporaryDirectory();
        return dir ? folderEntries(*dir) : QStringList();
    }
};

TEST_F(VideoProcessorTest, exportWritesANewNamedFileAndReportsProgressUpToOne)
{
    VideoProcessor processor;
    prepare(processor);
    std::vector<double> seen;
    std::vector<bool> processing;
    ConnectionBag bag;
    bag += processor.progress.observe([&] { seen.push_back(processor.progress.get()); });
    bag += processor.isProcessing.observe([&] { processing.push_back(processor.isProcessing.get()); });
    std::optional<std::optional<QString>> result;
    ASSERT_TRUE(processor.exportVideo(job(), [&](std::optional<QString> path) { result = path; }));
    EXPECT_TRUE(processor.isProcessing.get());
    EXPECT_TRUE(processor.cancellationToken.get());
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(*result) << processor.errorMessage.get().value_or(QString()).toStdString();
    const QString name = QFileInfo(**result).fileName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("Kelvara ")));
    EXPECT_TRUE(name.endsWith(QStringLiteral(".mp4")));
    EXPECT_EQ(folderEntries(folder()), QStringList{name});
    EXPECT_EQ(processing, (std::vector<bool>{true, false}));
    EXPECT_FALSE(processor.cancellationToken.get());
    ASSERT_FALSE(seen.empty());
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]);
    // Every report was queued before the outcome; none is left to move the finished job.
    test::drainEvents();
    EXPECT_DOUBLE_EQ(processor.progress.get(), 1.0);
    EXPECT_FALSE(processor.errorMessage.get());
}

TEST_F(VideoProcessorTest, aSecondExportWhileOneRunsIsRefusedAndTheFirstGoesOn)
{
    VideoProcessor processor;
    prepare(processor);
    FrameGate gate(10);
    processor.renderOptions.beforeFrame = std::ref(gate);
    std::optional<std::optional<QString>> result;
    ASSERT_TRUE(processor.exportVideo(job(), [&](std::optional<QString> path) { result = path; }));
    ASSERT_TRUE(waitUntil([&] { return gate.reached(); }));
    const auto token = processor.cancellationToken.get();

    const Status second = processor.exportVideo(job(), [](std::optional<QString>) { ADD_FAILURE() << "second job ran"; });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, VideoProcessor::alreadyRunningMessage());
    EXPECT_TRUE(processor.isProcessing.get());
    EXPECT_EQ(processor.cancellationToken.get(), token);
    EXPECT_FALSE(processor.errorMessage.get());

    // Another processor may export at the same time; it gets a name of its own.
    VideoProcessor other;
    prepare(other);
    std::optional<std::optional<QString>> otherResult;
    ASSERT_TRUE(other.exportVideo(job(), [&](std::optional<QString> path) { otherResult = path; }));
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return result.has_value() && otherResult.has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(*result);
    ASSERT_TRUE(*otherResult);
    EXPECT_NE(**result, **otherResult);
    EXPECT_EQ(folderEntries(folder()).size(), 2);
}

TEST_F(VideoProcessorTest, aLateReportOfAnEarlierJobMovesNeitherItNorALaterJob)
{
    VideoProcessor processor;
    prepare(processor);
    std::optional<std::optional<QString>> first;
    ASSERT_TRUE(processor.exportVideo(job(), [&](std::optional<QString> path) { first = path; }));
    const std::uint64_t earlier = processor.currentJob();
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(*first);

    // After its job finished.
    processor.deliverProgress(earlier, 0.4);
    EXPECT_DOUBLE_EQ(processor.progress.get(), 1.0);

    // While a later job runs.
    FrameGate gate(10);
    processor.renderOptions.beforeFrame = std::ref(gate);
    std::optional<std::optional<QString>> second;
    ASSERT_TRUE(processor.exportVideo(job(), [&](std::optional<QString> path) { second = path; }));
    ASSERT_TRUE(waitUntil([&] { return gate.reached(); }));
    ASSERT_NE(processor.currentJob(), earlier);
    const double reached = processor.progress.get();
    ASSERT_LT(reached, 0.9);
    processor.deliverProgress(earlier, 0.9);
    EXPECT_DOUBLE_EQ(processor.progress.get(), reached);
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(*second);
}

TEST_F(VideoProcessorTest, cancellingHalfWayLeavesNoFileForAnyFormat)
{
    for (ExportFormat format : {ExportFormat::mp4, ExportFormat::gif}) {
        SCOPED_TRACE(static_cast<int>(format));
        VideoProcessor processor;
        prepare(processor);
        FrameGate gate(31); // just past half of the 60 frames
        processor.renderOptions.beforeFrame = std::ref(gate);
        std::optional<std::optional<QString>> result;
        ASSERT_TRUE(processor.exportVideo(job(format), [&](std::optional<QString> path) { result = path; }));
        const double half = format == ExportFormat::gif ? 0.75 * 0.5 : 0.5;
        ASSERT_TRUE(waitUntil([&] { return processor.progress.get() >= half; }, std::chrono::seconds(60)));
        processor.cancel();
        gate.release();
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
        EXPECT_FALSE(*result);
        EXPECT_TRUE(processor.wasCancelled.get());
        EXPECT_FALSE(processor.errorMessage.get());
        EXPECT_FALSE(processor.isProcessing.get());
        EXPECT_TRUE(folderEntries(folder()).isEmpty()) << folderEntries(folder()).join(u',').toStdString();
        EXPECT_TRUE(temporaryEntries().filter(QStringLiteral("kelvara-gif-intermediate-")).isEmpty());
    }
}

// A cancel that comes once the movie has its name is too late to stop anything: the outcome is
// the finished movie, not a cancellation that leaves a complete file behind.
TEST_F(VideoProcessorTest, aCancelAfterTheMovieIsInPlaceReportsTheFinishedMovie)
{
    for (ExportFormat format : {ExportFormat::mp4, ExportFormat::gif}) {
        SCOPED_TRACE(static_cast<int>(format));
        VideoProcessor processor;
        prepare(processor);
        std::optional<std::optional<QString>> result;
        ASSERT_TRUE(processor.exportVideo(job(format), [&](std::optional<QString> path) { result = path; }));
        // The outcome waits in the main thread's queue while the test looks at the folder.
        QString written;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (written.isEmpty() && std::chrono::steady_clock::now() < limit) {
            const QStringList names = QDir(folder()).entryList(QDir::Files);
            if (!names.isEmpty())
                written = QDir(folder()).filePath(names.front());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(written.isEmpty()) << "no movie was written";
        EXPECT_TRUE(processor.isFinishing());
        processor.cancel();
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(*result) << "a complete movie was reported as cancelled";
        EXPECT_EQ(**result, written);
        EXPECT_FALSE(processor.wasCancelled.get());
        EXPECT_FALSE(processor.isFinishing());
        EXPECT_TRUE(QFileInfo(written).isFile());
        QDir(folder()).removeRecursively();
    }
}

TEST_F(VideoProcessorTest, failuresAreShownWithTheirTextAndClipErrorsAsTheyAre)
{
    struct Case {
        const char* name;
        std::function<void(ExportJob&)> change;
        QString message;
    };
    test::FixtureMovieSpec soundOnly;
    soundOnly.video = false;
    soundOnly.audioTracks = {test::FixtureTone{}};
    const QString sound = test::fixtureMovie(soundOnly);
    const QUrl movie = QUrl::fromLocalFile(recording());
    const auto oneClip = [movie](double start, double duration) {
        return [=](ExportJob& j) { j.config.videoClips = {ExportVideoClip{movie, start, duration, false}}; };
    };
    const Case cases[] = {
        {"no video track", [&](ExportJob& j) { j.recordingPath = sound; }, QStringLiteral("Processing failed: No video track")},
        {"negative trim", oneClip(-1, 1), invalidClipRangeMessage()},
        {"empty clip", oneClip(0.5, 0), invalidClipRangeMessage()},
        {"clip after the movie's end", oneClip(5, 1), clipOutsideRecordingMessage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoProcessor processor;
        prepare(processor);
        ExportJob j = job();
        c.change(j);
        std::optional<std::optional<QString>> result;
        ASSERT_TRUE(processor.exportVideo(std::move(j), [&](std::optional<QString> path) { result = path; }));
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
        EXPECT_FALSE(*result);
        EXPECT_EQ(processor.errorMessage.get(), std::optional<QString>(c.message));
        EXPECT_FALSE(processor.wasCancelled.get());
        EXPECT_DOUBLE_EQ(processor.progress.get(), 0.0);
        EXPECT_TRUE(folderEntries(folder()).isEmpty());
    }
}

TEST(ExportOutputName, takenNamesGetTheNextNumber)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDateTime when(QDate(2026, 12, 11), QTime(9, 26, 36));
    EXPECT_EQ(exportFileName(when, ExportFormat::mp4), QStringLiteral("Kelvara 2026-12-11 at 09.26.36.mp4"));
    EXPECT_EQ(exportFileName(when, ExportFormat::gif, 3), QStringLiteral("Kelvara 2026-12-11 at 09.26.36 3.gif"));

    // An existing file, a dangling link and a name held by a running export are all taken.
    QFile existing(dir.filePath(exportFileName(when, ExportFormat::mov)));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("older export");
    existing.close();
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(exportFileName(when, ExportFormat::mov, 2))));
    auto held = ExportPathReservation::reserve(dir.path(), when, ExportFormat::mov);
    ASSERT_TRUE(held);
    EXPECT_EQ(QFileInfo(held->path()).fileName(), exportFileName(when, ExportFormat::mov, 3));
    auto next = ExportPathReservation::reserve(dir.path(), when, ExportFormat::mov);
    ASSERT_TRUE(next);
    EXPECT_EQ(QFileInfo(next->path()).fileName(), exportFileName(when, ExportFormat::mov, 4));
    // A released name is free again; the other format is not affected.
    *held = ExportPathReservation();
    auto again = ExportPathReservation::reserve(dir.path(), when, ExportFormat::mov);
    ASSERT_TRUE(again);
    EXPECT_EQ(QFileInfo(again->path()).fileName(), exportFileName(when, ExportFormat::mov, 3));
    auto other = ExportPathReservation::reserve(dir.path(), when, ExportFormat::mp4);
    ASSERT_TRUE(other);
    EXPECT_EQ(QFileInfo(other->path()).fileName(), exportFileName(when, ExportFormat::mp4));
    EXPECT_EQ(existing.open(QIODevice::ReadOnly) ? existing.readAll() : QByteArray(), QByteArray("older export"));
}

} // namespace
} // namespace kelvara

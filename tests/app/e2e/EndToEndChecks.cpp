#include "EndToEndChecks.h"

#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "platform/media/VideoFrameReader.h"
#include "project/ProjectDocument.h"
#include "project/ProjectRestore.h"
#include "project/ProjectSnapshot.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace kelvara::e2e {

namespace {

// The animation's frame counter read from a picture that shows the recorded area somewhere in
// it, scaled: the area is black with a white bar moving across, over a strip of 16 bars, one per
// bit, green for 1 and blue for 0. Only the low 13 bits are read (the pointer may sit on the last
// bars; 8192 frames are over two minutes of animation). None where the strip cannot be seen whole.
std::optional<int> readCounter(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    auto blackOrWhite = [](QRgb c) {
        const int r = qRed(c), g = qGreen(c), b = qBlue(c);
        return (r < 40 && g < 40 && b < 40) || (r > 215 && g > 215 && b > 215);
    };
    // The rows nearly all black and white from their first such pixel to their last: the animation
    // above its strip. Its sides are the rows' median ends (the pointer may stick out of a few).
    std::vector<int> firsts, lasts;
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int count = 0, first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (blackOrWhite(line[x])) {
                ++count;
                first = first < 0 ? x : first;
                last = x;
            }
        }
        if (count < image.width() / 8 || count < (last - first + 1) * 9 / 10)
            continue;
        firsts.push_back(first);
        lasts.push_back(last);
        top = top < 0 ? y : top;
        bottom = y;
    }
    if (firsts.size() < 32)
        return std::nullopt;
    std::nth_element(firsts.begin(), firsts.begin() + firsts.size() / 2, firsts.end());
    std::nth_element(lasts.begin(), lasts.begin() + lasts.size() / 2, lasts.end());
    const int left = firsts[firsts.size() / 2];
    const int right = lasts[lasts.size() / 2];
    if (right - left < 64)
        return std::nullopt;
    // The strip is an eighth of the area: a seventh of what lies above it.
    const int strip = (bottom - top + 1) / 7;
    const int y = bottom + 1 + strip / 2;
    if (y >= image.height())
        return std::nullopt;
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int value = 0;
    for (int bit = 0; bit < 13; ++bit) {
        const QRgb c = line[left + int((bit + 0.5) * (right - left + 1) / 16.0)];
        const bool green = qGreen(c) > 150 && qRed(c) < 100 && qBlue(c) < 100;
        const bool blue = qBlue(c) > 150 && qRed(c) < 100 && qGreen(c) < 100;
        if (!green && !blue)
            return std::nullopt;
        value |= green ? 1 << bit : 0;
    }
    return value;
}

struct ReadMovie {
    std::vector<double> times;
    std::vector<std::optional<int>> counters;
    QSize size;
    QImage sample; // the hundredth picture, to look at
    QImage first;
};

ReadMovie readMovie(const QString& path)
{
    ReadMovie movie;
    auto reader = VideoFrameReader::open(path);
    if (!reader)
        return movie;
    movie.size = (*reader)->naturalSize();
    while (auto frame = (*reader)->nextFrame()) {
        if (movie.times.size() == 100)
            movie.sample = frame->image;
        if (movie.times.empty())
            movie.first = frame->image;
        movie.times.push_back(frame->time);
        movie.counters.push_back(readCounter(frame->image));
    }
    return movie;
}

} // namespace

// The project's edits as the editor restores them.
std::shared_ptr<EditorState> restoredEdits(const QString& folder, double duration)
{
    QFile file(QDir(folder).filePath(QStringLiteral("project.json")));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const auto snapshot = decodeProjectDocument(file.readAll());
    if (!snapshot)
        return nullptr;
    auto state = EditorState::create();
    applyProjectSnapshot(*snapshot, *state);
    PlaybackRuntime::set(state->duration, duration);
    return state;
}

// The recording controller refuses to start without room for an hour and a half of the
// recording on the volume of its private folder. The temporary home goes on a volume with that
// room: the temporary folder's, else the shared-memory folder (a RAM disk; the ten seconds
// recorded take a few megabytes).
std::optional<QString> folderWithRoom(std::int64_t required)
{
    for (const QString& folder : {QDir::tempPath(), QStringLiteral("/dev/shm")}) {
        const QStorageInfo volume(folder);
        if (volume.isValid() && QFileInfo(folder).isWritable() && volume.bytesAvailable() >= required)
            return folder;
    }
    return std::nullopt;
}

double movieLength(const QString& path)
{
    return test::ffprobe(path)[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble();
}

std::optional<QString> finishedExport(const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    if (names.size() != 1 || !names.front().endsWith(QStringLiteral(".mp4")) || names.front().startsWith(QLatin1Char('.')))
        return std::nullopt;
    return QDir(folder).filePath(names.front());
}

// The zoom regions of the project's document, in source seconds.
std::vector<std::pair<double, double>> zoomRanges(const QString& folder)
{
    std::vector<std::pair<double, double>> ranges;
    QFile file(QDir(folder).filePath(QStringLiteral("project.json")));
    if (!file.open(QIODevice::ReadOnly))
        return ranges;
    for (const auto& region : QJsonDocument::fromJson(file.readAll()).object()[QStringLiteral("zoomRegions")].toArray())
        ranges.emplace_back(region[QStringLiteral("startTime")].toDouble(), region[QStringLiteral("endTime")].toDouble());
    return ranges;
}

// The edits typed: a second cut from 5 s, twice the speed from 0 s to 2 s, a zoom near the end.
void checkEdits(const EditorState& edits, const QString& folder)
{
    const auto& cuts = edits.cutRegions();
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_NEAR(cuts[0].first, 5.0, 0.1);
    EXPECT_NEAR(cuts[0].second, 6.0, 0.1);
    const auto& speeds = edits.speedSegments();
    ASSERT_EQ(speeds.size(), 1u);
    EXPECT_EQ(speeds[0].speed, 2.0);
    EXPECT_NEAR(speeds[0].startTime, 0.0, 0.1);
    // Where a ruler click lands after the cut is the timeline's own rounding: a part from the start.
    EXPECT_GT(speeds[0].endTime, 0.9);
    EXPECT_LT(speeds[0].endTime, 2.1);
    // Ctrl+K's zoom lies in the last seconds; the recording's clicks may have added their own.
    const auto zooms = zoomRanges(folder);
    EXPECT_TRUE(std::any_of(zooms.begin(), zooms.end(), [&](const auto& z) { return z.first > edits.duration() - 3.5 && z.first < edits.duration(); }))
        << zooms.size() << " zoom regions, none added near the end";
}

// The exported movie against the recording it was made from.
void checkMovie(const QString& movie, const QString& folder, const EditorState& edits, QSize area)
{
    const QString recording = QDir(folder).filePath(QStringLiteral("recording.mov"));
    const auto zooms = zoomRanges(folder);
    const QJsonObject probe = test::ffprobe(movie);
    ASSERT_FALSE(probe.isEmpty());
    const QJsonArray streams = probe[QStringLiteral("streams")].toArray();
    ASSERT_EQ(streams.size(), 2) << QJsonDocument(probe).toJson().constData();
    QJsonObject video, audio;
    for (const auto& stream : streams)
        (stream[QStringLiteral("codec_type")] == QStringLiteral("video") ? video : audio) = stream.toObject();
    EXPECT_EQ(video[QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
    EXPECT_EQ(audio[QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
    const QStringList rate = video[QStringLiteral("r_frame_rate")].toString().split(QLatin1Char('/'));
    ASSERT_EQ(rate.size(), 2);
    const double fps = rate[0].toDouble() / rate[1].toDouble();
    // The export's rate and size are the recording's: thirty a second, the area's pixels.
    EXPECT_EQ(fps, 30.0);
    EXPECT_EQ(video[QStringLiteral("width")].toInt(), area.width());
    EXPECT_EQ(video[QStringLiteral("height")].toInt(), area.height());
    const double videoLength = video[QStringLiteral("duration")].toString().toDouble();
    const double audioLength = audio[QStringLiteral("duration")].toString().toDouble();
    EXPECT_NEAR(videoLength, edits.editedDuration(), 2.0 / fps);
    // The export's sound runs on past its last picture by as much as the recording's does (a
    // desktop may hand over the last pictures of a take later than its sound), no more.
    double soundLead = 0;
    {
        double recordedVideo = 0, recordedAudio = 0;
        for (const auto& stream : test::ffprobe(recording)[QStringLiteral("streams")].toArray()) {
            const double length = stream[QStringLiteral("duration")].toString().toDouble();
            (stream[QStringLiteral("codec_type")] == QStringLiteral("video") ? recordedVideo : recordedAudio) = length;
        }
        soundLead = std::max(0.0, recordedAudio - recordedVideo);
    }
    EXPECT_GE(audioLength, videoLength - 1.0 / fps) << "the sound ends before the picture";
    EXPECT_LE(audioLength, videoLength + soundLead + 1.0 / fps) << "the sound does not end with the picture";

    // Frame by frame: each exported picture shows the recorded picture of its source time.
    const ReadMovie source = readMovie(recording);
    const ReadMovie exported = readMovie(movie);
    if (const QString keep = qEnvironmentVariable("KELVARA_E2E_SCREENS"); !keep.isEmpty()) {
        exported.sample.save(QDir(keep).filePath(QStringLiteral("exported-100.png")));
        source.sample.save(QDir(keep).filePath(QStringLiteral("recorded-100.png")));
        exported.first.save(QDir(keep).filePath(QStringLiteral("exported-0.png")));
        source.first.save(QDir(keep).filePath(QStringLiteral("recorded-0.png")));
    }
    ASSERT_FALSE(source.times.empty());
    EXPECT_EQ(int(exported.times.size()), video[QStringLiteral("nb_frames")].toString().toInt());
    EXPECT_NEAR(double(exported.times.size()), edits.editedDuration() * fps, 2.0);
    // A picture's counter, where the recording shows it; recorded frames hold two counts.
    auto counterAt = [&](double time) -> std::optional<int> {
        std::size_t best = 0;
        for (std::size_t i = 0; i < source.times.size(); ++i)
            if (std::abs(source.times[i] - time) < std::abs(source.times[best] - time))
                best = i;
        return source.counters[best];
    };
    // The cuts judged by the recorded frames' own times, not by the counter nearest a time: a
    // loaded recording may lack the frames around a cut's edge, and the cut's edges lie where the
    // ruler was clicked. A cut's pictures are the counts between the last picture recorded before
    // it and the first one recorded at or after its end.
    const std::vector<CutPair> cuts = edits.cutRegions();
    auto insideCut = [&](double time) {
        return std::any_of(cuts.begin(), cuts.end(), [&](const CutPair& cut) { return time >= cut.first && time < cut.second; });
    };
    std::vector<std::pair<int, int>> cutCounters;
    for (const CutPair& cut : cuts) {
        std::optional<int> before, after;
        for (std::size_t j = 0; j < source.times.size(); ++j) {
            if (source.times[j] < cut.first && source.counters[j])
                before = source.counters[j];
            if (source.times[j] >= cut.second && source.counters[j] && !after)
                after = source.counters[j];
        }
        ASSERT_TRUE(before && after) << "the recording's counter cannot be read around the cut from " << cut.first << " s";
        cutCounters.emplace_back(*before, *after);
    }
    ASSERT_FALSE(cutCounters.empty());
    const int cutStart = cutCounters.front().first, cutEnd = cutCounters.front().second;
    auto zoomed = [&](double time) {
        return std::any_of(zooms.begin(), zooms.end(), [&](const auto& z) { return time > z.first - 0.1 && time < z.second + 0.1; });
    };
    double firstZoom = edits.duration();
    for (const auto& z : zooms)
        firstZoom = std::min(firstZoom, z.first);
    std::map<int, int> exportedCount;
    std::vector<int> fastSteps, recordedSteps;
    std::optional<int> previous;
    double previousFrom = 0;
    int compared = 0;
    // A take begins with the screen's own picture: the black first picture sway's portal now and
    // then hands over (1 take in 10) is left out by the recording when the screen's follows it.
    std::size_t blankStart = 0;
    while (blankStart < source.times.size() && !source.counters[blankStart])
        ++blankStart;
    EXPECT_EQ(blankStart, 0u) << "recorded pictures without the animation at the take's start";
    for (std::size_t i = 0; i < exported.times.size(); ++i) {
        const double edited = exported.times[i];
        const double from = edits.sourceTimeFromEdited(edited);
        const auto counter = exported.counters[i];
        // The zoom may take the strip out of the picture.
        if (zoomed(from))
            continue;
        ASSERT_TRUE(counter) << "frame " << i << " at " << edited << " s shows no counter; the recording at " << from << " s shows "
                             << counterAt(from).value_or(-1) << ", its first pictures " << [&] {
                                    std::string first;
                                    for (std::size_t j = 0; j < std::min<std::size_t>(8, source.times.size()); ++j)
                                        first += " " + std::to_string(source.times[j]) + " s: " + std::to_string(source.counters[j].value_or(-1));
                                    return first;
                                }();
        if (i == exported.times.size() / 2 && qEnvironmentVariableIsSet("KELVARA_E2E_SCREENS"))
            std::printf("frame %zu at %.3f: %d, recording at %.3f: %d\n", i, edited, *counter, from, counterAt(from).value_or(-1));
        ++exportedCount[*counter];
        // A picture can hold either of two counts: the counts next to a kept picture's are its own.
        for (const auto& [before, after] : cutCounters)
            EXPECT_FALSE(*counter > before + 1 && *counter < after - 1) << "frame " << i << " shows the cut's picture " << *counter;
        // The recorded pictures it may show, none inside a cut: the last one at or before its
        // source time, or one whose time lies within a frame of it (a loaded recording's times
        // are uneven); where the recording has none between a cut and that time, the first one
        // after it.
        std::set<int> shown;
        std::optional<std::size_t> last;
        for (std::size_t j = 0; j < source.times.size(); ++j) {
            if (insideCut(source.times[j]))
                continue;
            if (source.times[j] <= from + 0.002)
                last = j;
            if (source.counters[j] && source.times[j] >= from - 1.0 / fps - 0.002 && source.times[j] <= from + 0.5 / fps + 0.002)
                shown.insert(*source.counters[j]);
        }
        const bool cutSinceLast = std::any_of(cuts.begin(), cuts.end(), [&](const CutPair& cut) {
            return cut.first < from && (!last || cut.first > source.times[*last]);
        });
        if (cutSinceLast) {
            for (std::size_t j = 0; j < source.times.size(); ++j) {
                if (source.times[j] > from && !insideCut(source.times[j])) {
                    if (source.counters[j])
                        shown.insert(*source.counters[j]);
                    break;
                }
            }
        }
        // The one before that too: where the recording's times are uneven the export can show
        // a picture one frame early.
        if (last) {
            for (std::size_t j = *last > 0 ? *last - 1 : 0; j <= *last; ++j)
                if (source.counters[j] && !insideCut(source.times[j]))
                    shown.insert(*source.counters[j]);
        }
        if (!shown.empty()) {
            // A count either side: a recorded picture can hold either of two counts.
            EXPECT_TRUE(*counter >= *shown.begin() - 1 && *counter <= *shown.rbegin() + 1) << "frame " << i << " at " << edited << " s (source " << from << " s) shows "
                                               << *counter << ", the recording there " << *shown.begin() << " to " << *shown.rbegin();
            ++compared;
        }
        if (previous && from > 0.3 && from < edits.speedSegments()[0].endTime - 0.3) {
            fastSteps.push_back(*counter - *previous);
            if (const auto now = counterAt(from), before = counterAt(previousFrom); now && before)
                recordedSteps.push_back(*now - *before);
        }
        if (previous && from > 0.1) {
            EXPECT_GE(*counter, *previous) << "frame " << i << " goes back";
        }
        previous = counter;
        previousFrom = from;
    }
    EXPECT_GT(compared, int(exported.times.size()) / 2);
    // Every recorded picture of the kept ranges at speed 1 that stays on screen for a whole
    // frame of the export is there (a loaded recording's times are uneven: a picture followed
    // closely by the next may fall between two of the export's frames).
    for (std::size_t j = 0; j + 1 < source.times.size(); ++j) {
        if (!source.counters[j] || source.times[j + 1] - source.times[j] < 1.0 / fps + 0.002)
            continue;
        const int counter = *source.counters[j];
        const bool keptAtOne = (counter > *counterAt(2.4) && counter < cutStart - 8) || (counter > cutEnd + 8 && counter < *counterAt(firstZoom - 0.5));
        if (keptAtOne) {
            EXPECT_TRUE(exportedCount.count(counter) || exportedCount.count(counter - 2) || exportedCount.count(counter + 2))
                << "picture " << counter << " and its neighbours are missing";
        }
    }
    // At twice the speed every other recorded picture: four counts a frame, as many as the
    // recording moves on over the same source time (a busy desktop draws the animation slower).
    ASSERT_FALSE(fastSteps.empty());
    ASSERT_FALSE(recordedSteps.empty());
    std::sort(fastSteps.begin(), fastSteps.end());
    std::sort(recordedSteps.begin(), recordedSteps.end());
    EXPECT_EQ(fastSteps[fastSteps.size() / 2], recordedSteps[recordedSteps.size() / 2]);
}

} // namespace kelvara::e2e

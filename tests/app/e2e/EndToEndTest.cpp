// The program as a person uses it, driven only through the test X server and its window manager:
// an area with a moving picture and a tone is recorded from the recording bar, edited in the
// editor with its keys and buttons, exported through the export sheet, and the movie is read back
// frame by frame. The project is then reopened in a new start of the program.

#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/system/TemporaryFolder.h"
#include "project/ProjectDocument.h"
#include "project/ProjectSnapshot.h"
#include "project/ProjectRestore.h"
#include "recording/RecordingFakes.h"
#include "recording/RecordingSession.h"
#include "support/DesktopSession.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "support/TestWindows.h"
#include "ui/editor/EditorToolbar.h"
#include "ui/recording/AreaOverlay.h"
#include "ui/shell/ShellFiles.h"
#include "ui/recording/RecordingBar.h"
#include "ui/timeline/TimelineLayout.h"
#include "ui/timeline/TimelineView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

// libdbus keeps a buffer of the session bus connection Qt opens; it is not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace kelvara {
namespace {

using namespace std::chrono_literals;
namespace k = test::keys;

constexpr int kAnimationRate = 60;
// The recorded area: the animation's window, away from the bar at the top of the screen.
const QRect kArea(480, 360, 320, 240);

QString binary()
{
    return QStringLiteral(KELVARA_BINARY);
}

// The recording bar as this process lays it out, over a controller with stand-in services: where
// its controls lie in the real bar's window.
class BarTwin {
public:
    BarTwin()
    {
        RecordingServices services;
        services.timeline = std::make_shared<CaptureTimeline>();
        auto capture = std::make_unique<test::FakeCapture>(m_journal, services.timeline);
        capture->displays = {ScreenDisplay{1, QString(), QRect(0, 0, 1920, 1080), true}};
        services.capture = std::move(capture);
        services.pointer = std::make_unique<test::FakePointer>(m_journal);
        services.keys = std::make_unique<test::FakeKeys>(m_journal);
        services.camera = std::make_unique<test::FakeCamera>(m_journal, "camera", "Kelvara_webcam_");
        services.camera2 = std::make_unique<test::FakeCamera>(m_journal, "camera2", "Kelvara_webcam2_");
        services.microphones = std::make_unique<test::FakeMicrophones>(m_journal);
        services.teleprompter = std::make_unique<test::FakeTeleprompter>(m_journal);
        services.exporter = std::make_unique<test::FakeExporter>(m_journal);
        services.projects = std::make_unique<test::JournalledProjects>(m_journal, makeProjectStore(AppSettings::shared()));
        services.windowPicker = std::make_unique<test::FakeWindowPicker>(m_journal);
        services.areaSelector = std::make_unique<test::FakeAreaSelector>(m_journal);
        services.editorWindows = std::make_unique<test::FakeEditorWindows>(m_journal);
        services.notices = std::make_unique<test::FakeNotices>(m_journal);
        services.freeSpace = [](const QString&) { return std::int64_t{1} << 40; };
        m_manager = RecordingManager::create(std::move(services));
        m_bar = std::make_unique<RecordingBar>(m_manager);
        // The application gives the bar its menu, which adds the menu button.
        m_bar->setApplicationMenu(new QMenu(m_bar.get()));
        showFace(QStringLiteral("idleFace"));
    }

    // Lays the bar out with only `face` showing, as the controller's status would.
    void showFace(const QString& face)
    {
        for (const char* name : {"idleFace", "recordingFace", "finishingFace", "errorBanner", "warningBanner"})
            m_bar->findChild<QWidget*>(QString::fromLatin1(name))->setVisible(face == QLatin1String(name));
        // Shown (off screen) so every nested layout places its widgets.
        m_bar->show();
        m_bar->layout()->activate();
        m_bar->adjustSize();
        test::drainEvents();
    }
    QSize size() const { return m_bar->size(); }
    QPoint centre(const QString& name) const { return test::centreOfChild(m_bar.get(), name).value_or(QPoint(-1, -1)); }

private:
    test::Journal m_journal;
    std::shared_ptr<RecordingManager> m_manager;
    std::unique_ptr<RecordingBar> m_bar;
};

// Where the area overlay puts its "Record Area" button once `area` has been dragged on a screen.
QPoint recordAreaButton(QSize screen, const QRect& area)
{
    AreaOverlay overlay(QPoint(0, 0), QImage(), [](std::optional<QRect>) {});
    overlay.resize(screen);
    overlay.show();
    test::drainEvents();
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, overlay.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&overlay, &event);
    };
    send(QEvent::MouseButtonPress, area.topLeft(), Qt::LeftButton);
    send(QEvent::MouseMove, area.topLeft() + QPoint(area.width() / 2, area.height() / 2), Qt::LeftButton);
    send(QEvent::MouseMove, area.topLeft() + QPoint(area.width(), area.height()), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, area.topLeft() + QPoint(area.width(), area.height()), Qt::NoButton);
    if (!overlay.toolbar())
        return {-1, -1};
    test::drainEvents();
    return test::centreOfChild(&overlay, QStringLiteral("recordArea")).value_or(QPoint(-1, -1));
}

// The editor's toolbar and timeline as this process lays them out at the window's width: where
// their controls lie in the real window (the menu bar above the toolbar, the timeline at the bottom).
class EditorTwin {
public:
    explicit EditorTwin(QSize client) : m_state(EditorState::create())
    {
        m_state->duration = 10;
        m_toolbar = std::make_unique<EditorToolbar>(m_state);
        m_toolbar->resize(client.width(), m_toolbar->sizeHint().height());
        m_toolbar->show();
        m_timeline = std::make_unique<timeline::TimelineView>(m_state, timeline::TimelinePlayback{});
        m_timeline->resize(client.width(), m_timeline->idealHeight());
        m_timeline->show();
        test::drainEvents();
    }
    std::optional<QPoint> toolbarControl(const QString& name) const
    {
        const auto at = test::centreOfChild(m_toolbar.get(), name);
        return at ? std::optional(*at + QPoint(0, test::menuBarHeight())) : std::nullopt;
    }
    // A control of the timeline's header, from the top left of its track area (the ruler's top):
    // the timeline is as tall as its tracks, so the real window's track area is found on screen.
    std::optional<QPoint> timelineControl(const QString& name) const
    {
        const auto at = test::centreOfChild(m_timeline.get(), name);
        const auto* canvas = m_timeline->findChild<QWidget*>(QStringLiteral("timelineCanvas"));
        if (!at || !canvas)
            return std::nullopt;
        return *at - canvas->mapTo(m_timeline.get(), QPoint(0, 0));
    }

private:
    std::shared_ptr<EditorState> m_state;
    std::unique_ptr<EditorToolbar> m_toolbar;
    std::unique_ptr<timeline::TimelineView> m_timeline;
};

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
        movie.times.push_back(frame->time);
        movie.counters.push_back(readCounter(frame->image));
    }
    return movie;
}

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
    state->duration = duration;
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

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
        KELVARA_REQUIRE_TEST_SOUND_SERVER();
        ASSERT_TRUE(desktop.isReady());
        ASSERT_TRUE(input.isReady());
        // Each key typed arrives once, however long the machine takes between press and release.
        desktop.setKeyRepeat(false);
    }

    // A home on a volume with room for a recording of `source` at `rate` pictures a second.
    void makeHome(const CaptureSource& source, int rate)
    {
        const std::int64_t required = requiredRecordingBytes(source, rate);
        const std::optional<QString> folder = folderWithRoom(required);
        if (!folder) {
            GTEST_SKIP() << "neither " << QDir::tempPath().toStdString() << " (" << QStorageInfo(QDir::tempPath()).bytesAvailable() / (1 << 20)
                         << " MiB free) nor /dev/shm has the " << required / (1 << 20)
                         << " MiB the program wants free before it records this area";
        }
        home.emplace(*folder + QStringLiteral("/kelvara-e2e-XXXXXX"));
    }
    void TearDown() override
    {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(60'000)) {
                    process->kill();
                    process->waitForFinished(60'000);
                }
            }
        }
    }

    QProcess& start(const QStringList& arguments = {})
    {
        processes.push_back(test::startProgram(binary(), *home, arguments));
        return *processes.back();
    }
    QString projectsFolder() const { return AppSettings::defaultProjectDirectory(); }

    // The bar's window once it shows; `twin` gives the places of its controls.
    std::optional<QRect> waitForBar(QSize expected)
    {
        std::optional<QRect> rect;
        test::waitFor([&] {
            const auto window = desktop.windowTitled(QStringLiteral("Kelvara"));
            rect = window ? desktop.rootRect(*window) : std::nullopt;
            lastBar = rect.value_or(QRect());
            return rect && rect->size() == expected;
        }, 60s);
        return rect && rect->size() == expected ? rect : std::nullopt;
    }
    QString windowTitles()
    {
        QStringList titles;
        for (auto window : desktop.clients())
            titles << desktop.title(window);
        return titles.join(QStringLiteral(", "));
    }
    void clickIn(const QRect& window, QPoint inside) { test::click(input, window.topLeft() + inside); }
    // Clicks the button at `at` until its menu shows below it.
    bool openMenu(QPoint at)
    {
        return test::waitFor([&] {
            test::click(input, at);
            return test::waitFor([&] { return desktop.unmanagedWindowAt(at + QPoint(0, 40)).has_value(); }, 5s);
        }, 60s);
    }

    // The playhead where the window's clip track draws it: a narrow column of its colour as tall
    // as the clip track's playhead, in the window's lower half. Its x, and the top of the track area (the ruler's, just above the clip track) in the
    // window: the timeline is as tall as its tracks.
    struct Playhead {
        int x = 0;
        int tracksTop = 0;
    };
    std::optional<Playhead> playhead(const QRect& client)
    {
        const int top = client.height() / 2;
        const QImage area = desktop.grab(QRect(client.left(), client.top() + top, client.width(), client.height() - top));
        const QColor colour = QColor::fromRgbF(0.35f, 0.75f, 0.85f);
        auto isPlayhead = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= area.width() || y >= area.height())
                return false;
            const QRgb c = reinterpret_cast<const QRgb*>(area.constScanLine(y))[x];
            return std::abs(qRed(c) - colour.red()) < 14 && std::abs(qGreen(c) - colour.green()) < 14 && std::abs(qBlue(c) - colour.blue()) < 14;
        };
        for (int x = 0; x < area.width(); ++x) {
            int run = 0;
            for (int y = 0; y <= area.height(); ++y) {
                if (isPlayhead(x, y)) {
                    ++run;
                    continue;
                }
                // The clip track's playhead is 46 pixels tall, centred in its track; the ruler's and
                // the region tracks' are shorter. The picture in the preview may hold the colour too,
                // but not as a line a few pixels wide.
                const int centre = y - run / 2;
                int across = 0;
                for (int dx = -8; dx <= 8; ++dx)
                    across += isPlayhead(x + dx, centre);
                if (run >= 40 && run <= 48 && across <= 5)
                    return Playhead{x, top + int(std::lround(centre - timeline::clipTrackHeight / 2 - timeline::rulerHeight))};
                run = 0;
            }
        }
        return std::nullopt;
    }

    // The edits typed: a second cut from 5 s, twice the speed from 0 s to 2 s, a zoom near the end.
    static void checkEdits(const EditorState& edits, const QString& folder)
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
    static void checkMovie(const QString& movie, const QString& folder, const EditorState& edits)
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
        EXPECT_EQ(video[QStringLiteral("width")].toInt(), kArea.width());
        EXPECT_EQ(video[QStringLiteral("height")].toInt(), kArea.height());
        const double videoLength = video[QStringLiteral("duration")].toString().toDouble();
        const double audioLength = audio[QStringLiteral("duration")].toString().toDouble();
        EXPECT_NEAR(videoLength, edits.editedDuration(), 2.0 / fps);
        EXPECT_NEAR(audioLength, videoLength, 1.0 / fps) << "the sound does not end with the picture";

        // Frame by frame: each exported picture shows the recorded picture of its source time.
        const ReadMovie source = readMovie(recording);
        const ReadMovie exported = readMovie(movie);
        if (const QString keep = qEnvironmentVariable("KELVARA_E2E_SCREENS"); !keep.isEmpty()) {
            exported.sample.save(QDir(keep).filePath(QStringLiteral("exported-100.png")));
            source.sample.save(QDir(keep).filePath(QStringLiteral("recorded-100.png")));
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
        const auto cutStart = counterAt(5.0), cutEnd = counterAt(6.0);
        ASSERT_TRUE(cutStart && cutEnd) << "the recording's counter cannot be read";
        auto zoomed = [&](double time) {
            return std::any_of(zooms.begin(), zooms.end(), [&](const auto& z) { return time > z.first - 0.1 && time < z.second + 0.1; });
        };
        double firstZoom = edits.duration();
        for (const auto& z : zooms)
            firstZoom = std::min(firstZoom, z.first);
        std::map<int, int> exportedCount;
        std::vector<int> fastSteps;
        std::optional<int> previous;
        int compared = 0;
        for (std::size_t i = 0; i < exported.times.size(); ++i) {
            const double edited = exported.times[i];
            const double from = edits.sourceTimeFromEdited(edited);
            const auto counter = exported.counters[i];
            // The zoom may take the strip out of the picture.
            if (zoomed(from))
                continue;
            ASSERT_TRUE(counter) << "frame " << i << " at " << edited << " s shows no counter";
            if (i == exported.times.size() / 2 && qEnvironmentVariableIsSet("KELVARA_E2E_SCREENS"))
                std::printf("frame %zu at %.3f: %d, recording at %.3f: %d\n", i, edited, *counter, from, counterAt(from).value_or(-1));
            ++exportedCount[*counter];
            EXPECT_FALSE(*counter > *cutStart + 2 && *counter < *cutEnd - 2) << "frame " << i << " shows the cut's picture " << *counter;
            // The recorded pictures it may show: the last one at or before its source time, or one
            // whose time lies within a frame of it (a loaded recording's times are uneven).
            std::set<int> shown;
            std::size_t last = 0;
            for (std::size_t j = 0; j < source.times.size(); ++j) {
                if (source.times[j] <= from + 0.002)
                    last = j;
                if (source.counters[j] && source.times[j] >= from - 1.0 / fps - 0.002 && source.times[j] <= from + 0.5 / fps + 0.002)
                    shown.insert(*source.counters[j]);
            }
            // The one before that too: where the recording's times are uneven the export can show
            // a picture one frame early.
            for (std::size_t j = last > 0 ? last - 1 : 0; j <= last; ++j)
                if (source.counters[j])
                    shown.insert(*source.counters[j]);
            if (!shown.empty()) {
                // A count either side: a recorded picture can hold either of two counts.
                EXPECT_TRUE(*counter >= *shown.begin() - 1 && *counter <= *shown.rbegin() + 1) << "frame " << i << " at " << edited << " s (source " << from << " s) shows "
                                                   << *counter << ", the recording there " << *shown.begin() << " to " << *shown.rbegin();
                ++compared;
            }
            if (previous && from > 0.3 && from < edits.speedSegments()[0].endTime - 0.3)
                fastSteps.push_back(*counter - *previous);
            if (previous && from > 0.1) {
                EXPECT_GE(*counter, *previous) << "frame " << i << " goes back";
            }
            previous = counter;
        }
        EXPECT_GT(compared, int(exported.times.size()) / 2);
        // Every recorded picture of the kept ranges at speed 1 that stays on screen for a whole
        // frame of the export is there (a loaded recording's times are uneven: a picture followed
        // closely by the next may fall between two of the export's frames).
        for (std::size_t j = 0; j + 1 < source.times.size(); ++j) {
            if (!source.counters[j] || source.times[j + 1] - source.times[j] < 1.0 / fps + 0.002)
                continue;
            const int counter = *source.counters[j];
            const bool keptAtOne = (counter > *counterAt(2.4) && counter < *cutStart - 8) || (counter > *cutEnd + 8 && counter < *counterAt(firstZoom - 0.5));
            if (keptAtOne) {
                EXPECT_TRUE(exportedCount.count(counter) || exportedCount.count(counter - 2) || exportedCount.count(counter + 2))
                    << "picture " << counter << " and its neighbours are missing";
            }
        }
        // At twice the speed every other recorded picture: four counts a frame.
        ASSERT_FALSE(fastSteps.empty());
        std::sort(fastSteps.begin(), fastSteps.end());
        EXPECT_EQ(fastSteps[fastSteps.size() / 2], 4);
    }

    // What the screen shows, kept where KELVARA_E2E_SCREENS names a folder (to see why a step failed).
    void keepScreen(const char* name)
    {
        const QString folder = qEnvironmentVariable("KELVARA_E2E_SCREENS");
        if (!folder.isEmpty())
            desktop.grab(QRect(0, 0, input.screenWidth(), input.screenHeight())).save(QDir(folder).filePath(QString::fromLatin1(name) + ".png"));
    }

    test::DesktopView desktop;
    test::XTestDriver input;
    std::optional<test::ScopedTempHome> home;
    QRect lastBar;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(EndToEnd, RecordAnAreaEditItExportItAndReopenIt)
{
    const ScreenDisplay screen{1, QString(), QRect(0, 0, input.screenWidth(), input.screenHeight()), true};
    ASSERT_NO_FATAL_FAILURE(makeHome(CaptureSource::ofArea(screen, kArea), 30));
    if (!home)
        return;
    // Thirty pictures a second: the rate a person picks in the settings for a small recording.
    AppSettings settings(UserDefaults::standard());
    settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    ASSERT_EQ(recordingFrameRate(settings), 30);
    const QString temporary = *privateTemporaryDirectory();

    // 1. A moving picture with a frame counter and a tone in the sound server's output.
    test::ScreenAnimation animation(kArea, kAnimationRate);
    ASSERT_TRUE(animation.isReady());
    test::TonePlayer tone(QStringLiteral("kelvara_test_sink"), 440, 0.5);
    ASSERT_TRUE(tone.isPlaying());

    // 2. The bar: Area, a drag over the animation, system audio on, Record, ten seconds, Stop.
    QProcess& app = start();
    BarTwin twin;
    std::optional<QRect> bar = waitForBar(twin.size());
    ASSERT_TRUE(bar) << (keepScreen("bar"), "the recording bar did not show at ") << twin.size().width() << "x" << twin.size().height()
                     << "; it shows at " << lastBar.width() << "x" << lastBar.height();
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Kelvara")));
    std::printf("bar at %d,%d %dx%d; Area at %d,%d\n", bar->x(), bar->y(), bar->width(), bar->height(),
                twin.centre(QStringLiteral("areaSource")).x(), twin.centre(QStringLiteral("areaSource")).y());

    // A click can reach the bar before it has taken in its window: repeated until the overlay shows.
    ASSERT_TRUE(test::waitFor([&] {
        clickIn(*bar, twin.centre(QStringLiteral("areaSource")));
        return test::waitFor([&] { return desktop.unmanagedWindowTitled(QStringLiteral("Select Area")).has_value(); }, 5s);
    }, 60s)) << (keepScreen("area-overlay"), "the area overlay did not show");
    test::drag(input, kArea.topLeft(), kArea.topLeft() + QPoint(kArea.width(), kArea.height()));
    const QPoint recordArea = recordAreaButton(QSize(input.screenWidth(), input.screenHeight()), kArea);
    ASSERT_GE(recordArea.x(), 0) << "the overlay shows no Record Area button";
    test::click(input, recordArea);
    ASSERT_TRUE(test::waitFor([&] { return !desktop.unmanagedWindowTitled(QStringLiteral("Select Area")); }, 30s));

    // System audio: its menu's first row records every application's sound.
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Kelvara")));
    bar = waitForBar(twin.size());
    ASSERT_TRUE(bar);
    const QPoint audioTile = bar->topLeft() + twin.centre(QStringLiteral("systemAudio"));
    ASSERT_TRUE(openMenu(audioTile));
    test::type(input, {}, k::down);
    test::type(input, {}, k::ret);
    ASSERT_TRUE(test::waitFor([&] { return !desktop.unmanagedWindowAt(audioTile + QPoint(0, 40)); }, 30s));

    const std::int64_t paintedBefore = animation.framesPainted();
    clickIn(*bar, twin.centre(QStringLiteral("record")));
    BarTwin recordingTwin;
    recordingTwin.showFace(QStringLiteral("recordingFace"));
    // The recording face's red dot shows once the recording runs.
    const QPoint dot = bar->topLeft() + recordingTwin.centre(QStringLiteral("statusDot"));
    ASSERT_TRUE(test::waitFor([&] {
        const QImage around = desktop.grab(QRect(dot - QPoint(2, 2), QSize(5, 5)));
        for (int y = 0; y < around.height(); ++y)
            for (int x = 0; x < around.width(); ++x)
                if (qRed(around.pixel(x, y)) > 200 && qGreen(around.pixel(x, y)) < 110 && qBlue(around.pixel(x, y)) < 110)
                    return true;
        return false;
    }, 60s)) << (keepScreen("recording-face"), "the bar did not turn to its recording face");
    // Ten seconds of the animation, counted by its own pictures.
    const std::int64_t paintedAtStart = animation.framesPainted();
    ASSERT_TRUE(test::waitFor([&] { return animation.framesPainted() >= paintedAtStart + 10 * kAnimationRate; }, 120s));
    clickIn(*bar, recordingTwin.centre(QStringLiteral("stop")));
    (void)paintedBefore;

    // 3. The editor opens on the new project.
    const auto editor = test::waitForWindowOtherThan(desktop, {QStringLiteral("Kelvara")}, 120s);
    ASSERT_TRUE(editor) << (keepScreen("editor"), "no editor window opened; windows: ") << windowTitles().toStdString();
    const QString projectName = desktop.title(*editor);
    ASSERT_TRUE(test::waitForActive(desktop, projectName));
    std::optional<QRect> client;
    ASSERT_TRUE(test::waitFor([&] { return (client = desktop.rootRect(*editor)) && client->height() > 400; }, 30s));
    EditorTwin editorTwin(client->size());
    // A new recording plays once its movie is ready: seen as the playhead moving on its own, and
    // paused with K (which only ever pauses) before anything is edited.
    ASSERT_TRUE(test::waitFor([&] {
        const auto first = playhead(*client);
        const auto then = playhead(*client);
        return first && then && first->x != then->x;
    }, 120s)) << (keepScreen("auto-play"), "the new recording did not start playing");
    test::type(input, {}, 'k');
    // The keys act once the movie is loaded: End is repeated until the playhead shows at the end,
    // then Home until it shows at the start. Where it showed last:
    Playhead seen;
    auto playheadIn = [&](std::uint32_t key, double from, double to) {
        return test::waitFor([&] {
            test::type(input, {}, key);
            return test::waitFor([&] {
                const auto at = playhead(*client);
                seen = at.value_or(seen);
                return at && at->x >= client->width() * from && at->x <= client->width() * to;
            }, 2s);
        }, 120s);
    };
    // The playhead's place at the end and at the start gives the timeline's scale; the recording
    // in the new project folder gives its length.
    ASSERT_TRUE(playheadIn(k::end, 0.6, 1.0)) << (keepScreen("playhead-end"), "the playhead never reached the end");
    const int endX = seen.x;
    ASSERT_TRUE(playheadIn(k::home, 0.0, 0.1)) << (keepScreen("playhead-start"), "the playhead never came back to the start");
    const int startX = seen.x;
    keepScreen("editor");
    const QStringList made = QDir(projectsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1);
    const double length = movieLength(QDir(projectsFolder()).filePath(made.front() + QStringLiteral("/recording.mov")));
    ASSERT_GT(length, 7.0);
    // A click on the ruler moves the playhead there; repeated until the playhead shows there.
    int lastX = endX;
    auto seekTo = [&](double time, double editedLength, int tolerance = 2) {
        const int x = startX + int(std::lround(time / editedLength * (lastX - startX)));
        return test::waitFor([&] {
            const auto now = playhead(*client);
            if (!now)
                return false;
            test::click(input, client->topLeft() + QPoint(x, now->tracksTop + int(timeline::rulerHeight / 2)));
            return test::waitFor([&] {
                const auto at = playhead(*client);
                seen = at.value_or(seen);
                if (!at || std::abs(at->x - x) > tolerance)
                    return false;
                // Still there a moment later: the movie is not playing on from there.
                const auto again = playhead(*client);
                return again && again->x == at->x;
            }, 3s);
        }, 60s);
    };

    // Cut 5 s to 6 s: In at 5 s, Out at 6 s, Delete.
    ASSERT_TRUE(seekTo(5.0, length)) << (keepScreen("seek"), "the playhead did not stay where the ruler was clicked");
    test::type(input, {}, 'i');
    ASSERT_TRUE(seekTo(6.0, length)) << (keepScreen("seek"), "the playhead did not stay where the ruler was clicked");
    test::type(input, {}, 'o');
    test::type(input, {}, k::del);
    // Twice the speed from 0 s to 2 s, through the timeline's Speed menu; the end of the edited
    // length is found again.
    ASSERT_TRUE(test::waitFor([&] {
        test::type(input, {}, k::end);
        return test::waitFor([&] {
            const auto at = playhead(*client);
            seen = at.value_or(seen);
            return at && at->x < endX - 20;
        }, 3s);
    }, 60s)) << (keepScreen("after-cut"), "the cut did not shorten the timeline");
    lastX = seen.x;
    ASSERT_TRUE(seekTo(0.0, length - 1, 30)) << (keepScreen("seek"), "the playhead did not stay where the ruler was clicked");
    test::type(input, {}, 'i');
    ASSERT_TRUE(seekTo(2.0, length - 1, 30)) << (keepScreen("seek"), "the playhead did not stay where the ruler was clicked");
    test::type(input, {}, 'o');
    const auto speed = editorTwin.timelineControl(QStringLiteral("speedPresets"));
    ASSERT_TRUE(speed);
    ASSERT_TRUE(openMenu(client->topLeft() + QPoint(0, seen.tracksTop) + *speed));
    // Slow motion's three rows, then 1.5× and 2×.
    test::type(input, {}, k::down, 5);
    test::type(input, {}, k::ret);
    // A zoom at the playhead, at the end.
    ASSERT_TRUE(playheadIn(k::end, 0.9, 1.0));
    test::type(input, {k::control}, 'k');

    // 4. Export through the sheet: the Export button, then Return on the sheet.
    const auto exportButton = editorTwin.toolbarControl(QStringLiteral("Export"));
    ASSERT_TRUE(exportButton);
    const QString exports = home->path(QStringLiteral("Desktop"));
    QDir().mkpath(exports);
    ASSERT_TRUE(test::waitFor([&] {
        clickIn(*client, *exportButton);
        return test::waitForActive(desktop, QStringLiteral("Export"), 5s);
    }, 60s));
    test::type(input, {}, k::ret);
    QString movie;
    ASSERT_TRUE(test::waitFor([&] {
        const QStringList names = QDir(exports).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : names)
            if (name.endsWith(QStringLiteral(".mp4")) && !name.startsWith(QLatin1Char('.')))
                movie = QDir(exports).filePath(name);
        return !movie.isEmpty() && names.size() == 1;
    }, 300s)) << "no finished movie in " << exports.toStdString();

    // 6. Quit as soon as the movie is there (its end may not have reached the editor yet: it is
    // awaited, not asked about); the project folder holds the edits and the recording and nothing
    // temporary.
    ASSERT_TRUE(test::waitForActive(desktop, projectName));
    test::type(input, {k::control}, 'q');
    ASSERT_TRUE(app.waitForFinished(60'000)) << (keepScreen("quit"), "Ctrl+Q did not end the program; windows: ")
                                             << windowTitles().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    const QStringList projects = QDir(projectsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(projects.size(), 1) << projects.join(QLatin1Char(' ')).toStdString();
    const QString project = QDir(projectsFolder()).filePath(projects.front());
    const QStringList kept = QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_TRUE(kept.contains(QStringLiteral("project.json"))) << kept.join(QLatin1Char(' ')).toStdString();
    for (const QString& name : kept)
        EXPECT_FALSE(name.startsWith(QLatin1Char('.')) || name.contains(QStringLiteral("partial"))) << name.toStdString();
    const QStringList leftOver = QDir(temporary).entryList({QStringLiteral("Kelvara_*")}, QDir::Files);
    EXPECT_TRUE(leftOver.isEmpty()) << leftOver.join(QLatin1Char(' ')).toStdString();

    {
        QFile file(QDir(project).filePath(QStringLiteral("project.json")));
        if (qEnvironmentVariableIsSet("KELVARA_E2E_SCREENS") && file.open(QIODevice::ReadOnly)) {
            QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
            document.remove(QStringLiteral("cursorEvents"));
            std::printf("project: %s\n", QJsonDocument(document).toJson(QJsonDocument::Compact).constData());
        }
    }
    // 5. The movie: picture and sound, the edited length, every kept frame once, the cut absent.
    const QJsonObject recordingProbe = test::ffprobe(QDir(project).filePath(QStringLiteral("recording.mov")));
    const double recorded = recordingProbe[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble();
    EXPECT_NEAR(recorded, 10.0, 2.0) << "the recording is not about ten seconds";
    const auto edits = restoredEdits(project, recorded);
    ASSERT_TRUE(edits);
    ASSERT_NO_FATAL_FAILURE(checkEdits(*edits, project));
    ASSERT_NO_FATAL_FAILURE(checkMovie(movie, project, *edits));

    // A new start: the project is the newest of the recent list and opens with its edits.
    EXPECT_EQ(recentEntries(projectsFolder(), 1), std::vector<QString>{project});
    QProcess& again = start();
    ASSERT_TRUE(waitForBar(twin.size()));
    ASSERT_TRUE(test::waitFor([&] {
        test::type(input, {k::control, k::alt}, 'z');
        return test::waitFor([&] { return desktop.windowTitled(projectName).has_value(); }, 5s);
    }, 120s)) << (keepScreen("reopen"), "the last project did not open; windows: ") << windowTitles().toStdString();
    const auto reopened = desktop.windowTitled(projectName);
    ASSERT_TRUE(reopened);
    desktop.requestClose(*reopened);
    ASSERT_TRUE(test::waitFor([&] { return !desktop.windowTitled(projectName); }, 60s));
    // The bar comes back; its key can arrive before it has taken in that it is active.
    ASSERT_TRUE(test::waitFor([&] {
        test::type(input, {k::control}, 'q');
        return again.waitForFinished(5'000);
    }, 90s)) << (keepScreen("quit-again"), "Ctrl+Q did not end the second start; windows: ") << windowTitles().toStdString();
    EXPECT_EQ(again.exitCode(), 0);
    const auto saved = restoredEdits(project, recorded);
    ASSERT_TRUE(saved);
    ASSERT_NO_FATAL_FAILURE(checkEdits(*saved, project));
}

} // namespace
} // namespace kelvara

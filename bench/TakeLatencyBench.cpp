// How soon a take has its first picture after the press, and how close its last picture comes to
// the stop: ours beside ffmpeg's x11grab, each started cold and with sound, in turn, pair by pair,
// the side that goes first changing from pair to pair, on the same X server and sound server. Ours
// goes the user's way: a recorder as the bar has it, its record key pressed with the system audio
// and the microphone on (so the microphone access, the disk check and the level meter's hand-over
// are all in it), its stop pressed, and the movie taken from the project the take became. ffmpeg
// records the same display, the same output's sound and the same microphone into the same codecs
// with the recorder's x264 and AAC settings; the run fails when the two movies differ in what was
// recorded (size, rate, tracks, codecs) or in the options their encoders stored, since the figures
// would then compare different work.
//
// ffmpeg is one process with three live inputs, the two sound inputs given before x11grab. With
// x11grab given first, ffmpeg 5.1 here takes only some of its pictures once a pulse input is mapped
// beside it: 7, 16 and 93 of 181 over 3 s even into the null muxer, each input's
// -thread_queue_size at 1024, against 181 each time with the sound inputs first or unmapped (load
// 28-35 on 8 cores); in a real take that left the reference 0-6 pictures of 120. With the sound
// first, what it keeps is bounded by its encoding keeping up: at load 28-45 it kept 4-55 of 120.
//
// Each side's stop is pressed the take's length after that side shows it records: ours when its
// record key's answer says so, ffmpeg at its first progress report (-progress, every 50 ms) with a
// picture encoded. A stop at a fixed time after the press would end ffmpeg while it still opens
// its inputs on a loaded machine. ffmpeg is stopped as its user stops it (SIGINT, as the q key):
// it keeps what it has encoded by then, so pictures still waiting for its encoder are missing at
// the end, which the stop → last picture figure shows.
//
// Both are read from a clock drawn on the screen itself: a row of squares in the top-left corner
// shows the host clock in 5 ms steps (Gray code, so a picture grabbed while the row changes is off
// by one step at most), read back from the first and the last picture of each movie. Press → first
// picture is the clock in the first picture less the press; stop → last picture the clock in the
// last picture less the stop (below 0: pictures before the stop are missing).
//
// Options: --seconds N (default 3) of each take, --rate N (30 or 60, default 60), --pairs N
// (default 5), --burner [N]: N busy-loop processes (default half the processor cores) for the
// whole run. Needs the test display and sound server of scripts/with-test-services.sh, or an X
// display and a sound server of the session.

#include "core/MainThread.h"
#include "platform/capture/AudioDevices.h"
#include "platform/capture/CaptureClock.h"
#include "platform/media/MediaModule.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "recording/RecordedScreenMovie.h"
#include "recording/RecordingManager.h"
#include "support/EventLoop.h"
#include "support/TestWindows.h"
#include "AnimationProcess.h"
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "FfmpegX264.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBits = 16;
constexpr int kSquare = 24;
constexpr double kStep = 0.005;
constexpr std::uint32_t kBlack = 0x000000;


// The clock in a process of its own, so neither measured side pays for drawing it.
class ScreenClock : public bench::DisplayProcess {
public:
    explicit ScreenClock(double base)
        : DisplayProcess([base](const Ready& ready) {
            std::vector<std::unique_ptr<test::TestWindow>> squares;
            for (int bit = 0; bit < kBits; ++bit)
                squares.push_back(std::make_unique<test::TestWindow>(QRect(bit * kSquare, 0, kSquare, kSquare), kBlack));
            ready(std::all_of(squares.begin(), squares.end(), [](const auto& s) { return s->isReady(); }));
            std::uint32_t shown = 0;
            for (;;) {
                const auto count = std::uint32_t(std::max(0.0, (hostSeconds() - base) / kStep));
                const std::uint32_t gray = count ^ (count >> 1);
                for (int bit = 0; bit < kBits; ++bit)
                    if (((gray ^ shown) >> bit) & 1u)
                        squares[std::size_t(bit)]->fill((gray >> bit) & 1u ? test::white : kBlack);
                shown = gray;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        })
    {
    }
};

// The clock a picture shows, in host seconds; none where the row cannot be read.
std::optional<double> clockIn(const QImage& picture, double base)
{
    if (picture.width() < kBits * kSquare || picture.height() < kSquare)
        return std::nullopt;
    std::uint32_t gray = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const QColor c = picture.pixelColor(bit * kSquare + kSquare / 2, kSquare / 2);
        const int level = (c.red() + c.green() + c.blue()) / 3;
        if (level > 96 && level < 160)
            return std::nullopt;
        if (level >= 160)
            gray |= 1u << bit;
    }
    std::uint32_t count = gray;
    for (std::uint32_t shift = gray >> 1; shift; shift >>= 1)
        count ^= shift;
    return base + count * kStep;
}

struct TakeTimes {
    double press = 0;
    double stop = 0;
    std::optional<double> firstPicture;  // the clock in the movie's first and last pictures
    std::optional<double> lastPicture;
    std::int64_t frames = 0;
    // Different pictures in the movie's first second, the screen's first second after its first
    // picture: a start that keeps few pictures while it gets ready shows here.
    std::int64_t firstSecond = 0;
    bool ok = false;

    std::optional<double> toFirst() const { return firstPicture ? std::optional<double>(*firstPicture - press) : std::nullopt; }
    std::optional<double> toLast() const { return lastPicture ? std::optional<double>(*lastPicture - stop) : std::nullopt; }
};

void readBack(TakeTimes& take, const QString& path, double base)
{
    auto reader = VideoFrameReader::open(path);
    if (!reader)
        return;
    while (auto frame = reader.value()->nextFrame()) {
        const std::optional<double> shown = clockIn(frame->image, base);
        if (!take.firstPicture && take.frames == 0)
            take.firstPicture = shown;
        if (shown && take.firstPicture && *shown < *take.firstPicture + 1.0 && shown != take.lastPicture)
            ++take.firstSecond;
        if (shown)
            take.lastPicture = shown;
        ++take.frames;
    }
}

// A microphone made of another source on the sound server while it lives.
class SoundModule {
public:
    explicit SoundModule(const QString& master)
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                              QStringLiteral("master=") + master,
                                              QStringLiteral("source_name=kelvara_bench_microphone_%1").arg(::getpid()),
                                              QStringLiteral("source_properties=device.description=Bench")});
        if (pactl.waitForFinished(10000) && pactl.exitCode() == 0)
            m_module = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    }
    ~SoundModule()
    {
        if (m_module.isEmpty())
            return;
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_module});
        pactl.waitForFinished(10000);
    }
    SoundModule(const SoundModule&) = delete;
    SoundModule& operator=(const SoundModule&) = delete;

private:
    QString m_module;
};

// The movie's tracks as the comparison needs them: what was recorded and how it was encoded.
std::optional<std::string> recordedWork(const QString& path)
{
    const Result<MovieInfo> info = MovieAsset::probe(path);
    if (!info)
        return std::nullopt;
    std::string work;
    for (const TrackInfo& track : info->tracks) {
        if (track.kind == TrackKind::video)
            work += fmt::format("video {} {}x{}; ", track.codec.toStdString(), track.naturalSize.width(), track.naturalSize.height());
        else if (track.kind == TrackKind::audio)
            work += fmt::format("audio {} {} Hz {} ch; ", track.codec.toStdString(), track.sampleRate, track.channelCount);
    }
    return work;
}

// The sound tracks' encodings as ffprobe reads them from the movie: codec, profile, rate, channels
// and sample format of each, in order.
std::string soundEncodings(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a"),
                 QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name,profile,sample_rate,channels,sample_fmt"),
                 QStringLiteral("-of"), QStringLiteral("compact=p=0"), path});
    if (!probe.waitForFinished(30000)) {
        probe.kill();
        probe.waitForFinished();
        return {};
    }
    return QString::fromUtf8(probe.readAllStandardOutput().left(64 * 1024)).simplified().toStdString();
}

struct Recorded {
    TakeTimes take;
    std::optional<std::string> work;
    QString x264;       // the option string the video encoder stored
    std::string sound;  // the sound tracks' encodings
};

void readMovie(Recorded& recorded, const QString& path, double base)
{
    recorded.work = recordedWork(path);
    recorded.x264 = bench::x264Options(path);
    recorded.sound = soundEncodings(path);
    readBack(recorded.take, path, base);
}

// A recorder as the bar has it when the record key is pressed: its services made, no take yet.
Recorded takeOurs(const bench::TakeOptions& options, double base, const QString& folder)
{
    Recorded recorded;
    TakeTimes& take = recorded.take;
    UserDefaults defaults(QDir(folder).filePath(QStringLiteral("defaults.json")));
    AppSettings settings(defaults);
    const QString projects = QDir(folder).filePath(QStringLiteral("Projects"));
    settings.projectDirectory = projects;
    settings.quickExportFrameRate = options.rate == 30 ? QuickExportFrameRate::fps30 : QuickExportFrameRate::fps60;
    auto manager = RecordingManager::create(makeRecordingServices(defaults, settings), settings, defaults);
    manager->captureAudio = true;
    manager->captureMic = true;
    manager->selectedSource =
        CaptureSource::ofDisplay(ScreenDisplay{1, QStringLiteral("screen"), QRect(0, 0, kWidth, kHeight), true});

    bool started = false;
    take.press = hostSeconds();
    manager->toggleRecording([&] { started = true; });
    if (!test::waitUntil([&] { return started; }, std::chrono::seconds(60)) || manager->status() != RecordingStatus::recording) {
        fmt::print("our take did not start: {}\n", manager->errorMessage().value_or(QStringLiteral("no answer")).toStdString());
        return recorded;
    }
    const double until = hostSeconds() + options.seconds;
    test::waitUntil([&] { return hostSeconds() >= until; }, std::chrono::seconds(options.seconds + 5));
    bool stopped = false;
    take.stop = hostSeconds();
    manager->toggleRecording([&] { stopped = true; });
    if (!test::waitUntil([&] { return stopped; }, std::chrono::seconds(60)) || !manager->currentProject()) {
        fmt::print("our take did not end in a project: {}\n",
                   manager->errorMessage().value_or(QStringLiteral("no answer")).toStdString());
        return recorded;
    }
    take.ok = !manager->errorMessage();
    readMovie(recorded, manager->currentProject()->filePath(QStringLiteral("recording.mov")), base);
    manager.reset();
    QDir(projects).removeRecursively();
    return recorded;
}

// ffmpeg given what ours records: the display, the default output's sound as AAC, the microphone
// as 32-bit float samples, with the recorder's encoder settings; its progress written to `progress`.
std::vector<std::string> ffmpegArguments(const bench::TakeOptions& options, const QString& path, const QString& progress,
                                         const QString& output, const AudioInputDevice& microphone)
{
    const MovieWriterSettings settings = recordedScreenMovieSettings(path, QSize(kWidth, kHeight), options.rate, true,
                                                                     microphoneFormatOf(microphone));
    const MicrophoneFormat mic = microphoneFormatOf(microphone);
    const std::string display = std::getenv("DISPLAY");
    std::vector<std::string> arguments = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-progress", progress.toStdString(), "-stats_period", "0.05",
        // Each live input read on a thread of its own, as one process recording three must; the sound
        // inputs first, as x11grab given before them keeps only a few pictures (see the top).
        "-thread_queue_size", "1024", "-f", "pulse", "-sample_rate", std::to_string(settings.audioTracks.at(0).sampleRate),
        "-channels", std::to_string(settings.audioTracks.at(0).channelCount), "-i", output.toStdString(),
        "-thread_queue_size", "1024", "-f", "pulse", "-sample_rate", std::to_string(mic.sampleRate), "-channels", std::to_string(mic.channelCount),
        "-i", microphone.id.toStdString(),
        "-thread_queue_size", "1024", "-f", "x11grab", "-draw_mouse", "0", "-framerate", std::to_string(options.rate),
        "-video_size", fmt::format("{}x{}", kWidth, kHeight), "-i", display,
        "-map", "2:v", "-map", "0:a", "-map", "1:a", "-fps_mode", "passthrough"};
    const std::vector<std::string> x264 = bench::ffmpegX264Options(settings);
    arguments.insert(arguments.end(), x264.begin(), x264.end());
    arguments.insert(arguments.end(), {"-c:a:0", "aac", "-b:a:0", std::to_string(settings.audioTracks.at(0).bitRate), "-c:a:1", "pcm_f32le",
                                       "-movflags", "frag_keyframe+empty_moov", "-frag_duration", "250000", "-f", "mov", path.toStdString()});
    return arguments;
}

// Whether ffmpeg's progress report says a picture was encoded: its "frame=N" lines, N above 0.
bool progressShowsAPicture(const QString& progress)
{
    QFile file(progress);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A report is a few hundred bytes every 50 ms; the first picture comes long before this much.
    const QByteArray text = file.read(4 * 1024 * 1024);
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith("frame=") && line.mid(6).trimmed().toLongLong() > 0)
            return true;
    return false;
}

Recorded takeFfmpeg(const bench::TakeOptions& options, const std::vector<std::string>& arguments, const QString& path,
                    const QString& progress, double base)
{
    Recorded recorded;
    TakeTimes& take = recorded.take;
    QFile::remove(path);
    QFile::remove(progress);
    take.press = hostSeconds();
    const pid_t pid = bench::spawn(arguments);
    if (pid <= 0)
        return recorded;
    // Its user stops it the take's length after it shows it records, as with ours.
    const double giveUp = take.press + 60;
    while (!progressShowsAPicture(progress) && hostSeconds() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!progressShowsAPicture(progress))
        fmt::print("ffmpeg showed no picture encoded within 60 s\n");
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    take.stop = hostSeconds();
    ::kill(pid, SIGINT);
    const bench::ChildEnd end = bench::waitChild(pid);
    // ffmpeg ends a take it is told to stop with status 255.
    take.ok = QFile::exists(path);
    (void)end;
    readMovie(recorded, path, base);
    QFile::remove(path);
    QFile::remove(progress);
    return recorded;
}

std::string seconds(const std::optional<double>& value)
{
    return value ? fmt::format("{:+.3f}", *value) : std::string("unread");
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    return values[bench::medianIndex(values)];
}

// "median (lowest to highest)", signed, in seconds.
std::string medianAndRange(const std::vector<double>& values)
{
    if (values.empty())
        return "none read";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return fmt::format("{:+.3f} s ({:+.3f} to {:+.3f})", medianOf(values), *low, *high);
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TakeOptions options = bench::takeOptions(argc, argv, {3, 60, 5});
    if (options.rate != 30 && options.rate != 60) {
        fmt::print("--rate: the recorder records at 30 or 60 pictures a second\n");
        return 1;
    }
    bench::Child xvfb;
    if (const char* testDisplay = std::getenv("KELVARA_TEST_DISPLAY"); testDisplay && *testDisplay)
        ::setenv("DISPLAY", testDisplay, 1);
    else
        xvfb.pid = bench::startXvfb();
    if (!std::getenv("DISPLAY")) {
        fmt::print("no X display: Xvfb could not be started\n");
        return 1;
    }
    if (const char* testSound = std::getenv("KELVARA_TEST_PULSE_SERVER"); testSound && *testSound)
        ::setenv("PULSE_SERVER", testSound, 1);
    const auto base = bench::temporaryBase();
    if (!base)
        return 1;
    // The recorder's settings, temporary movies and projects stay in a folder of the run's own,
    // away from the user's and from what another run leaves for recovery.
    QTemporaryDir run(QDir(*base).filePath(QStringLiteral("kelvara-take-bench-XXXXXX")));
    if (!run.isValid()) {
        fmt::print("no folder for the run: {}\n", run.errorString().toStdString());
        return 1;
    }
    const QString folder = run.path();
    ::setenv("XDG_CACHE_HOME", QFile::encodeName(QDir(folder).filePath(QStringLiteral("cache"))).constData(), 1);
    const double clockBase = hostSeconds();
    const ScreenClock clock(clockBase);
    if (!clock.isShown()) {
        fmt::print("the clock could not be shown\n");
        return 1;
    }
    QGuiApplication app(argc, argv);
    // As the program has it by the time a take starts: loaded after the bar's first paint.
    if (!loadMediaModule()) {
        fmt::print("the media module did not load\n");
        return 1;
    }
    // Both sides record the sound: without a sound server there is nothing to compare. The test
    // sound server has no input; the output's sound stands in as the microphone for the run.
    Result<AudioDeviceSnapshot> devices = readAudioDevices();
    std::optional<SoundModule> standIn;
    if (devices && !devices->defaultMicrophone() && !devices->defaultOutputMonitorID.isEmpty()) {
        standIn.emplace(devices->defaultOutputMonitorID);
        devices = readAudioDevices();
    }
    const std::optional<AudioInputDevice> microphone = devices ? devices->defaultMicrophone() : std::nullopt;
    if (!devices || devices->defaultOutputMonitorID.isEmpty() || !microphone) {
        fmt::print("no sound server with an output and a microphone: {}\n",
                   devices ? "none listed" : devices.error().message.toStdString());
        return 1;
    }
    const QString theirs = QDir(folder).filePath(QStringLiteral("bench_take_ffmpeg.mov"));
    const QString progress = QDir(folder).filePath(QStringLiteral("bench_take_ffmpeg.progress"));
    const std::vector<std::string> ffmpeg = ffmpegArguments(options, theirs, progress, devices->defaultOutputMonitorID, *microphone);
    fmt::print("take latency: {}x{} display at {} fps with the output's sound and the microphone {}, {} s takes, {} pairs\n",
               kWidth, kHeight, options.rate, microphone->id.toStdString(), options.seconds, options.pairs);
    fmt::print("ours:   a new recorder, its record key pressed (microphone access, disk check, level meter, capture), its stop "
               "pressed; the movie read from the project\n");
    std::string command;
    for (const auto& a : ffmpeg)
        command += a + " ";
    fmt::print("ffmpeg: {}\n", command);
    fmt::print("load average before: {}\n", bench::loadAverage().toStdString());
    // The busy loops run from here to the end, under every recording of the run.
    const std::vector<bench::Child> burners = bench::startBurners(options.burners);

    std::vector<double> oursFirst, oursLast, theirsFirst, theirsLast, oursFirstSecond, theirsFirstSecond, oursKept, theirsKept;
    bool allOk = true;
    std::string work;
    for (int pair = 0; pair < options.pairs; ++pair) {
        // The side that goes first changes from pair to pair, so neither always meets what the other left.
        Recorded ours, ffmpegTake;
        if (pair % 2 == 0) {
            ours = takeOurs(options, clockBase, folder);
            ffmpegTake = takeFfmpeg(options, ffmpeg, theirs, progress, clockBase);
        } else {
            ffmpegTake = takeFfmpeg(options, ffmpeg, theirs, progress, clockBase);
            ours = takeOurs(options, clockBase, folder);
        }
        fmt::print("pair {}: {} first\n", pair + 1, pair % 2 == 0 ? "ours" : "ffmpeg");
        if (!ours.work || !ffmpegTake.work || *ours.work != *ffmpegTake.work) {
            fmt::print("pair {}: the two sides did not record the same: ours [{}], ffmpeg [{}]\n", pair + 1,
                       ours.work.value_or("unreadable"), ffmpegTake.work.value_or("unreadable"));
            return 1;
        }
        // The same work needs the same encoder settings: a verdict on different ones would say nothing.
        const bool sameX264 = bench::printOptionStrings(ours.x264, ffmpegTake.x264);
        fmt::print("Kelvara sound tracks: {}\nffmpeg sound tracks:  {}\ncheck: sound encodings {}\n", ours.sound, ffmpegTake.sound,
                   ours.sound.empty() ? "not found" : ours.sound == ffmpegTake.sound ? "identical" : "differ");
        if (!sameX264 || ours.sound.empty() || ours.sound != ffmpegTake.sound) {
            fmt::print("pair {}: the two encoders were not given the same options: no verdict\n", pair + 1);
            return 1;
        }
        work = *ours.work;
        const TakeTimes& o = ours.take;
        const TakeTimes& f = ffmpegTake.take;
        fmt::print("pair {}: press → first picture ours {} s, ffmpeg {} s; stop → last picture ours {} s, ffmpeg {} s; "
                   "frames {} / {}, in the first second {} / {} (load {})\n",
                   pair + 1, seconds(o.toFirst()), seconds(f.toFirst()), seconds(o.toLast()), seconds(f.toLast()), o.frames,
                   f.frames, o.firstSecond, f.firstSecond, bench::loadAverage().toStdString());
        allOk = allOk && o.ok && f.ok && o.toFirst() && f.toFirst() && o.toLast() && f.toLast();
        // A side that kept under half the pictures its take was due did not do the same work.
        const std::int64_t due = std::int64_t(options.seconds) * options.rate;
        for (const auto& [name, side] : {std::pair<const char*, const TakeTimes*>{"ours", &o}, {"ffmpeg", &f}}) {
            if (side->frames * 2 < due) {
                fmt::print("pair {}: {} kept {} pictures of the {} due: the sides did not record the same\n", pair + 1, name,
                           side->frames, due);
                allOk = false;
            }
        }
        oursFirstSecond.push_back(double(o.firstSecond));
        theirsFirstSecond.push_back(double(f.firstSecond));
        oursKept.push_back(double(o.frames));
        theirsKept.push_back(double(f.frames));
        if (o.toFirst())
            oursFirst.push_back(*o.toFirst());
        if (o.toLast())
            oursLast.push_back(*o.toLast());
        if (f.toFirst())
            theirsFirst.push_back(*f.toFirst());
        if (f.toLast())
            theirsLast.push_back(*f.toLast());
    }
    fmt::print("both recorded: {}\n", work);
    fmt::print("press → first picture, median (range): ours {}, ffmpeg x11grab {} (goal: ours <= ffmpeg, <= 0.3 s quiet)\n",
               medianAndRange(oursFirst), medianAndRange(theirsFirst));
    fmt::print("stop → last picture, median (range): ours {}, ffmpeg x11grab {} (below 0: pictures before the stop missing)\n",
               medianAndRange(oursLast), medianAndRange(theirsLast));
    fmt::print("different pictures in the first second, median: ours {:.0f}, ffmpeg x11grab {:.0f} (of {})\n",
               medianOf(oursFirstSecond), medianOf(theirsFirstSecond), options.rate);
    const auto kept = [](const std::vector<double>& values) {
        if (values.empty())
            return std::string("none");
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        return fmt::format("{:.0f} ({:.0f} to {:.0f})", medianOf(values), *low, *high);
    };
    fmt::print("pictures kept of the {} due, median (range): ours {}, ffmpeg x11grab {}\n", std::int64_t(options.seconds) * options.rate,
               kept(oursKept), kept(theirsKept));
    fmt::print("load average after: {}\n", bench::loadAverage().toStdString());
    return allOk ? 0 : 1;
}

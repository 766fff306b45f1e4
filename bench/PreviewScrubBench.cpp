// Scrubbing the preview, on movies made as the recorder makes its own and on a foreign one:
//  - "recorder-like, moving": 1080p at 60 frames/s with the recorder's encoder settings
//    (recordedScreenMovieSettings: preset, a key frame every 2 s of the movie's time, no B-frames,
//    zero-latency tune, fragmented QuickTime), a picture that moves everywhere (the slowest to
//    decode);
//  - "recorder-like, text": the same settings over a still page of text with a moving pointer;
//  - "foreign": 1080p at 30 frames/s from x264's default preset with B-frames and a 2 s GOP, in MP4.
// The check that the first two are made like the recorder's: the x264 option strings of a second
// written by the recorder's own writer and of the ffmpeg movie are compared; the bench fails when
// they differ, as figures on other movies would say nothing of the recorder's.
//
// On each movie, opened in an editor model with the preview on show:
//  1. Exact seeks at random times (fixed seed): from the request until the first new picture is
//     painted (a near one while the exact frame is decoded; goal p95 <= 60 ms) and until the
//     picture made from the exact frame is painted, each with the player's part (until the player
//     shows a new frame, and the exact one); beside a bare player seeking the same times.
//  2. Drags: the playhead moves every 16 ms by 3 frames, forward or back, for 40 moves, then rests.
//     For each move: until the first new picture is painted (goal p95 <= 60 ms) and how many
//     frames it lies from the move's time; the player's part is until it shows a new frame. At
//     rest: until the exact frame is painted.
//  3. The same exact seeks in mpv (hr-seek, paused, no video output), from the seek command to
//     its "playback-restart" event: mpv shows nothing until the exact frame is decoded, so this
//     stands beside both our first new picture and our exact one.
// Also how many exact seeks had a stored key frame picture stand in, and how many pictures were
// stored as the seeks began. Prints the load average beside the figures. KELVARA_BENCH_SEED sets
// the seed; KELVARA_BENCH_ONLY (moving, text or foreign) measures that movie alone.

#include "BenchSupport.h"
#include "MpvIpc.h"
#include "PlayerSupport.h"
#include "RecorderLikeMovie.h"
#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieWriter.h"
#include "platform/player/AudioMixer.h"
#include "platform/player/Player.h"
#include "playback/EditorPlayback.h"
#include "playback/PreviewPlayback.h"
#include "platform/system/TemporaryFolder.h"
#include "recording/RecordedScreenMovie.h"
#include "ui/editor/EditorExport.h"
#include "ui/preview/PreviewView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kSeconds = 30;
constexpr int kSeeks = 40;
constexpr int kDrags = 8;
constexpr int kMoves = 40;
constexpr int kMoveFrames = 3;
constexpr double kMoveMs = 16;

std::string spread(const std::vector<double>& values, const char* unit = "ms")
{
    return fmt::format("median {:.1f} / p95 {:.1f} {}", bench::percentile(values, 0.5), bench::percentile(values, 0.95), unit);
}

struct Movie {
    QString name;
    QString path;
    int fps = 60;
    QStringList ffmpeg;   // the arguments that make it
    bool measured = true;
};

bool runFfmpeg(const QStringList& arguments)
{
    QProcess make;
    make.start(QStringLiteral("ffmpeg"), arguments);
    make.waitForFinished(-1);
    if (make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
        fmt::print("ffmpeg failed: {}\n", make.readAllStandardError().toStdString());
        return false;
    }
    return true;
}

// The frames the exact seeks go to, the first draws of the seeded generator.
std::vector<int> seekTargets(std::mt19937& random, int fps)
{
    std::uniform_int_distribution<int> frames(0, kSeconds * fps - 2);
    std::vector<int> targets;
    for (int i = 0; i < kSeeks; ++i)
        targets.push_back(frames(random));
    return targets;
}

// Notes each paint of the preview: when, and which picture.
class PaintWatcher : public QObject {
public:
    struct Paint {
        double ms = 0;
        std::uint64_t serial = 0;
        std::optional<double> frameTime;
    };
    PaintWatcher(const PreviewView& view, const QElapsedTimer& clock) : m_view(view), m_clock(clock) {}
    std::uint64_t paintedSerial = 0;
    std::vector<Paint> paints;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            paintedSerial = m_view.shownSerial();
            paints.push_back({m_clock.nsecsElapsed() / 1e6, paintedSerial, m_view.shownScreenFrameTime()});
        }
        return false;
    }

private:
    const PreviewView& m_view;
    const QElapsedTimer& m_clock;
};

struct Figures {
    std::vector<double> exact, exactLanded, exactFirst, exactPlayerFirst, reference, dragFirst, dragPlayer, dragDistance, rest;
    int exactNear = 0;   // exact seeks whose first new picture was a near one
    int exactStored = 0;   // exact seeks a stored key frame picture stood in for
    PlayerFrameStatistics storedAtStart;   // the key frame pictures as the seeks began
    int same = 0;
    int rests = 0, restsExact = 0;
};

std::optional<Figures> measure(const Movie& movie, unsigned seed, const std::shared_ptr<AudioMixer>& mixer)
{
    const int fps = movie.fps;
    const auto frameIndex = [fps](double seconds) { return int(std::lround(seconds * fps)); };
    std::mt19937 random(seed);
    const std::vector<int> targets = seekTargets(random, fps);

    auto state = EditorState::create();
    EditorPlayback playback = attachEditorPlayback(state, mixer);
    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(movie.path)));
    DocumentRestore::set(state->screenWidth, 1920);
    DocumentRestore::set(state->screenHeight, 1080);
    state->applyRecordingInfo(QUrl::fromLocalFile(movie.path), MovieAsset::probe(movie.path));
    if (!bench::waitFor([&] { return playback.preview->isReady(); }, 120'000)) {
        fmt::print("the recording does not play in the editor\n");
        return std::nullopt;
    }
    PreviewView view(state, [](const EditorState& s) -> std::optional<ExportInputs> {
        return makeEditorExportJob(s, AppSettings{}, std::nullopt);
    });
    view.resize(1280, 720);
    view.show();
    QElapsedTimer clock;
    clock.start();
    PaintWatcher watcher(view, clock);
    view.installEventFilter(&watcher);
    const auto playerFrame = [&] { return state->player() ? state->player()->currentFrame() : std::nullopt; };
    const auto onShow = [&](int target) {
        const auto frame = playerFrame();
        return frame && frameIndex(frame->time) == target && view.isUpToDate() && !view.picture().isNull()
               && watcher.paintedSerial == view.shownSerial();
    };
    playback.preview->seek(0);
    if (!bench::waitFor([&] { return onShow(0); })) {
        fmt::print("the preview shows no picture\n");
        return std::nullopt;
    }
    const QSize sink = state->player()->currentFrame()->image.size();
    Figures f;
    f.storedAtStart = state->player()->frameStatistics();

    // 1. Exact seeks.
    std::vector<int> oursLanded;
    for (int target : targets) {
        const double start = clock.nsecsElapsed() / 1e6;
        const std::uint64_t asked = view.requestedSerial();
        const std::size_t paintsBefore = watcher.paints.size();
        const std::uint64_t playerSerial = playerFrame() ? playerFrame()->serial : 0;
        const std::int64_t storedBefore = state->player()->frameStatistics().storedNearby;
        playback.preview->seek((target + 0.5) / fps);
        std::optional<double> landed, playerFirst;
        const bool shown = bench::waitFor([&] {
            const auto frame = playerFrame();
            if (!playerFirst && frame && (frame->serial != playerSerial || frame->nearby))
                playerFirst = clock.nsecsElapsed() / 1e6 - start;
            if (!landed && frame && !frame->nearby && frameIndex(frame->time) == target)
                landed = clock.nsecsElapsed() / 1e6 - start;
            return view.shownSerial() > asked && onShow(target);
        });
        const double total = clock.nsecsElapsed() / 1e6 - start;
        f.exactStored += state->player()->frameStatistics().storedNearby > storedBefore ? 1 : 0;
        f.exact.push_back(total);
        f.exactLanded.push_back(landed.value_or(total));
        f.exactPlayerFirst.push_back(playerFirst.value_or(total));
        double first = total;
        for (std::size_t i = paintsBefore; i < watcher.paints.size(); ++i)
            if (watcher.paints[i].serial > asked) {
                first = watcher.paints[i].ms - start;
                const auto frameTime = watcher.paints[i].frameTime;
                f.exactNear += frameTime && frameIndex(*frameTime) != target ? 1 : 0;
                break;
            }
        f.exactFirst.push_back(first);
        oursLanded.push_back(shown ? target : -1);
    }

    // 2. Drags, alternately forward and back, each from a random place, then a rest.
    for (int drag = 0; drag < kDrags; ++drag) {
        const int direction = drag % 2 == 0 ? 1 : -1;
        const int span = kMoves * kMoveFrames;
        std::uniform_int_distribution<int> from(direction > 0 ? 0 : span, kSeconds * fps - 2 - (direction > 0 ? span : 0));
        const int origin = from(random);
        playback.preview->seek((origin + 0.5) / fps);
        if (!bench::waitFor([&] { return onShow(origin); }))
            continue;
        struct Move {
            double ms;
            int target;
            std::uint64_t asked;
            std::uint64_t playerSerial;
        };
        std::vector<Move> moves;
        std::vector<std::pair<double, std::uint64_t>> playerFrames;   // when the player's frame changed
        const std::size_t paintsBefore = watcher.paints.size();
        const double start = clock.nsecsElapsed() / 1e6;
        std::uint64_t lastPlayerSerial = playerFrame() ? playerFrame()->serial : 0;
        bench::waitFor([&] {
            const double now = clock.nsecsElapsed() / 1e6;
            if (const auto frame = playerFrame(); frame && frame->serial != lastPlayerSerial) {
                lastPlayerSerial = frame->serial;
                playerFrames.emplace_back(now, frame->serial);
            }
            if (moves.size() < std::size_t(kMoves) && now >= start + double(moves.size()) * kMoveMs) {
                const int target = origin + direction * kMoveFrames * int(moves.size() + 1);
                moves.push_back({now, target, view.requestedSerial(), lastPlayerSerial});
                playback.preview->seek((target + 0.5) / fps);
            }
            return moves.size() == std::size_t(kMoves);
        });
        const Move& last = moves.back();
        const bool rested = bench::waitFor([&] {
            const double now = clock.nsecsElapsed() / 1e6;
            if (const auto frame = playerFrame(); frame && frame->serial != lastPlayerSerial) {
                lastPlayerSerial = frame->serial;
                playerFrames.emplace_back(now, frame->serial);
            }
            return view.shownSerial() > last.asked && onShow(last.target);
        });
        ++f.rests;
        if (rested) {
            ++f.restsExact;
            f.rest.push_back(clock.nsecsElapsed() / 1e6 - last.ms);
        }
        // Each move: the first picture asked for after it and painted, and the player's first new frame.
        for (const Move& move : moves) {
            for (std::size_t i = paintsBefore; i < watcher.paints.size(); ++i) {
                const auto& paint = watcher.paints[i];
                if (paint.serial > move.asked && paint.ms >= move.ms) {
                    f.dragFirst.push_back(paint.ms - move.ms);
                    if (paint.frameTime)
                        f.dragDistance.push_back(std::abs(frameIndex(*paint.frameTime) - move.target));
                    break;
                }
            }
            for (const auto& [ms, serial] : playerFrames)
                if (ms >= move.ms && serial > move.playerSerial) {
                    f.dragPlayer.push_back(ms - move.ms);
                    break;
                }
        }
    }
    view.hide();
    state->teardown();

    // The bare player, on the same times.
    Player player(movie.path, {mixer, sink, 0});
    const auto seekTo = [&](double time) { return bench::seekAndWait(player, time); };
    if (!bench::waitFor([&] { return player.status() != PlayerStatus::unknown; }))
        return std::nullopt;
    seekTo(0);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        QElapsedTimer timer;
        timer.start();
        const bool done = seekTo((targets[i] + 0.5) / fps);
        f.reference.push_back(timer.nsecsElapsed() / 1e6);
        const auto frame = player.currentFrame();
        f.same += (done && frame ? frameIndex(frame->time) : -2) == oursLanded[i] ? 1 : 0;
    }
    return f;
}

// mpv's exact seeks to the same frames: from the seek command to its "playback-restart", in ms;
// none, with the reason printed, when mpv cannot be run or stops answering.
std::optional<std::vector<double>> measureMpv(const Movie& movie, const QString& folder, unsigned seed)
{
    const int fps = movie.fps;
    std::mt19937 random(seed);
    const std::vector<int> targets = seekTargets(random, fps);
    const QString socketPath = QDir(folder).filePath(QStringLiteral("mpv-%1.socket").arg(QCoreApplication::applicationPid()));
    QProcess mpv;
    mpv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mpv.setStandardOutputFile(QProcess::nullDevice());
    const auto stop = qScopeGuard([&] {
        mpv.kill();
        mpv.waitForFinished();
        QFile::remove(socketPath);
    });
    QLocalSocket socket;
    if (auto failed = bench::startMpvWithIpc(mpv,
                                             {QStringLiteral("--no-config"), QStringLiteral("--really-quiet"), QStringLiteral("--vo=null"),
                                              QStringLiteral("--ao=null"), QStringLiteral("--hwdec=no"), QStringLiteral("--pause"),
                                              QStringLiteral("--hr-seek=yes"), QStringLiteral("--keep-open=yes"), movie.path},
                                             socketPath, socket)) {
        fmt::print("{}\n", failed->toStdString());
        return std::nullopt;
    }
    // Waits for one event by name, reading whole lines.
    const auto waitForEvent = [&](const QByteArray& name) {
        const QByteArray wanted = "\"event\":\"" + name + "\"";
        QByteArray pending;
        return bench::waitFor([&] {
            pending += socket.readAll();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (line.contains(wanted))
                    return true;
            }
            return false;
        }, 30'000, 1);
    };
    if (!waitForEvent("playback-restart")) {
        fmt::print("mpv did not open the movie\n");
        return std::nullopt;
    }
    std::vector<double> times;
    for (int target : targets) {
        QElapsedTimer timer;
        timer.start();
        socket.write(QStringLiteral("{\"command\":[\"seek\",%1,\"absolute+exact\"]}\n").arg((target + 0.5) / fps, 0, 'f', 6).toUtf8());
        socket.flush();
        if (!waitForEvent("playback-restart")) {
            fmt::print("mpv did not finish a seek\n");
            return std::nullopt;
        }
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        fmt::print("ffmpeg command not found: no movie to scrub\n");
        return 0;
    }
    const auto dir = bench::temporaryFolder();
    if (!dir)
        return 1;
    unsigned seed = 20261213;
    if (const auto text = qEnvironmentVariable("KELVARA_BENCH_SEED"); !text.isEmpty())
        seed = text.toUInt();
    fmt::print("bench_preview_scrub, seed {}, load average before: {}\n", seed, bench::loadAverage().toStdString());

    const QString page = dir->filePath(QStringLiteral("page.txt"));
    if (!bench::writeTextPage(page))
        return 1;
    const QString textScreen = bench::textScreenSource(page, 60);
    std::vector<Movie> movies{
        {QStringLiteral("recorder-like, moving"), dir->filePath(QStringLiteral("moving.mov")), 60, {}},
        {QStringLiteral("recorder-like, text"), dir->filePath(QStringLiteral("text.mov")), 60, {}},
        {QStringLiteral("foreign, 2 s GOP with B-frames"), dir->filePath(QStringLiteral("foreign.mp4")), 30, {}},
    };
    movies[0].ffmpeg = bench::recorderLikeArguments(QStringLiteral("testsrc2=size=1920x1080:rate=60"), movies[0].path, 60, kSeconds);
    movies[1].ffmpeg = bench::recorderLikeArguments(textScreen, movies[1].path, 60, kSeconds);
    movies[2].ffmpeg = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                        QStringLiteral("-i"), QStringLiteral("testsrc2=size=1920x1080:rate=30"), QStringLiteral("-t"),
                        QString::number(kSeconds), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"),
                        QStringLiteral("60"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
                        QStringLiteral("+faststart"), movies[2].path};
    // The moving movie is made whichever is measured: the check of the recorder's options is on it.
    if (const QString only = qEnvironmentVariable("KELVARA_BENCH_ONLY"); !only.isEmpty()) {
        const auto chosen = std::find_if(movies.begin(), movies.end(),
                                         [&](const Movie& m) { return QFileInfo(m.path).completeBaseName() == only; });
        if (chosen == movies.end()) {
            fmt::print("KELVARA_BENCH_ONLY: no movie '{}' (moving, text or foreign)\n", only.toStdString());
            return 1;
        }
        for (Movie& movie : movies)
            movie.measured = &movie == &*chosen;
    }
    for (const Movie& movie : movies) {
        if (!movie.measured && &movie != &movies.front())
            continue;
        if (!runFfmpeg(movie.ffmpeg))
            return 1;
        fmt::print("movie '{}': {} s of 1920x1080 at {} frames/s, {:.1f} MB; ffmpeg {}\n", movie.name.toStdString(), kSeconds, movie.fps,
                   QFileInfo(movie.path).size() / 1e6, movie.ffmpeg.join(QLatin1Char(' ')).toStdString());
    }
    const auto sample = bench::writeRecorderSample(60);
    if (!sample)
        return 1;
    const bool sameOptions = bench::printEncoderOptions(*sample, movies[0].path);
    QFile::remove(*sample);
    if (!sameOptions) {
        fmt::print("the movies are not made as the recorder makes its own: no figures\n");
        return 1;
    }
    const bool haveMpv = !QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty();

    auto mixer = AudioMixer::create(std::make_unique<NullAudioOutput>());
    bool allSame = true;
    for (const Movie& movie : movies) {
        if (!movie.measured)
            continue;
        fmt::print("\n== {} (load average {})\n", movie.name.toStdString(), bench::loadAverage().toStdString());
        const auto f = measure(movie, seed, mixer);
        if (!f)
            return 1;
        allSame = allSame && f->same == kSeeks;
        fmt::print("check: exact seeks landing on the same frame in the preview and the bare player: {} of {}\n", f->same, kSeeks);
        fmt::print("exact seek, request to exact picture painted (preview): {}\n", spread(f->exact));
        fmt::print("  player's part, request to the player showing the exact frame: {}\n", spread(f->exactLanded));
        fmt::print("  request to the first new picture painted (goal p95 <= 60): {}; a near picture in {} of {} seeks\n",
                   spread(f->exactFirst), f->exactNear, kSeeks);
        fmt::print("  player's part, request to the player's first new frame: {}\n", spread(f->exactPlayerFirst));
        fmt::print("  a stored key frame picture stood in for {} of {} seeks; stored as the seeks began: {} pictures, {:.1f} MB{}\n",
                   f->exactStored, kSeeks, f->storedAtStart.keyFramePictures, f->storedAtStart.keyFramePictureBytes / 1e6,
                   f->storedAtStart.keyFramePicturesDone ? ", all" : "");
        fmt::print("  bare player, seek to exact frame on show: {}; ratio preview / bare player: median {:.2f}, p95 {:.2f}\n",
                   spread(f->reference), bench::percentile(f->exact, 0.5) / bench::percentile(f->reference, 0.5),
                   bench::percentile(f->exact, 0.95) / bench::percentile(f->reference, 0.95));
        if (!haveMpv) {
            fmt::print("mpv command not found: no hr-seek beside ours\n");
        } else if (const auto hr = measureMpv(movie, dir->path(), seed)) {
            fmt::print("  mpv hr-seek, paused, no video output, seek command to playback-restart: {}\n", spread(*hr));
            fmt::print("  ratio ours / mpv: first new picture median {:.2f}, p95 {:.2f}; exact picture median {:.2f}, p95 {:.2f}\n",
                       bench::percentile(f->exactFirst, 0.5) / bench::percentile(*hr, 0.5),
                       bench::percentile(f->exactFirst, 0.95) / bench::percentile(*hr, 0.95),
                       bench::percentile(f->exact, 0.5) / bench::percentile(*hr, 0.5),
                       bench::percentile(f->exact, 0.95) / bench::percentile(*hr, 0.95));
        } else {
            return 1;
        }
        fmt::print("drag ({} drags of {} moves, {} frames each {:.0f} ms):\n", kDrags, kMoves, kMoveFrames, kMoveMs);
        fmt::print("  move to first new picture painted (preview): {} (goal p95 <= 60) over {} moves\n", spread(f->dragFirst),
                   f->dragFirst.size());
        fmt::print("  player's part, move to the player's next frame: {}\n", spread(f->dragPlayer));
        fmt::print("  that picture's distance from the move's frame: {}\n", spread(f->dragDistance, "frames"));
        fmt::print("  rest, last move to its exact picture painted: {} ({} of {} rests landed exactly)\n", spread(f->rest),
                   f->restsExact, f->rests);
    }
    fmt::print("\nload average after: {}\n", bench::loadAverage().toStdString());
    return allSame ? 0 : 1;
}

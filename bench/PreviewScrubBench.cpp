// Scrubbing the preview: 100 exact seeks at random times (fixed seed) across a 10-minute 1080p
// recording opened in an editor model, each timed from the seek request until the preview has
// painted the picture made from the frame at that time (the editor's player, the preview's worker
// drawing through the export's renderer, the paint). Reference: a bare player on the same file,
// with the sink the preview's player uses, seeking to the same times until the frame is on show;
// the check that it is the same work is that both land on the same frame. Prints median and p95
// of each and their ratio (goal for the preview: p95 <= 60 ms). KELVARA_BENCH_SEED sets the seed.

#include "BenchSupport.h"
#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/media/MovieAsset.h"
#include "platform/player/AudioMixer.h"
#include "platform/player/Player.h"
#include "playback/EditorPlayback.h"
#include "playback/PreviewPlayback.h"
#include "ui/editor/EditorExport.h"
#include "ui/preview/PreviewView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kFps = 30;
constexpr int kSeconds = 600;
constexpr int kSeeks = 100;

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const double at = fraction * double(values.size() - 1);
    const auto low = std::size_t(std::floor(at));
    const auto high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (at - double(low));
}

int frameIndex(double seconds)
{
    return int(std::lround(seconds * kFps));
}

// Notes which picture each paint of the preview puts on the widget, so a picture counts only
// once it is painted (it may be painted before the wait looks, or not yet).
class PaintWatcher : public QObject {
public:
    explicit PaintWatcher(const PreviewView& view) : m_view(view) {}
    std::uint64_t paintedSerial = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            paintedSerial = m_view.shownSerial();
        return false;
    }

private:
    const PreviewView& m_view;
};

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
    const QString movie = dir->filePath(QStringLiteral("recording-1080p.mp4"));
    QProcess make;
    make.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(kFps).arg(kSeconds), QStringLiteral("-c:v"),
                QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-crf"),
                QStringLiteral("35"), QStringLiteral("-pix_fmt"),
                QStringLiteral("yuv420p"), QStringLiteral("-g"), QString::number(2 * kFps), QStringLiteral("-sc_threshold"),
                QStringLiteral("0"), movie});
    make.waitForFinished(-1);
    if (make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
        fmt::print("ffmpeg failed: {}\n", make.readAllStandardError().toStdString());
        return 1;
    }
    // Small on purpose (a low quality): the machine may have little free disk.
    fmt::print("movie: {} s of 1920x1080 at {} frames/s, H.264 with a key frame every 2 s, {} MB\n", kSeconds, kFps,
               QFileInfo(movie).size() / 1'000'000);

    unsigned seed = 20261213;
    if (const auto text = qEnvironmentVariable("KELVARA_BENCH_SEED"); !text.isEmpty())
        seed = text.toUInt();
    fmt::print("seek seed: {}\n", seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> frames(0, kSeconds * kFps - 2);
    std::vector<int> targets;
    for (int i = 0; i < kSeeks; ++i)
        targets.push_back(frames(random));

    auto mixer = AudioMixer::create(std::make_unique<NullAudioOutput>());
    auto state = EditorState::create();
    EditorPlayback playback = attachEditorPlayback(state, mixer);
    // As a finished recording opens: its file and screen size, then what probing the movie tells.
    state->recordingURL = std::optional<QUrl>(QUrl::fromLocalFile(movie));
    state->screenWidth = 1920;
    state->screenHeight = 1080;
    state->applyRecordingInfo(QUrl::fromLocalFile(movie), MovieAsset::probe(movie));
    if (!bench::waitFor([&] { return playback.preview->isReady(); }, 120'000)) {
        fmt::print("the recording does not play in the editor\n");
        return 1;
    }
    PreviewView view(state, [](const EditorState& s) -> std::optional<ExportInputs> {
        return makeEditorExportJob(s, AppSettings{}, std::nullopt);
    });
    view.resize(1280, 720);
    view.show();
    PaintWatcher watcher(view);
    view.installEventFilter(&watcher);
    // The player shows the target frame, the preview's newest picture was made from it, and that
    // picture is on the widget.
    const auto onShow = [&](int target) {
        const auto frame = state->player() ? state->player()->currentFrame() : std::nullopt;
        return frame && frameIndex(frame->time) == target && view.isUpToDate() && !view.picture().isNull()
               && watcher.paintedSerial == view.shownSerial();
    };
    // Warm up once, as a user's first look at the recording does.
    playback.preview->seek(0);
    if (!bench::waitFor([&] { return onShow(0); })) {
        const auto frame = state->player() ? state->player()->currentFrame() : std::nullopt;
        fmt::print("the preview shows no picture (player frame {}, up to date {}, picture {}x{}, painted {} of {})\n",
                   frame ? fmt::format("{:.3f}", frame->time) : std::string("none"), view.isUpToDate(),
                   view.picture().width(), view.picture().height(), watcher.paintedSerial, view.shownSerial());
        return 1;
    }
    const QSize sink = state->player()->currentFrame()->image.size();
    fmt::print("load average before: {}\n", bench::loadAverage().toStdString());

    std::vector<double> ours;
    // Where the time goes: until the player shows the frame, until a picture made from it is
    // drawn, and until that picture is painted.
    std::vector<double> landedMs, drawnMs;
    std::vector<int> oursLanded;
    for (int target : targets) {
        QElapsedTimer timer;
        timer.start();
        // A time in the frame's middle: the frame to show is the target, whatever the rounding.
        const std::uint64_t asked = view.requestedSerial();
        playback.preview->seek((target + 0.5) / kFps);
        std::optional<double> landed, drawn;
        const bool shown = bench::waitFor([&] {
            const double now = timer.nsecsElapsed() / 1e6;
            const auto frame = state->player() ? state->player()->currentFrame() : std::nullopt;
            if (!landed && frame && frameIndex(frame->time) == target)
                landed = now;
            const auto time = view.shownScreenFrameTime();
            if (!drawn && view.shownSerial() > asked && time && frameIndex(*time) == target)
                drawn = now;
            return view.shownSerial() > asked && onShow(target);
        });
        ours.push_back(timer.nsecsElapsed() / 1e6);
        landedMs.push_back(landed.value_or(ours.back()));
        drawnMs.push_back(drawn.value_or(ours.back()));
        oursLanded.push_back(shown ? target : -1);
    }

    std::vector<double> reference;
    int same = 0;
    {
        Player player(movie, {mixer, sink, 0});
        const auto seekTo = [&](double time) {
            QEventLoop loop;
            bool landed = false;
            player.seek(time, 0, 0, [&](bool done) {
                landed = done;
                loop.quit();
            });
            loop.exec();
            return landed;
        };
        seekTo(0);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            QElapsedTimer timer;
            timer.start();
            const bool done = seekTo((targets[i] + 0.5) / kFps);
            reference.push_back(timer.nsecsElapsed() / 1e6);
            const auto frame = player.currentFrame();
            const int landed = done && frame ? frameIndex(frame->time) : -2;
            same += landed == oursLanded[i] ? 1 : 0;
        }
    }
    view.hide();
    state->teardown();

    const double p50 = percentile(ours, 0.5), p95 = percentile(ours, 0.95);
    const double r50 = percentile(reference, 0.5), r95 = percentile(reference, 0.95);
    fmt::print("load average after: {}\n", bench::loadAverage().toStdString());
    fmt::print("check: seeks landing on the same frame in the preview and the bare player: {} of {}\n", same, kSeeks);
    fmt::print("preview, seek request to picture painted ({}x{} widget, player sink {}x{}): median {:.1f} ms, p95 {:.1f} ms "
               "(goal p95 <= 60)\n",
               view.width(), view.height(), sink.width(), sink.height(), p50, p95);
    fmt::print("preview phases, from the seek request: player shows the frame median {:.1f} / p95 {:.1f} ms, picture drawn "
               "from it {:.1f} / {:.1f} ms\n",
               percentile(landedMs, 0.5), percentile(landedMs, 0.95), percentile(drawnMs, 0.5), percentile(drawnMs, 0.95));
    fmt::print("bare player, seek to frame on show: median {:.1f} ms, p95 {:.1f} ms\n", r50, r95);
    fmt::print("ratio preview / bare player: median {:.2f}, p95 {:.2f}\n", p50 / r50, p95 / r95);
    return same == kSeeks ? 0 : 1;
}

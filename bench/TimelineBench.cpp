// The timeline of a one-hour project (300 clips, 200 cuts, 50 speed ranges, two audio rows):
// a full repaint at 1600 points wide, one trim-drag event handled and repainted, each beside a
// reference that draws the same shapes with plain QPainter calls; and the waveform of a one-hour
// stereo 48 kHz track beside ffmpeg's showwavespic of the same file in one run.
//
//   bench_timeline [seconds of the audio file, default 3600]

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "playback/WaveformCache.h"
#include "ui/timeline/ClipTrack.h"
#include "ui/timeline/TimelineView.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kClips = 300;
constexpr int kCuts = 200;
constexpr int kSpeeds = 50;
constexpr int kRuns = 60;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::shared_ptr<EditorState> makeProject()
{
    auto state = EditorState::create();
    std::vector<VideoClip> clips;
    const double length = 3600.0 / kClips;
    for (int i = 0; i < kClips; ++i) {
        VideoClip c;
        c.sourceURL = QUrl::fromLocalFile(QStringLiteral("/recordings/hour.mp4"));
        c.sourceStartTime = i * length;
        c.sourceDuration = length;
        c.sourceTotalDuration = 3600;
        c.label = QStringLiteral("Take %1").arg(i + 1);
        clips.push_back(c);
    }
    PlaybackRuntime::set(state->duration, 3600);
    DocumentRestore::set(state->videoClips, clips);
    std::vector<CutPair> cuts;
    for (int i = 0; i < kCuts; ++i)
        cuts.push_back({i * 18.0 + 3, i * 18.0 + 3.5});
    DocumentRestore::set(state->cutRegions, cuts);
    std::vector<SpeedSegment> speeds;
    for (int i = 0; i < kSpeeds; ++i) {
        SpeedSegment s;
        s.startTime = i * 72.0 + 10;
        s.endTime = i * 72.0 + 20;
        s.speed = i % 2 ? 2.0 : 0.5;
        speeds.push_back(s);
    }
    DocumentRestore::set(state->speedSegments, speeds);
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, 0);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    PlaybackRuntime::set(state->currentTime, 1200);
    return state;
}

// One audio row's waveform: bars 2 points wide and 1 apart, drawn once and kept, as the timeline
// keeps its strip until the row's width or look changes.
const QImage& waveformStrip(double W)
{
    static const QImage strip = [W] {
        QImage image(QSize(int(std::ceil(W)), 26), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 38));
        const int bars = int(W / 3);
        for (int i = 0; i < bars; ++i)
            p.drawRoundedRect(QRectF(i * 3.0, 5, 2, 16), 0.5, 0.5);
        return image;
    }();
    return strip;
}

// The same shapes the timeline draws, each drawn once with plain calls: blocks with their
// gradient, border and two texts, seams, cut marks, speed bars with their labels, two audio rows
// with their kept waveform strip, name, mute symbol and volume slider, the ruler's labels and the
// playheads.
void referencePaint(QImage& image, int& shapes)
{
    shapes = 0;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(image.rect(), QColor(23, 23, 28));
    const double W = image.width() - 24;
    const double blockW = W / kClips;
    for (int i = 0; i < kClips; ++i) {
        const QRectF r(12 + i * blockW, 22, std::max(4.0, blockW), 42);
        QPainterPath path;
        path.addRoundedRect(r, 5, 5);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, QColor(56, 133, 148));
        g.setColorAt(1, QColor(41, 107, 122));
        p.fillPath(path, g);
        p.setPen(QPen(QColor(255, 255, 255, 20), 0.5));
        p.drawPath(path);
        p.fillRect(QRectF(r.left() + 5, r.center().y() - 11, 3, 22), QColor(255, 255, 255, 140));
        p.fillRect(QRectF(r.right() - 8, r.center().y() - 11, 3, 22), QColor(255, 255, 255, 140));
        shapes += 4;
        if (i > 0) {
            p.fillRect(QRectF(r.left() - 1, 22, 2, 42), QColor(0, 0, 0, 178));
            ++shapes;
        }
    }
    for (int i = 0; i < kCuts; ++i) {
        const double x = 12 + W * (i * 18.0 + 3) / 3600;
        p.fillRect(QRectF(x - 2.5, 22, 5, 42), QColor(0, 0, 0, 128));
        p.fillRect(QRectF(x - 0.75, 21, 1.5, 44), QColor(255, 59, 48, 217));
        shapes += 2;
    }
    QFont font;
    font.setPointSizeF(8);
    p.setFont(font);
    for (int i = 0; i < kSpeeds; ++i) {
        const QRectF r(12 + W * (i * 72.0 + 10) / 3600, 22, std::max(4.0, W * 10 / 3600), 42);
        QPainterPath path;
        path.addRoundedRect(r, 3, 3);
        p.fillPath(path, QColor(51, 199, 230, 56));
        QPen dashed(QColor(51, 199, 230, 166), 1);
        dashed.setDashPattern({4, 3});
        p.setPen(dashed);
        p.drawPath(path);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("2\u00D7"));
        shapes += 3;
    }
    for (int row = 0; row < 2; ++row) {
        const double top = 70 + row * 29;
        QPainterPath band;
        band.addRoundedRect(QRectF(12, top, W, 26), 6, 6);
        p.fillPath(band, QColor(38, 77, 71));
        p.drawImage(QPointF(12, top), waveformStrip(W));
        p.setPen(QColor(255, 255, 255, 140));
        p.drawText(QRectF(40, top, 120, 26), Qt::AlignVCenter | Qt::AlignLeft, row ? QStringLiteral("Microphone") : QStringLiteral("System Audio"));
        p.drawEllipse(QRectF(18, top + 7, 12, 12));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 38));
        p.drawRoundedRect(QRectF(W - 120, top + 11.5, 80, 3), 1.5, 1.5);
        p.drawText(QRectF(W - 36, top, 36, 26), Qt::AlignCenter, QStringLiteral("100%"));
        shapes += 6;
    }
    p.setPen(QColor(255, 255, 255, 56));
    for (int i = 0; i <= 360; i += 6) {
        p.drawText(QRectF(12 + W * i * 10 / 3600 - 20, 0, 40, 18), Qt::AlignCenter, QStringLiteral("%1:00").arg(i / 6));
        ++shapes;
    }
    p.fillRect(QRectF(12 + W / 3, 0, 2.5, 130), QColor(89, 191, 217));
    shapes += 1;
}

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double audioSeconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 3600.0;
    fmt::print("bench_timeline — load average {}\n", bench::loadAverage().toStdString());

    auto state = makeProject();
    timeline::TimelineView view(state, {});
    view.setFixedSize(1600, 340);
    view.viewState().showAudioTrack = true;
    view.show();
    QApplication::processEvents();
    view.refreshNow();
    QWidget* canvas = view.canvas();
    QImage image(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    QImage reference(QSize(1600, 300), QImage::Format_ARGB32_Premultiplied);

    std::vector<double> repaint;
    std::vector<double> afterEdit;
    std::vector<double> referenceTimes;
    int shapes = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        // The playhead moved: the clip layer is reused.
        PlaybackRuntime::set(state->currentTime, 1200 + run);
        t.start();
        canvas->render(&image);
        repaint.push_back(seconds(t));
        // An edit (here the hovered clip): everything is drawn anew.
        view.viewState().hoveredClipID = state->videoClips()[std::size_t(run)].id;
        t.restart();
        canvas->render(&image);
        afterEdit.push_back(seconds(t));
        t.restart();
        referencePaint(reference, shapes);
        referenceTimes.push_back(seconds(t));
    }
    fmt::print("check: timeline {} clips, {} cuts, {} speed ranges, {} audio rows on a {}x{} canvas; reference {} shapes at 1600x300\n",
               state->videoClips().size(), state->cutRegions().size(), state->speedSegments().size(), 2, canvas->width(),
               canvas->height(), shapes);
    const double timelineMs = median(repaint) * 1000;
    const double referenceMs = median(referenceTimes) * 1000;
    const double editMs = median(afterEdit) * 1000;
    fmt::print("full repaint, playhead moved: {:.2f} ms median (goal 4 ms); reference {:.2f} ms; ratio {:.2f}\n", timelineMs, referenceMs,
               timelineMs / referenceMs);
    fmt::print("full repaint after an edit: {:.2f} ms median; ratio to the reference {:.2f}\n", editMs, editMs / referenceMs);

    // One trim-drag event: the handle of clip 150 moves a point, the model changes, the canvas repaints.
    const auto spans = timeline::clipEditedSpans(*state);
    const double W = canvas->width() - 24;
    const double D = state->editedDuration();
    const double edge = 12 + timeline::timeToX(spans[150].end, D, W) - 3;
    const double y = timeline::rulerHeight + timeline::clipTrackHeight / 2;
    auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(x, y), canvas->mapToGlobal(QPointF(x, y)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::ShiftModifier);
        QApplication::sendEvent(canvas, &e);
    };
    send(QEvent::MouseButtonPress, edge, Qt::LeftButton);
    std::vector<double> events;
    std::vector<double> handling;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        send(QEvent::MouseMove, edge - 1 - (run % 20), Qt::LeftButton);
        handling.push_back(seconds(t));
        canvas->render(&image);
        events.push_back(seconds(t));
    }
    send(QEvent::MouseButtonRelease, edge - 20, Qt::NoButton);
    const double eventMs = median(events) * 1000;
    fmt::print("trim event + repaint: {:.2f} ms median (goal 2 ms; the event alone {:.2f} ms); ratio to the reference repaint {:.2f}\n", eventMs,
               median(handling) * 1000, eventMs / referenceMs);

    // Waveform of a stereo 48 kHz track beside ffmpeg's showwavespic of the same file.
    const auto dir = bench::temporaryFolder();
    if (!dir)
        return 1;
    const QString audio = dir->filePath(QStringLiteral("hour.m4a"));
    QProcess make;
    make.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                          QStringLiteral("-i"), QStringLiteral("sine=frequency=220:sample_rate=48000:duration=%1").arg(audioSeconds),
                                          QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                                          QStringLiteral("-b:a"), QStringLiteral("96k"), audio});
    if (!make.waitForFinished(-1) || make.exitCode() != 0) {
        fmt::print("waveform: ffmpeg could not make the audio file; skipped\n");
        return 0;
    }
    QElapsedTimer t;
    t.start();
    const auto peaks = WaveformCache::extractPeaks(audio, WaveformCache::bucketCount);
    const double oursS = seconds(t);
    QProcess reference2;
    t.restart();
    reference2.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-threads"), QStringLiteral("1"),
                                                QStringLiteral("-i"), audio, QStringLiteral("-filter_complex"),
                                                QStringLiteral("showwavespic=s=%1x60").arg(WaveformCache::bucketCount),
                                                QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-y"), dir->filePath(QStringLiteral("wave.png"))});
    reference2.waitForFinished(-1);
    const double ffmpegS = seconds(t);
    fmt::print("check: {:.0f} s stereo 48 kHz AAC; ours {} buckets, ffmpeg {}x60 picture (exit {})\n", audioSeconds,
               peaks ? peaks->size() : 0, WaveformCache::bucketCount, reference2.exitCode());
    fmt::print("waveform ready: ours {:.2f} s, ffmpeg showwavespic {:.2f} s, ratio {:.2f} (goal <= 1.0)\n", oursS, ffmpegS, oursS / ffmpegS);
    return 0;
}

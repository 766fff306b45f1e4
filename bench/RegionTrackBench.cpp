// The timeline of a one-hour project with its region tracks filled: 500 overlay items on 8 lanes,
// 100 zoom regions, 50 camera regions and 300 clips, repainted whole at 1600 points wide, beside a
// reference that draws the same bars (gradient body, outline, label, item symbol) with plain
// QPainter calls. The median of one core's repaint is the figure (goal 4 ms).
//
//   bench_region_track                        both, in turn, with medians
//   bench_region_track ours|edited|reference RUNS
//                                             one side only, for timing whole processes
//
// Each run moves the playhead (a frame of playback); the edited runs also move one overlay item
// first, so nothing kept from the last repaint can be reused as it was.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "model/CameraPreset.h"
#include "model/TimelineItem.h"
#include "model/TimelineItemWrite.h"
#include "ui/common/Icons.h"
#include "ui/timeline/OverlayLanesTrack.h"
#include "ui/timeline/TimelineView.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kClips = 300;
constexpr int kItems = 500;
constexpr int kLanes = 8;
constexpr int kZooms = 100;
constexpr int kCameras = 50;
constexpr int kRuns = 60;
constexpr double kLength = 3600;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

constexpr TimelineItemType kKinds[] = {TimelineItemType::textOverlay,  TimelineItemType::imageOverlay,
                                       TimelineItemType::videoOverlay, TimelineItemType::blurRegion,
                                       TimelineItemType::focusRegion,  TimelineItemType::annotation,
                                       TimelineItemType::transition,   TimelineItemType::textOverlay};

std::shared_ptr<EditorState> makeProject()
{
    auto state = EditorState::create();
    std::vector<VideoClip> clips;
    for (int i = 0; i < kClips; ++i) {
        VideoClip c;
        c.sourceURL = QUrl::fromLocalFile(QStringLiteral("/recordings/hour.mp4"));
        c.sourceStartTime = i * kLength / kClips;
        c.sourceDuration = kLength / kClips;
        c.sourceTotalDuration = kLength;
        c.label = QStringLiteral("Take %1").arg(i + 1);
        clips.push_back(c);
    }
    PlaybackRuntime::set(state->duration, kLength);
    DocumentRestore::set(state->videoClips, clips);
    std::vector<ZoomRegion> zooms;
    for (int i = 0; i < kZooms; ++i) {
        ZoomRegion z;
        z.startTime = i * 36.0 + 2;
        z.endTime = z.startTime + 20;
        z.zoomInTime = z.startTime + 0.3;
        z.zoomOutTime = z.endTime - 0.3;
        z.zoomLevel = 1.5 + (i % 5) * 0.5;
        zooms.push_back(z);
    }
    DocumentRestore::set(state->zoomRegions, zooms);
    std::vector<CameraRegion> moves;
    for (int i = 0; i < kCameras; ++i) {
        CameraRegion r;
        r.startTime = i * 72.0 + 5;
        r.endTime = r.startTime + 40;
        r.camInTime = r.startTime + 0.6;
        r.camOutTime = r.endTime - 0.6;
        r.transform = transform(CameraPreset::cinematic);
        moves.push_back(r);
    }
    DocumentRestore::set(state->cameraRegions, moves);
    DocumentRestore::set(state->overlayTrackCount, kLanes);
    std::vector<std::shared_ptr<TimelineItem>> items;
    const int perLane = kItems / kLanes;
    for (int i = 0; i < kItems; ++i) {
        const int lane = i % kLanes;
        const int slot = i / kLanes;
        auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), kKinds[lane], slot * kLength / perLane + lane,
                                                   kLength / perLane * 0.7, lane);
        TimelineItemWrite::set(item->label, QStringLiteral("Item %1").arg(i + 1));
        items.push_back(item);
    }
    DocumentRestore::set(state->timelineItems, items);
    PlaybackRuntime::set(state->currentTime, 1200);
    return state;
}

struct Bar {
    QRectF rect;
    QColor colour;
    QString text;
    bool symbol;
};

// The bars the region tracks and lanes draw, each drawn once with plain calls.
void referencePaint(QImage& image, const std::vector<Bar>& bars, const QPixmap& symbol, int& shapes)
{
    shapes = 0;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(image.rect(), QColor(23, 23, 28));
    QFont font;
    font.setPointSizeF(7);
    p.setFont(font);
    for (const Bar& bar : bars) {
        QLinearGradient g(bar.rect.topLeft(), bar.rect.bottomLeft());
        QColor top = bar.colour, bottom = bar.colour;
        top.setAlphaF(0.6f);
        bottom.setAlphaF(0.4f);
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(bar.rect, 4, 4);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 60), 0.5));
        p.drawRoundedRect(bar.rect.adjusted(0.25, 0.25, -0.25, -0.25), 4, 4);
        if (bar.symbol)
            p.drawPixmap(bar.rect.topLeft() + QPointF(4, bar.rect.height() / 2 - 3.5), symbol);
        p.setPen(QColor(255, 255, 255, 217));
        p.drawText(bar.rect.adjusted(13, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font).elidedText(bar.text, Qt::ElideRight, std::max(0.0, bar.rect.width() - 17)));
        shapes += bar.symbol ? 4 : 3;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const QString side = args.size() > 1 ? args[1] : QString();
    const int sideRuns = args.size() > 2 ? std::clamp(args[2].toInt(), 1, 100000) : kRuns;
    if (!side.isEmpty() && side != QLatin1String("ours") && side != QLatin1String("edited") &&
        side != QLatin1String("reference")) {
        fmt::print(stderr, "usage: bench_region_track [ours|edited|reference RUNS]\n");
        return 2;
    }
    fmt::print("bench_region_track — load average {}\n", bench::loadAverage().toStdString());

    auto state = makeProject();
    timeline::TimelineView view(state, {});
    view.setFixedSize(1600, 600);
    view.show();
    QApplication::processEvents();
    view.refreshNow();
    QWidget* canvas = view.canvas();
    QImage image(canvas->size(), QImage::Format_ARGB32_Premultiplied);

    // The reference's bars: where the tracks put theirs.
    const double W = canvas->width() - 24;
    const double D = state->editedDuration();
    std::vector<Bar> bars;
    for (const ZoomRegion& z : state->zoomRegions())
        bars.push_back({QRectF(12 + W * z.startTime / D, 80, std::max(8.0, W * (z.endTime - z.startTime) / D), 30),
                        QColor(200, 120, 50), QStringLiteral("2.0x"), false});
    for (const CameraRegion& r : state->cameraRegions())
        bars.push_back({QRectF(12 + W * r.startTime / D, 118, std::max(8.0, W * (r.endTime - r.startTime) / D), 30),
                        QColor(150, 100, 230), QStringLiteral("P-8\u00B0 Y10\u00B0"), false});
    for (const auto& item : state->timelineItems())
        bars.push_back({QRectF(12 + W * item->startTime() / D, 160 + 34 * item->trackIndex() + 4,
                               std::max(12.0, W * item->duration() / D), 24),
                        trackColor(item->type()), item->displayName(), true});
    const QPixmap symbol = symbolPixmap(QStringLiteral("textformat"), QSize(7, 7), QColor(255, 255, 255, 178), 1);
    QImage reference(canvas->size(), QImage::Format_ARGB32_Premultiplied);

    int laneItems = 0;
    for (const auto& item : state->timelineItems())
        laneItems += item->trackIndex() < state->overlayTrackCount() ? 1 : 0;
    int shapes = 0;
    auto printCheck = [&] {
        fmt::print("check: timeline {} clips, {} zoom regions, {} camera regions, {} items on {} lanes on a {}x{} canvas; "
                   "reference {} bars in {} shapes at the same size\n",
                   state->videoClips().size(), state->zoomRegions().size(), state->cameraRegions().size(), laneItems,
                   state->overlayTrackCount(), canvas->width(), canvas->height(), bars.size(), shapes);
    };
    // One side alone: the same set-up, then its repaints, each after a playhead move.
    if (!side.isEmpty()) {
        referencePaint(reference, bars, symbol, shapes);
        const std::shared_ptr<TimelineItem> moved = state->timelineItems().front();
        const double movedStart = moved->startTime();
        for (int run = 0; run < sideRuns; ++run) {
            PlaybackRuntime::set(state->currentTime, 1200 + run % 600);
            if (side == QLatin1String("reference")) {
                referencePaint(reference, bars, symbol, shapes);
                continue;
            }
            // Not through the undoable operation: its snapshot of the project is not the timeline's work.
            if (side == QLatin1String("edited"))
                TimelineItemWrite::set(moved->startTime, movedStart + 0.01 * (run % 100 + 1));
            canvas->render(&image);
        }
        printCheck();
        fmt::print("{} repaints by {}\n", sideRuns, side.toStdString());
        return 0;
    }

    std::vector<double> repaint;
    std::vector<double> referenceTimes;
    for (int run = 0; run < kRuns; ++run) {
        PlaybackRuntime::set(state->currentTime, 1200 + run);
        QElapsedTimer t;
        t.start();
        canvas->render(&image);
        repaint.push_back(seconds(t));
        t.restart();
        referencePaint(reference, bars, symbol, shapes);
        referenceTimes.push_back(seconds(t));
    }
    printCheck();
    const double oursMs = median(repaint) * 1000;
    const double referenceMs = median(referenceTimes) * 1000;
    fmt::print("full repaint: {:.2f} ms median (goal 4 ms); reference {:.2f} ms; ratio {:.2f}\n", oursMs, referenceMs,
               oursMs / referenceMs);

    // After an edit: one item moved a little before each repaint, so the lanes are drawn anew.
    std::vector<double> edited;
    const std::shared_ptr<TimelineItem> moved = state->timelineItems().front();
    const double movedStart = moved->startTime();
    for (int run = 0; run < kRuns; ++run) {
        state->moveItem(moved->id(), movedStart + 0.01 * (run + 1), moved->trackIndex());
        PlaybackRuntime::set(state->currentTime, 1200 + run);
        QElapsedTimer t;
        t.start();
        canvas->render(&image);
        edited.push_back(seconds(t));
    }
    fmt::print("repaint after an item moved: {:.2f} ms median; ratio to the reference {:.2f}\n", median(edited) * 1000,
               median(edited) / median(referenceTimes));

    // Where the time goes: the same canvas without the overlay lanes.
    view.viewState().showOverlayTracks = false;
    view.refreshNow();
    QImage smaller(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> withoutLanes;
    for (int run = 0; run < kRuns; ++run) {
        PlaybackRuntime::set(state->currentTime, 1300 + run);
        QElapsedTimer t;
        t.start();
        canvas->render(&smaller);
        withoutLanes.push_back(seconds(t));
    }
    fmt::print("the same without the overlay lanes: {:.2f} ms median\n", median(withoutLanes) * 1000);
    return 0;
}

#include "ui/timeline/ClipTrack.h"

// The clip track's painting: the blocks, seams, speed bars and cut marks in a kept picture, and the
// flags, selection, skim line and playhead over it.

#include "editor/EditorState.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/timeline/TimelineStyle.h"
#include "ui/timeline/TrackLayer.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
namespace kelvara::timeline {

namespace {

const palette::ClipColours& clipColours(int index)
{
    const auto& table = palette::clipColours();
    return table[std::size_t(index) % table.size()];
}

// A rectangle with its edges moved to the nearest device pixels, at least one pixel each way.
QRectF pixelRect(const QRectF& r, qreal dpr)
{
    const double left = std::round(r.left() * dpr);
    const double top = std::round(r.top() * dpr);
    const double right = std::max(left + 1, std::round(r.right() * dpr));
    const double bottom = std::max(top + 1, std::round(r.bottom() * dpr));
    return QRectF(left / dpr, top / dpr, (right - left) / dpr, (bottom - top) / dpr);
}

// A thin bar of the clip layer, centred on x and on the track's middle.
struct Bar {
    double x = 0;
    double width = 0;
    double height = 0;
    QColor colour;
};

// A premultiplied colour laid over a premultiplied pixel, rounded as the raster engine rounds.
QRgb sourceOver(QRgb destination, QRgb source)
{
    const std::uint32_t inverse = 255 - qAlpha(source);
    const auto scaled = [inverse](std::uint32_t pair) {
        pair *= inverse;
        return ((pair + ((pair >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    };
    return source + scaled(destination & 0xff00ff) + (scaled((destination >> 8) & 0xff00ff) << 8);
}

// Fills the bars in order on whole device pixels. Seams and cut marks are hundreds of bars of a
// few heights: where the painter lines up with the device, each band of rows that the same bars
// cross is worked out once in one row of pixels, copied down the band, and the bands go on the
// device as one picture: one copy instead of hundreds of fills. Nothing outside `area` is drawn,
// drawn straight on the timeline or in the kept picture of the same size.
void fillBars(QPainter& p, const std::vector<Bar>& bars, qreal dpr, const QRectF& area)
{
    std::vector<QRectF> rects;
    rects.reserve(bars.size());
    for (const Bar& bar : bars)
        rects.push_back(pixelRect(style::centred(bar.x, clipTrackHeight / 2, bar.width, bar.height), dpr) & area);
    if (!linesUpWithDevice(p, QPointF(0, 0))) {
        for (std::size_t i = 0; i < bars.size(); ++i)
            if (!rects[i].isEmpty())
                p.fillRect(rects[i], bars[i].colour);
        return;
    }
    const QTransform toDevice = p.deviceTransform();
    struct Pixels {
        QRect rect;
        QRgb colour;
    };
    std::vector<Pixels> pixels;
    pixels.reserve(rects.size());
    QRect covered;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const QRectF r = toDevice.mapRect(rects[i]);
        const QRect whole(QPoint(int(std::lround(r.left())), int(std::lround(r.top()))),
                          QPoint(int(std::lround(r.right())) - 1, int(std::lround(r.bottom())) - 1));
        if (rects[i].isEmpty() || whole.isEmpty() || bars[i].colour.alpha() == 0)
            continue;
        pixels.push_back({whole, qPremultiply(bars[i].colour.rgba())});
        covered |= whole;
    }
    if (pixels.empty())
        return;
    std::vector<int> edges;
    edges.reserve(2 * pixels.size());
    for (const Pixels& bar : pixels) {
        edges.push_back(bar.rect.top());
        edges.push_back(bar.rect.bottom() + 1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    QImage picture(covered.size(), QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return;
    const std::size_t rowBytes = std::size_t(covered.width()) * sizeof(QRgb);
    for (std::size_t band = 0; band + 1 < edges.size(); ++band) {
        const int top = edges[band];
        const int bottom = edges[band + 1];
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(top - covered.top()));
        std::memset(row, 0, rowBytes);
        for (const Pixels& bar : pixels) {
            if (bar.rect.top() > top || bar.rect.bottom() + 1 < bottom)
                continue;
            for (int x = bar.rect.left(); x <= bar.rect.right(); ++x)
                row[x - covered.left()] = sourceOver(row[x - covered.left()], bar.colour);
        }
        for (int y = top + 1; y < bottom; ++y)
            std::memcpy(picture.scanLine(y - covered.top()), row, rowBytes);
    }
    picture.setDevicePixelRatio(dpr);
    p.drawImage(toDevice.inverted().map(QPointF(covered.topLeft())), picture);
}

} // namespace

void ClipTrack::paint(QPainter& p, const TrackContext& c) const
{
    const double W = c.W;
    const double H = clipTrackHeight;
    const double D = c.D;
    p.setRenderHint(QPainter::Antialiasing);
    if (!usableDuration(D) || !(W > 0)) {
        QPainterPath strip;
        strip.addRoundedRect(QRectF(0, (H - blockHeight) / 2, std::max(W, 0.0), blockHeight), 6, 6);
        p.fillPath(strip, palette::white(0.05));
        p.setFont(style::font(9));
        p.setPen(palette::white(0.3));
        p.drawText(QRectF(0, 0, std::max(W, 0.0), H), Qt::AlignCenter, QObject::tr("No clips"));
        return;
    }
    paintClipLayer(p, c);
    const auto spans = clipEditedSpans(c.state, c.editedAxis());

    paintFlags(p, c);

    if (c.view.selection.start && c.view.selection.end) {
        const double lo = std::min(*c.view.selection.start, *c.view.selection.end);
        const double hi = std::max(*c.view.selection.start, *c.view.selection.end);
        const double x0 = timeToX(lo, D, W);
        const double x1 = timeToX(hi, D, W);
        const double w = std::max(1.0, x1 - x0);
        p.fillRect(style::centred(x0 + w / 2, H / 2, w, 42), palette::red(0.25));
        p.fillRect(style::centred(x0, H / 2, 1.5, 44), palette::red(0.8));
        p.fillRect(style::centred(x1, H / 2, 1.5, 44), palette::red(0.8));
    }

    if (c.view.isSkimHovering && !c.view.isSelectingClip)
        p.fillRect(style::centred(c.view.skimIndicatorX, H / 2, 1, 46), palette::white(0.5));

    const double playheadX = timeline::playheadX(c.state, D, W);
    style::fillWithGlow(p, style::centred(playheadX, H / 2, 2.5, 46), palette::playhead(), palette::playhead(0.55), 4);

    // Drawn above everything: the lifted block, the insertion indicator, the snap guide, the read-out.
    const int dragged = clipIndex(c.state, m_clipID);
    if (m_gesture == Gesture::moving && dragged >= 0) {
        const auto [x, w] = blockGeometry(spans[std::size_t(dragged)], D, W);
        paintBlock(p, c, dragged, x + m_translation, w, true);
    } else if (m_gesture == Gesture::trimming && dragged >= 0) {
        const auto [x, w] = blockGeometry(spans[std::size_t(dragged)], D, W);
        paintBlock(p, c, dragged, x, w, false);
    }
    if (m_gesture == Gesture::moving && m_reorderCandidate) {
        const auto xs = slotBoundaryXs(spans, D, W);
        const double x = *m_reorderCandidate < int(spans.size()) ? xs[std::size_t(*m_reorderCandidate)] : W;
        const QColor accent = palette::accent();
        QPainterPath capsule;
        capsule.addRoundedRect(style::centred(x, H / 2, 3, 52), 1.5, 1.5);
        p.fillPath(capsule, accent);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(style::centred(x, H / 2 - 28, 9, 9));
        p.drawEllipse(style::centred(x, H / 2 + 28, 9, 9));
    }
    if (m_gesture == Gesture::trimming && dragged >= 0) {
        const auto& span = spans[std::size_t(dragged)];
        const double edge = timeToX(span.end, D, W);
        if (m_trimSnapped)
            style::fillWithGlow(p, style::centred(edge, H / 2, 1.5, 54), palette::cyan(), palette::cyan(0.7), 3);
        const double anchor = m_trim && m_trim->isLeft ? timeToX(span.start, D, W) : edge;
        const QString text = formatClipDuration(m_trimDuration);
        const QFont font = style::font(10, QFont::DemiBold, true);
        p.setFont(font);
        const QFontMetricsF metrics(font);
        const QRectF box = style::centred(tooltipCentreX(anchor, W), -4, metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
        QPainterPath bubble;
        bubble.addRoundedRect(box, 4, 4);
        p.fillPath(bubble, palette::black(0.78));
        p.setPen(QPen(palette::white(0.2), 0.5));
        p.drawPath(bubble);
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, text);
    }
}

std::size_t ClipTrack::clipLayerKey(const TrackContext& c, qreal dpr) const
{
    std::size_t key = qHashMulti(0, c.W, c.D, c.state.duration(), dpr, c.state.selectedClipID().value_or(QUuid()), c.view.hoveredClipID.value_or(QUuid()));
    for (const auto& clip : c.state.videoClips())
        key = qHashMulti(key, clip.id, clip.sourceDuration, clip.label);
    for (const auto& cut : c.state.cutRegions())
        key = qHashMulti(key, cut.first, cut.second);
    for (const auto& s : c.state.speedSegments())
        key = qHashMulti(key, s.startTime, s.endTime, s.speed);
    return key;
}

void ClipTrack::paintClipLayer(QPainter& painter, const TrackContext& c) const
{
    const double W = c.W;
    const double D = c.D;
    auto draw = [&](QPainter& p) {
        paintBlocks(p, c);
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // Seams and cut marks are filled on whole device pixels, which is many times faster than
        // antialiased edges and looks the same at this width.
        p.setRenderHint(QPainter::Antialiasing, false);
        // Seams: at the block edges, on the same edited axis.
        const auto spans = clipEditedSpans(c.state, c.editedAxis());
        std::vector<Bar> seams;
        for (std::size_t k = 1; k < spans.size(); ++k)
            seams.push_back({timeToX(spans[k].start, D, W), 2, blockHeight, palette::black(0.7)});
        fillBars(p, seams, dpr, QRectF(0, 0, W, clipTrackHeight));
        p.setRenderHint(QPainter::Antialiasing, true);
        paintSpeedBars(p, c);
        p.setRenderHint(QPainter::Antialiasing, false);
        std::vector<Bar> marks;
        for (const auto& cut : c.state.cutRegions()) {
            const double x = timeToX(c.editedTime(cut.first), D, W);
            marks.push_back({x, 5, 42, palette::black(0.5)});
            marks.push_back({x, 1.5, 44, palette::red(0.85)});
        }
        fillBars(p, marks, dpr, QRectF(0, 0, W, clipTrackHeight));
        p.setRenderHint(QPainter::Antialiasing, true);
    };
    // A lifted, trimmed or settling block changes with every event: those frames draw directly.
    if (m_gesture == Gesture::moving || m_gesture == Gesture::trimming || isSettling()) {
        draw(painter);
        return;
    }
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const std::size_t key = clipLayerKey(c, dpr);
    if (m_layer.isNull() || key != m_layerKey) {
        m_layer = QImage(QSize(std::max(1, int(std::ceil(W * dpr))), int(std::ceil(clipTrackHeight * dpr))), QImage::Format_ARGB32_Premultiplied);
        m_layer.setDevicePixelRatio(dpr);
        m_layer.fill(Qt::transparent);
        QPainter p(&m_layer);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
        m_layerKey = key;
    }
    painter.drawImage(QPointF(0, 0), m_layer);
}

void ClipTrack::paintBlocks(QPainter& p, const TrackContext& c) const
{
    const auto spans = clipEditedSpans(c.state, c.editedAxis());
    const int dragged = (m_gesture == Gesture::moving || m_gesture == Gesture::trimming) ? clipIndex(c.state, m_clipID) : -1;
    const bool settling = isSettling();
    for (int i = 0; i < int(spans.size()); ++i) {
        if (i == dragged)
            continue;
        auto [x, w] = blockGeometry(spans[std::size_t(i)], c.D, c.W);
        if (settling && c.state.videoClips()[std::size_t(i)].id == m_settlingID)
            x += springOffset(m_settleFrom, m_settleClock.elapsed() / 1000.0);
        paintBlock(p, c, i, x, w, false);
    }
}

namespace {

// The block's body, capsules and texts inside `body`.
// `texts` is where the name and the length go, from the block's left edge.
void drawBlock(QPainter& p, const QRectF& body, int colour, bool selected, bool emphasised, const QString& label, const QString& duration,
               const TextSpan& texts)
{
    QPainterPath shape;
    shape.addRoundedRect(body, 5, 5);
    QLinearGradient gradient(body.topLeft(), body.bottomLeft());
    gradient.setColorAt(0, clipColours(colour).top);
    gradient.setColorAt(1, clipColours(colour).bottom);
    p.fillPath(shape, gradient);
    QLinearGradient sheen(body.topLeft(), QPointF(body.left(), body.center().y()));
    sheen.setColorAt(0, palette::white(0.06));
    sheen.setColorAt(1, palette::white(0));
    p.fillPath(shape, sheen);
    // A selected clip is what Delete removes: its outline must be plain to see.
    const double border = selected ? 2 : 0.5;
    p.setPen(QPen(selected ? palette::white(0.9) : palette::white(0.08), border));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body.adjusted(border / 2, border / 2, -border / 2, -border / 2), 5, 5);

    const double x = body.left();
    const double w = body.width();
    if (!duration.isEmpty()) {
        p.setFont(style::font(7, QFont::Medium));
        p.setPen(palette::white(0.4));
        const QRectF labelRect(x + texts.left, body.top() + 8, texts.width, 12);
        p.drawText(labelRect, Qt::AlignCenter, p.fontMetrics().elidedText(label, Qt::ElideRight, int(labelRect.width())));
        p.setFont(style::font(9, QFont::DemiBold));
        p.setPen(palette::white(0.85));
        p.drawText(QRectF(x + texts.left, body.top() + 19, texts.width, 16), Qt::AlignCenter, duration);
    }

    const double cw = emphasised ? 4 : 3;
    const double ch = emphasised ? 28 : 22;
    const QColor capsuleColour = palette::white(emphasised ? 1.0 : 0.55);
    for (const double cx : {x + 7, x + w - 7}) {
        QPainterPath capsule;
        capsule.addRoundedRect(style::centred(cx, body.center().y(), cw, ch), cw / 2, cw / 2);
        p.fillPath(capsule.translated(0, 0.5), palette::black(0.35));
        p.fillPath(capsule, capsuleColour);
    }
}

QColor speedColour(double speed, double opacity)
{
    QColor colour = speed > 1 ? palette::orange() : palette::cyan();
    colour.setAlphaF(float(opacity));
    return colour;
}

QFont speedFont()
{
    return style::font(8, QFont::Bold, true);
}

double speedLabelWidth(const QString& text)
{
    return 8 + 2 + QFontMetricsF(speedFont()).horizontalAdvance(text) + 8;
}

// The bar with its dashed outline and its label capsule, the bar filling `bar`.
void drawSpeedBar(QPainter& p, const QRectF& bar, double speed)
{
    QPainterPath shape;
    shape.addRoundedRect(bar, 3, 3);
    p.fillPath(shape, speedColour(speed, 0.22));
    QPen dashed(speedColour(speed, 0.65), 1);
    dashed.setDashPattern({4, 3});
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

    const QString text = formatSpeed(speed);
    const QFont font = speedFont();
    const QFontMetricsF metrics(font);
    const QRectF label = style::centred(bar.center().x(), bar.center().y(), speedLabelWidth(text), metrics.height() + 2);
    QPainterPath capsule;
    capsule.addRoundedRect(label, label.height() / 2, label.height() / 2);
    p.fillPath(capsule, palette::black(0.45));
    paintSymbol(p, QRectF(label.left() + 4, label.center().y() - 4, 8, 8), QString::fromLatin1(speed > 1 ? "forward.fill" : "tortoise.fill"), 8,
                speedColour(speed, 0.95));
    p.setFont(font);
    p.setPen(speedColour(speed, 0.95));
    p.drawText(QRectF(label.left() + 14, label.top(), label.width() - 16, label.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

// An item's left edge and width snapped to device pixels, so its picture is blitted unscaled.
struct PixelSpan {
    double x = 0;
    int widthPx = 1;
};

PixelSpan pixelSpan(double x, double w, qreal dpr)
{
    const double left = std::round(x * dpr);
    const double right = std::round((x + w) * dpr);
    return {left / dpr, int(std::clamp(right - left, 1.0, 1e6))};
}

constexpr qsizetype spriteBudgetBytes = 16 * 1024 * 1024;

} // namespace

size_t qHash(const ClipTrack::SpriteKey& key, size_t seed)
{
    return qHashMulti(seed, key.kind, key.widthPx, key.dprPercent, key.colour, key.selected, key.emphasised, key.speed, key.label, key.duration,
                      key.textLeft, key.textWidth);
}

const ClipTrack::Sprite& ClipTrack::sprite(const SpriteKey& key, qreal dpr) const
{
    if (const auto it = m_sprites.constFind(key); it != m_sprites.constEnd())
        return *it;
    const double w = key.widthPx / dpr;
    Sprite sprite;
    QRectF bounds(0, 0, w, blockHeight);
    if (key.kind == 1) {
        const QFontMetricsF metrics(speedFont());
        bounds |= style::centred(w / 2, blockHeight / 2, speedLabelWidth(formatSpeed(key.speed)), metrics.height() + 2);
        bounds.setLeft(std::floor(bounds.left() * dpr) / dpr);
    }
    sprite.left = bounds.left();
    sprite.image = QImage(QSize(int(std::ceil(bounds.width() * dpr)), int(std::ceil(bounds.height() * dpr))), QImage::Format_ARGB32_Premultiplied);
    sprite.image.setDevicePixelRatio(dpr);
    sprite.image.fill(Qt::transparent);
    {
        QPainter p(&sprite.image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-bounds.left(), -bounds.top());
        if (key.kind == 0)
            drawBlock(p, QRectF(0, 0, w, blockHeight), key.colour, key.selected, key.emphasised, key.label, key.duration,
                      {key.textLeft, key.textWidth});
        else
            drawSpeedBar(p, QRectF(0, 0, w, blockHeight), key.speed);
    }
    // Bounded: a zoomed timeline of long labels must not grow without end.
    if (m_spriteBytes + sprite.image.sizeInBytes() > spriteBudgetBytes) {
        m_sprites.clear();
        m_spriteBytes = 0;
    }
    m_spriteBytes += sprite.image.sizeInBytes();
    return *m_sprites.insert(key, std::move(sprite));
}

bool ClipTrack::isDrawnSelected(const TrackContext& c, const VideoClip& clip)
{
    return c.state.selectedClipID() == clip.id;
}

void ClipTrack::paintBlock(QPainter& p, const TrackContext& c, int index, double x, double w, bool lifted) const
{
    const VideoClip& clip = c.state.videoClips()[std::size_t(index)];
    const double H = clipTrackHeight;
    const bool selected = isDrawnSelected(c, clip);
    const bool emphasised = selected || c.view.hoveredClipID == clip.id;
    const bool texts = w > 50;
    const QString length = texts ? formatClipDuration(clipEditedLength(c.state, c.editedAxis(), index)) : QString();
    if (lifted) {
        const QRectF body(x, (H - blockHeight) / 2, w, blockHeight);
        p.save();
        p.setOpacity(0.82);
        QPainterPath shadow;
        shadow.addRoundedRect(body.translated(0, 3).adjusted(-3, -1, 3, 4), 7, 7);
        p.fillPath(shadow, palette::black(0.3));
        drawBlock(p, body, index % 4, selected, emphasised, clip.label, length, clipTextSpan(0, w, {}));
        p.restore();
        return;
    }
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const PixelSpan span = pixelSpan(x, w, dpr);
    SpriteKey key;
    key.widthPx = span.widthPx;
    key.dprPercent = int(std::lround(dpr * 100));
    key.colour = index % 4;
    key.selected = selected;
    key.emphasised = emphasised;
    if (texts) {
        // Cut marks and speed bars are drawn over the blocks: the texts keep clear of them.
        std::vector<double> marks;
        for (const auto& cut : c.state.cutRegions())
            marks.push_back(timeToX(c.editedTime(cut.first), c.D, c.W) - x);
        std::vector<std::pair<double, double>> bands;
        for (const auto& segment : c.state.speedSegments())
            bands.emplace_back(timeToX(c.editedTime(segment.startTime), c.D, c.W) - x,
                               timeToX(c.editedTime(segment.endTime), c.D, c.W) - x);
        const TextSpan textSpan = clipTextSpan(0, w, marks, bands);
        key.label = clip.label;
        key.duration = length;
        key.textLeft = textSpan.left;
        key.textWidth = textSpan.width;
    }
    const Sprite& picture = sprite(key, dpr);
    p.drawImage(QPointF(span.x + picture.left, (H - blockHeight) / 2), picture.image);
}

void ClipTrack::paintSpeedBar(QPainter& p, const TrackContext&, double xs, double w, double speed) const
{
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const PixelSpan span = pixelSpan(xs, w, dpr);
    SpriteKey key;
    key.kind = 1;
    key.widthPx = span.widthPx;
    key.dprPercent = int(std::lround(dpr * 100));
    key.speed = speed;
    const Sprite& picture = sprite(key, dpr);
    p.drawImage(QPointF(span.x + picture.left, (clipTrackHeight - blockHeight) / 2), picture.image);
}

void ClipTrack::paintSpeedBars(QPainter& p, const TrackContext& c) const
{
    for (const auto& segment : c.state.speedSegments()) {
        const double xs = timeToX(c.editedTime(segment.startTime), c.D, c.W);
        const double xe = timeToX(c.editedTime(segment.endTime), c.D, c.W);
        paintSpeedBar(p, c, xs, xe - xs <= 4 ? 4 : xe - xs, segment.speed);
    }
}

void ClipTrack::paintFlags(QPainter& p, const TrackContext& c) const
{
    const double H = clipTrackHeight;
    const FlagPlaces places = flagPlaces(c.state, c.D, c.W);
    if (const auto range = c.state.markedRange()) {
        const double x0 = timeToX(range->first, c.D, c.W);
        const double w = std::max(1.0, timeToX(range->second, c.D, c.W) - x0);
        const QRectF band = style::centred(x0 + w / 2, H / 2, w, 42);
        p.fillRect(band, palette::red(0.22));
        QPen dashed(palette::red(0.55), 1);
        dashed.setDashPattern({3, 3});
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawRect(band.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    auto flag = [&](double x, const QColor& colour, const QString& letter, bool showReadout, std::optional<double> mark) {
        const double top = H / 2 - 22;
        style::fillWithGlow(p, QRectF(x - 1, top, 2, 44), colour, colour, 2);
        // Foot.
        QPainterPath foot;
        foot.moveTo(x, top + 38);
        foot.lineTo(x + 5, top + 44);
        foot.lineTo(x - 5, top + 44);
        foot.closeSubpath();
        p.fillPath(foot, colour);
        // Badge.
        const QRectF badge = style::centred(x, top + 8 - 4, 18, 16);
        QPainterPath badgePath;
        badgePath.addRoundedRect(badge, 3, 3);
        p.fillPath(badgePath.translated(0, 1), palette::black(0.3));
        QLinearGradient g(badge.topLeft(), badge.bottomLeft());
        QColor faded = colour;
        faded.setAlphaF(0.78f);
        g.setColorAt(0, colour);
        g.setColorAt(1, faded);
        p.fillPath(badgePath, g);
        p.setPen(QPen(palette::white(0.35), 0.5));
        p.drawPath(badgePath);
        p.setFont(style::font(10, QFont::Bold, true));
        p.setPen(palette::black(0.75));
        p.drawText(badge, Qt::AlignCenter, letter);
        if (showReadout && mark) {
            const QString text = formatFlagTime(*mark);
            const QFont font = style::font(10, QFont::DemiBold, true);
            p.setFont(font);
            const QFontMetricsF metrics(font);
            const QRectF box = style::centred(x, top - 22 + 8, metrics.horizontalAdvance(text) + 12, metrics.height() + 4);
            QPainterPath bubble;
            bubble.addRoundedRect(box, 4, 4);
            p.fillPath(bubble, palette::black(0.82));
            QColor edge = colour;
            edge.setAlphaF(0.6f);
            p.setPen(QPen(edge, 0.5));
            p.drawPath(bubble);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, text);
        }
    };
    if (places.inX)
        flag(*places.inX, palette::orange(), QStringLiteral("I"), m_gesture == Gesture::markIn, c.state.markIn());
    if (places.outX)
        flag(*places.outX, palette::yellow(), QStringLiteral("O"), m_gesture == Gesture::markOut, c.state.markOut());
}

} // namespace kelvara::timeline

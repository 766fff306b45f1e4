#include "privacy/ScreenFixture.h"

#include "platform/media/MovieWriter.h"
#include "platform/ocr/TextRecognizer.h"
#include "privacy/TextTracks.h"
#include "render/Blur.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <thread>

namespace kelvara::test {

namespace {

const QColor contentBackground(246, 246, 248);
const QColor sidebarBackground(38, 40, 46);
const QColor titleBackground(226, 226, 230);
const QColor contentInk(28, 28, 32);
const QColor sidebarInk(232, 232, 236);

const QColor darkTerminalBackground(30, 30, 30);
const QColor darkTerminalInk(204, 204, 204);
const QColor lightTerminalBackground(255, 255, 255);
const QColor lightTerminalInk(0, 0, 0);

QFont screenFont(const ScreenScript& script, int pixelSize = 0)
{
    QFont font(script.fontFamily);
    font.setPixelSize(pixelSize > 0 ? pixelSize : script.textPixelSize);
    font.setStyleHint(script.look == ScreenLook::window ? QFont::SansSerif : QFont::Monospace);
    return font;
}

bool isTerminal(const ScreenScript& script)
{
    return script.look != ScreenLook::window;
}

QRectF sidebarRect(double w, double h)
{
    return QRectF(0, h * titleBarHeight, w * sidebarWidth, h - h * titleBarHeight);
}

QRectF contentRect(const ScreenScript& script)
{
    const double w = script.width;
    const double h = script.height;
    const double left = isTerminal(script) ? 0 : w * sidebarWidth;
    return QRectF(left, h * titleBarHeight, w - left, h - h * titleBarHeight);
}

QRectF headerRect(const ScreenScript& script)
{
    const QRectF content = contentRect(script);
    return QRectF(content.topLeft(), QSizeF(content.width(), script.height * script.headerHeight));
}

// Where the page's texts show: the content area below the sticky header.
QRectF pageRect(const ScreenScript& script)
{
    return contentRect(script).adjusted(0, script.height * script.headerHeight, 0, 0);
}

QPointF coverOrigin(const Cover& cover, double t)
{
    return cover.origin + cover.velocity * (t - cover.appear);
}

PlantedText planted(QString text, PlantKind kind, QString sensitive, double appear, double disappear, bool sidebar)
{
    PlantedText result;
    result.text = std::move(text);
    result.kind = kind;
    result.sensitive = std::move(sensitive);
    result.appear = appear;
    result.disappear = disappear;
    result.onSidebar = sidebar;
    return result;
}

} // namespace

QPointF textOrigin(const PlantedText& text, double t)
{
    const double moved = std::clamp(t - text.scrollStart, 0.0, std::max(0.0, text.scrollEnd - text.scrollStart));
    QPointF origin = text.origin + text.velocity * moved;
    for (const PlantedText::Glide& glide : text.glides) {
        const double span = glide.end - glide.start;
        const double p = span > 0 ? std::clamp((t - glide.start) / span, 0.0, 1.0) : (t >= glide.start ? 1.0 : 0.0);
        origin += glide.offset * (1 - std::pow(1 - p, 3)); // eased out: a flick's momentum dying away
    }
    return origin;
}

namespace {

// Where a text of the script lies at time t, in pixels.
struct TextPlacement {
    QPointF baseline;
    QRectF panel;
    bool shown = false;    // on screen at t
    bool readable = false; // across its panel's width, at least half of its height inside
};

TextPlacement place(const ScreenScript& script, const PlantedText& text, double t, const QFontMetricsF& metrics)
{
    const double w = script.width;
    const double h = script.height;
    TextPlacement placement;
    placement.shown = t >= text.appear && t < text.disappear;
    const QPointF origin = textOrigin(text, t);
    // Long pages hold many lines below and above the window: those are not measured.
    if (origin.y() * h > h || origin.y() * h + metrics.height() < 0)
        placement.shown = false;
    if (!placement.shown)
        return placement;
    const QPointF topLeft(origin.x() * w, origin.y() * h);
    placement.panel = text.onSidebar && !isTerminal(script) ? sidebarRect(w, h)
                      : text.sticky                           ? headerRect(script)
                                                              : pageRect(script);
    placement.baseline = QPointF(topLeft.x(), topLeft.y() + metrics.ascent());
    const QRectF lineBox(topLeft, QSizeF(metrics.horizontalAdvance(text.text), metrics.height()));
    const QRectF inside = lineBox.intersected(placement.panel);
    placement.readable = lineBox.left() >= placement.panel.left() && lineBox.right() <= placement.panel.right()
                         && inside.height() >= 0.5 * lineBox.height();
    return placement;
}

} // namespace

std::vector<VisibleText> visibleTexts(const ScreenScript& script, double t)
{
    const double w = script.width;
    const double h = script.height;
    const QFontMetricsF scriptMetrics(screenFont(script));
    auto fraction = [&](const QRectF& r) { return QRectF(r.x() / w, r.y() / h, r.width() / w, r.height() / h); };
    std::vector<VisibleText> visible;
    for (std::size_t i = 0; i < script.texts.size(); ++i) {
        const PlantedText& text = script.texts[i];
        const QFontMetricsF metrics = text.pixelSize > 0 ? QFontMetricsF(screenFont(script, text.pixelSize)) : scriptMetrics;
        const TextPlacement placement = place(script, text, t, metrics);
        if (!placement.shown || !placement.readable)
            continue;
        const QRectF ink = metrics.tightBoundingRect(text.text).translated(placement.baseline);
        VisibleText shown{int(i), fraction(ink.intersected(placement.panel)), {}};
        if (const auto at = text.text.indexOf(text.sensitive); !text.sensitive.isEmpty() && at >= 0) {
            const QPointF start = placement.baseline + QPointF(metrics.horizontalAdvance(text.text.left(at)), 0);
            const QRectF part = metrics.tightBoundingRect(text.sensitive).translated(start);
            shown.sensitiveRect = fraction(part.intersected(placement.panel));
        }
        visible.push_back(shown);
    }
    return visible;
}

QImage drawScreen(const ScreenScript& script, double t, std::vector<VisibleText>* visible)
{
    const double w = script.width;
    const double h = script.height;
    QImage image(script.width, script.height, QImage::Format_ARGB32_Premultiplied);
    const bool dark = script.look == ScreenLook::darkTerminal;
    image.fill(script.look == ScreenLook::window ? contentBackground
               : dark                            ? darkTerminalBackground
                                                 : lightTerminalBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(QRectF(0, 0, w, h * titleBarHeight), titleBackground);
    if (!isTerminal(script))
        painter.fillRect(sidebarRect(w, h), sidebarBackground);
    // Window controls: round shapes the scan must not take for text.
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(i == 0 ? QColor(236, 95, 93) : i == 1 ? QColor(244, 190, 79) : QColor(98, 197, 85));
        painter.setPen(Qt::NoPen);
        const double r = h * titleBarHeight * 0.22;
        painter.drawEllipse(QPointF(h * titleBarHeight * (0.5 + i * 0.7), h * titleBarHeight * 0.5), r, r);
    }

    if (script.headerHeight > 0) {
        const QRectF header = headerRect(script);
        painter.fillRect(header, script.headerFill);
        painter.fillRect(QRectF(header.left(), header.bottom() - 1, header.width(), 1), QColor(200, 202, 208));
    }

    const QFont font = screenFont(script);
    const QFontMetricsF scriptMetrics(font);
    painter.setFont(font);
    const QColor terminalInk = dark ? darkTerminalInk : lightTerminalInk;
    // Bands first, then bubbles, all of them: a bubble reaches into the lines next to its own.
    enum class Layer { bands, bubbles, text };
    for (const Layer layer : {Layer::bands, Layer::bubbles, Layer::text}) {
        const bool bubbles = layer == Layer::bubbles;
        for (const PlantedText& text : script.texts) {
            if ((bubbles && !text.bubble.isValid()) || (layer == Layer::bands && !text.band.isValid()))
                continue;
            const QFont textFont = text.pixelSize > 0 ? screenFont(script, text.pixelSize) : font;
            const QFontMetricsF metrics = text.pixelSize > 0 ? QFontMetricsF(textFont) : scriptMetrics;
            const TextPlacement placement = place(script, text, t, metrics);
            if (!placement.shown)
                continue;
            painter.setClipRect(placement.panel);
            if (layer == Layer::bands) {
                const double middle = placement.baseline.y() - metrics.ascent() + 0.5 * metrics.height();
                painter.fillRect(QRectF(placement.panel.left(), middle - 0.95 * metrics.height(), placement.panel.width(),
                                        1.9 * metrics.height()),
                                 text.band);
                continue;
            }
            if (!bubbles && text.cellWidth > 0) {
                // The cell's border: a line of a table, as tall as one and a half lines of text.
                const double pad = 0.3 * metrics.height();
                const QRectF cell(placement.baseline.x() - pad, placement.baseline.y() - metrics.ascent() - pad,
                                  text.cellWidth * w, metrics.height() + 2 * pad);
                painter.setPen(QPen(QColor(208, 210, 216), 1));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(cell);
            }
            if (bubbles) {
                // Padded as the text asks, more at the sides.
                const double pad = text.bubblePad * metrics.height();
                const QRectF line(placement.baseline.x(), placement.baseline.y() - metrics.ascent(),
                                  metrics.horizontalAdvance(text.text), metrics.height());
                painter.setPen(Qt::NoPen);
                painter.setBrush(text.bubble);
                painter.drawRoundedRect(line.adjusted(-1.5 * pad, -pad, 1.5 * pad, pad), pad, pad);
                continue;
            }
            painter.setFont(textFont);
            painter.setPen(text.ink.isValid() ? text.ink
                           : isTerminal(script) ? terminalInk
                           : text.onSidebar     ? sidebarInk
                                                : contentInk);
            painter.drawText(placement.baseline, text.text);
        }
    }
    painter.setClipping(false);
    for (const Cover& cover : script.covers) {
        if (t < cover.appear || t >= cover.disappear)
            continue;
        const QPointF at(coverOrigin(cover, t).x() * w, coverOrigin(cover, t).y() * h);
        if (cover.kind == Cover::Kind::pointer) {
            // The usual arrow, 20 pixels high, black with a white rim.
            const QPolygonF arrow{at, at + QPointF(0, 17), at + QPointF(4, 13), at + QPointF(7, 20),
                                  at + QPointF(10, 19), at + QPointF(7, 12), at + QPointF(12, 12)};
            painter.setPen(QPen(Qt::white, 1.5));
            painter.setBrush(Qt::black);
            painter.drawPolygon(arrow);
        } else {
            QFont small = font;
            small.setFamily(QStringLiteral("DejaVu Sans"));
            small.setPixelSize(std::max(10, script.textPixelSize - 2));
            const QFontMetricsF captionMetrics(small);
            const QRectF box(at, QSizeF(captionMetrics.horizontalAdvance(cover.caption) + 12, captionMetrics.height() + 8));
            painter.setPen(QColor(120, 120, 120));
            painter.setBrush(QColor(255, 255, 225));
            painter.drawRect(box);
            painter.setFont(small);
            painter.setPen(Qt::black);
            painter.drawText(box.topLeft() + QPointF(6, 4 + captionMetrics.ascent()), cover.caption);
            painter.setFont(font);
        }
    }
    painter.end();
    if (visible)
        *visible = visibleTexts(script, t);
    return image;
}

bool writeScreenMovie(const ScreenScript& script, const QString& path)
{
    const bool sideways = script.rotationDegrees % 180 != 0;
    MovieWriterSettings settings;
    settings.path = path;
    settings.width = sideways ? script.height : script.width;
    settings.height = sideways ? script.width : script.height;
    settings.rotationDegrees = script.rotationDegrees;
    settings.expectedFrameRate = script.fps;
    settings.keyFrameInterval = script.fps * 2;
    auto writer = MovieWriter::create(settings);
    if (!writer)
        return false;
    const QTransform storedTurn = QTransform().rotate(-script.rotationDegrees);
    const int frames = int(std::lround(script.duration * script.fps));
    for (int f = 0; f < frames; ++f) {
        const double t = double(f) / script.fps;
        QImage frame = drawScreen(script, t);
        if (script.rotationDegrees != 0)
            frame = frame.transformed(storedTurn).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (!(*writer)->appendVideoFrame(frame, t))
            return false;
    }
    return bool((*writer)->finish());
}

QString plantedKeyword()
{
    return QStringLiteral("payroll");
}

QString expectedText(const PlantedText& text)
{
    return text.kind == PlantKind::keyword ? plantedKeyword() : text.sensitive.toLower();
}

bool covers(const SensitiveDetection& detection, double t, const QRectF& ink)
{
    if (t < detection.startTime || t >= detection.endTime)
        return false;
    BlurRegionData blur;
    blur.keyframes = detection.keyframes;
    return blur.rectAtTime(t - detection.startTime).contains(ink);
}

std::vector<QString> readableAfterBlur(const ScreenScript& script, const std::vector<SensitiveDetection>& detections, int step,
                                       double from)
{
    const auto plain = [](const QString& text, bool digits) {
        QString kept;
        for (const QChar c : text)
            if (digits ? c.isDigit() : !c.isSpace())
                kept += c.toLower();
        return kept;
    };
    // The editor's blur of strength 20 on a 1920-pixel-wide picture, at this width.
    const double sigma = std::max(3.0, 20.0 * script.width / 1920.0);
    const int frames = int(std::lround(script.duration * script.fps));
    std::vector<int> chosen;
    for (int f = int(std::ceil(from * script.fps)); f < frames; f += std::max(1, step))
        chosen.push_back(f);
    // What each chosen frame leaves readable, in frame order.
    std::vector<std::vector<QString>> found(chosen.size());
    // Frames are read on two threads, each with an engine of its own: a 60 fps movie has hundreds.
    constexpr std::size_t threads = 2;
    const auto readEvery = [&](std::size_t first) {
        auto recognizer = TextRecognizer::create();
        for (std::size_t i = first; i < chosen.size(); i += threads) {
            if (!recognizer) {
                found[i].push_back(QStringLiteral("no recognizer: ") + recognizer.error().message);
                continue;
            }
            const double t = double(chosen[i]) / script.fps;
            QImage frame = drawScreen(script, t);
            QPainter painter(&frame);
            for (const SensitiveDetection& detection : detections) {
                if (t < detection.startTime || t >= detection.endTime)
                    continue;
                BlurRegionData blur;
                blur.keyframes = detection.keyframes;
                const QRectF r = blur.rectAtTime(t - detection.startTime);
                const QRect area =
                    QRect(QPoint(int(std::floor(r.left() * script.width)), int(std::floor(r.top() * script.height))),
                          QPoint(int(std::ceil(r.right() * script.width)), int(std::ceil(r.bottom() * script.height))))
                        .intersected(frame.rect());
                if (!area.isEmpty())
                    painter.drawImage(area.topLeft(), blurredArea(frame, area, sigma));
            }
            painter.end();
            auto lines = (*recognizer)->recognize(frame);
            if (!lines) {
                found[i].push_back(QStringLiteral("unread frame at %1 s").arg(t));
                continue;
            }
            QString allText;
            QString allDigits;
            for (const auto& line : *lines) {
                allText += plain(line.text, false) + QLatin1Char('\n');
                allDigits += plain(line.text, true) + QLatin1Char('\n');
            }
            for (const auto& shown : visibleTexts(script, t)) {
                const PlantedText& planted = script.texts[std::size_t(shown.index)];
                if (planted.sensitive.isEmpty())
                    continue;
                const bool phone = planted.kind == PlantKind::phone;
                const QString secret = plain(planted.sensitive, phone);
                if ((phone ? allDigits : allText).contains(secret))
                    found[i].push_back(QStringLiteral("%1 at %2 s").arg(planted.sensitive).arg(t));
            }
        }
    };
    {
        std::vector<std::jthread> readers;
        for (std::size_t k = 0; k < threads; ++k)
            readers.emplace_back(readEvery, k);
    }
    std::vector<QString> readable;
    for (auto& frame : found)
        readable.insert(readable.end(), frame.begin(), frame.end());
    return readable;
}

Coverage coverage(const ScreenScript& script, const std::vector<SensitiveDetection>& detections)
{
    Coverage result;
    std::vector<char> found(script.texts.size(), 0);
    std::vector<char> seen(script.texts.size(), 0);
    const int frames = int(std::lround(script.duration * script.fps));
    for (int f = 0; f < frames; ++f) {
        const double t = double(f) / script.fps;
        for (const auto& shown : visibleTexts(script, t)) {
            const auto& planted = script.texts[std::size_t(shown.index)];
            if (planted.sensitive.isEmpty() || shown.sensitiveRect.isEmpty())
                continue;
            ++result.pairs;
            seen[std::size_t(shown.index)] = 1;
            const QString text = expectedText(planted);
            const bool covered = std::any_of(detections.begin(), detections.end(), [&](const SensitiveDetection& d) {
                return d.text == text && covers(d, t, shown.sensitiveRect);
            });
            if (covered) {
                ++result.covered;
                found[std::size_t(shown.index)] = 1;
            } else {
                result.misses.push_back(QStringLiteral("%1 at %2 s").arg(text).arg(t, 0, 'f', 3));
            }
            if (covered || std::any_of(detections.begin(), detections.end(),
                                       [&](const SensitiveDetection& d) { return covers(d, t, shown.sensitiveRect); }))
                ++result.blurred;
            else
                result.unblurred.push_back({text, t, shown.sensitiveRect});
        }
    }
    for (std::size_t i = 0; i < script.texts.size(); ++i) {
        if (found[i])
            result.found.push_back(int(i));
        if (seen[i])
            result.seen.push_back(int(i));
    }
    return result;
}

ItemSplit itemSplit(const ScreenScript& script, const std::vector<SensitiveDetection>& detections)
{
    ItemSplit result;
    const auto over = [](const SensitiveDetection& d, double t, const QRectF& ink) {
        if (t < d.startTime || t >= d.endTime)
            return false;
        BlurRegionData blur;
        blur.keyframes = d.keyframes;
        return blur.rectAtTime(t - d.startTime).contains(ink.center());
    };
    std::vector<char> onSecret(detections.size(), 0);
    struct Stretch {
        double from = 0;
        double to = 0;
        std::vector<char> items;
    };
    std::vector<std::optional<Stretch>> open(script.texts.size());
    std::map<std::size_t, std::pair<int, std::vector<char>>> everOver; // text: stretches, findings
    const auto close = [&](std::size_t index) {
        if (!open[index])
            return;
        const int n = int(std::count(open[index]->items.begin(), open[index]->items.end(), 1));
        auto& [stretches, over] = everOver[index];
        ++stretches;
        over.resize(detections.size(), 0);
        for (std::size_t d = 0; d < detections.size(); ++d)
            over[d] |= open[index]->items[d];
        ++result.stretches;
        result.items += n;
        result.largest = std::max(result.largest, n);
        result.perStretch.push_back(n);
        if (n > 1) {
            QStringList spans;
            for (std::size_t d = 0; d < detections.size(); ++d)
                if (open[index]->items[d])
                    spans << QStringLiteral("%1-%2 s").arg(detections[d].startTime, 0, 'f', 3).arg(detections[d].endTime, 0, 'f', 3);
            result.split.push_back(QStringLiteral("%1 from %2 to %3 s: %4 items (%5)")
                                       .arg(expectedText(script.texts[index]))
                                       .arg(open[index]->from, 0, 'f', 3)
                                       .arg(open[index]->to, 0, 'f', 3)
                                       .arg(n)
                                       .arg(spans.join(QStringLiteral(", "))));
        }
        open[index].reset();
    };
    const int frames = int(std::lround(script.duration * script.fps));
    for (int f = 0; f < frames; ++f) {
        const double t = double(f) / script.fps;
        std::vector<std::size_t> now; // the findings active in this frame
        for (std::size_t d = 0; d < detections.size(); ++d)
            if (t >= detections[d].startTime && t < detections[d].endTime)
                now.push_back(d);
        std::vector<char> shownNow(script.texts.size(), 0);
        for (const auto& shown : visibleTexts(script, t)) {
            const std::size_t index = std::size_t(shown.index);
            const auto& planted = script.texts[index];
            if (planted.sensitive.isEmpty() || shown.sensitiveRect.isEmpty())
                continue;
            shownNow[index] = 1;
            if (!open[index])
                open[index] = Stretch{t, t, std::vector<char>(detections.size(), 0)};
            open[index]->to = t;
            // The finding of its reading whose blur is centred nearest to it stands for it in this
            // frame; another one's blur may reach over it as it moves past.
            std::optional<std::size_t> nearest;
            double nearestDistance = 0;
            for (const std::size_t d : now) {
                if (!over(detections[d], t, shown.sensitiveRect))
                    continue;
                onSecret[d] = 1;
                // Named by a reading of it: recognition may read a 1 as an l all along.
                const QString expected = expectedText(planted);
                if (detections[d].text != expected && !isConfusedReading(detections[d].text, expected))
                    continue;
                BlurRegionData blur;
                blur.keyframes = detections[d].keyframes;
                const QPointF offset = blur.rectAtTime(t - detections[d].startTime).center() - shown.sensitiveRect.center();
                const double distance = std::hypot(offset.x(), offset.y());
                if (!nearest || distance < nearestDistance) {
                    nearest = d;
                    nearestDistance = distance;
                }
            }
            if (nearest)
                open[index]->items[*nearest] = 1;
        }
        for (std::size_t i = 0; i < script.texts.size(); ++i)
            if (!shownNow[i])
                close(i);
    }
    for (std::size_t i = 0; i < script.texts.size(); ++i)
        close(i);
    for (std::size_t d = 0; d < detections.size(); ++d)
        if (!onSecret[d])
            result.falseBlurs.push_back(int(d));
    for (const auto& [index, ever] : everOver)
        result.secrets.push_back({int(index), ever.first, int(std::count(ever.second.begin(), ever.second.end(), 1))});
    return result;
}

ScreenScript smallScreenScript()
{
    ScreenScript script;
    // Screen recordings run at 30 frames per second or more; the scan's motion tests assume it.
    script.fps = 30;
    auto add = [&](QString text, PlantKind kind, double appear, double disappear, QPointF origin, bool sidebar = false,
                   QString sensitive = {}) {
        script.texts.push_back(planted(std::move(text), kind, std::move(sensitive), appear, disappear, sidebar));
        script.texts.back().origin = origin;
        return script.texts.size() - 1;
    };
    const double end = script.duration;
    add(QStringLiteral("Inbox"), PlantKind::filler, 0, end, {0.03, 0.12}, true);
    add(QStringLiteral("Archive"), PlantKind::filler, 0, end, {0.03, 0.20}, true);
    add(QStringLiteral("+1 415-555-0132"), PlantKind::phone, 0.6, 1.8, {0.02, 0.62}, true,
        QStringLiteral("+1 415-555-0132"));
    add(QStringLiteral("From: Anna.Berg@example.com"), PlantKind::email, 0, end, {0.30, 0.12}, false,
        QStringLiteral("Anna.Berg@example.com"));
    add(QStringLiteral("Version 2.14.3 (build 4512)"), PlantKind::distractor, 0, end, {0.30, 0.22});
    add(QStringLiteral("Updated 2024-03-15 09:41"), PlantKind::distractor, 0, end, {0.30, 0.30});
    add(QStringLiteral("Quarterly review notes"), PlantKind::filler, 0, end, {0.30, 0.38});
    const auto scrolling = add(QStringLiteral("March PAYROLL export"), PlantKind::keyword, 0, end, {0.30, 0.86}, false,
                               QStringLiteral("PAYROLL"));
    script.texts[scrolling].velocity = QPointF(0, -0.3);
    script.texts[scrolling].scrollStart = 2.0;
    script.texts[scrolling].scrollEnd = 3.0;
    add(QStringLiteral("Order 55501234 shipped to 10.0.19.45"), PlantKind::distractor, 0, end, {0.30, 0.46});
    return script;
}

ScreenScript scrollingScreenScript(double duration, int width, int height, std::uint32_t seed)
{
    ScreenScript script;
    script.width = width;
    script.height = height;
    script.fps = 30;
    script.duration = duration;
    script.textPixelSize = std::max(12, int(std::lround(height * 14.0 / 1080.0)));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % std::uint32_t(n)); };
    const QStringList names{QStringLiteral("anna.schmidt"), QStringLiteral("li.wei"), QStringLiteral("ops-team"),
                            QStringLiteral("maria"), QStringLiteral("s.nakamura"), QStringLiteral("tom.baker")};
    const QStringList domains{QStringLiteral("example.com"), QStringLiteral("example.de"),
                              QStringLiteral("corp.example.net"), QStringLiteral("firma.com.pl")};
    const QStringList phoneForms{QStringLiteral("(415) 555-01%1"), QStringLiteral("+1 212 555 01%1"),
                                 QStringLiteral("+971 4 123 45%1"), QStringLiteral("+32 2 123 45 %1"),
                                 QStringLiteral("+64 9 123 45%1")};
    const QStringList distractors{QStringLiteral("Version 3.%1.2 (build 20%1)"), QStringLiteral("Updated 2024-0%1-15 10:2%1"),
                                  QStringLiteral("Order 5550%11 shipped"), QStringLiteral("Build 10.0.190%1")};
    const QStringList filler{QStringLiteral("Quarterly review notes"), QStringLiteral("Team offsite agenda"),
                             QStringLiteral("Draft: product launch plan"), QStringLiteral("Re: design feedback"),
                             QStringLiteral("Weekly status update"), QStringLiteral("Meeting moved to Thursday"),
                             QStringLiteral("Budget spreadsheet attached"), QStringLiteral("Welcome to the team")};
    // 90 pixels a second at 1080 rows (three a frame), from half a second in to half a second
    // before the end.
    const double speed = 90.0 / 1080.0;
    const double scrollStart = std::min(0.5, duration / 4);
    const double scrollEnd = std::max(scrollStart, duration - 0.5);
    const double rowHeight = 1.9 * script.textPixelSize / height;
    const double pageLength = 1.0 + speed * (scrollEnd - scrollStart);
    const int rows = int(std::ceil((pageLength - titleBarHeight) / rowHeight));
    for (int i = 0; i < rows; ++i) {
        PlantedText line;
        const int kind = pick(6);
        if (kind == 0) {
            const QString address = QStringLiteral("%1@%2").arg(names[pick(names.size())], domains[pick(domains.size())]);
            line = planted(QStringLiteral("From: ") + address, PlantKind::email, address, 0, duration, false);
        } else if (kind == 1) {
            const QString number = phoneForms[pick(phoneForms.size())].arg(10 + pick(90));
            line = planted(QStringLiteral("Phone: ") + number, PlantKind::phone, number, 0, duration, false);
        } else if (kind == 2 && pick(3) == 0) {
            line = planted(QStringLiteral("Payroll report %1").arg(1 + pick(12)), PlantKind::keyword,
                           QStringLiteral("Payroll"), 0, duration, false);
        } else if (kind == 3) {
            line = planted(distractors[pick(distractors.size())].arg(pick(10)), PlantKind::distractor, {}, 0, duration,
                           false);
        } else {
            line = planted(filler[pick(filler.size())], PlantKind::filler, {}, 0, duration, false);
        }
        line.origin = QPointF(0.30 + 0.02 * pick(10), titleBarHeight + 0.03 + rowHeight * i);
        line.velocity = QPointF(0, -speed);
        line.scrollStart = scrollStart;
        line.scrollEnd = scrollEnd;
        script.texts.push_back(line);
    }
    return script;
}

ScreenScript contactTableScript(const std::vector<std::pair<int, double>>& jumps, int rowCount, double duration)
{
    ScreenScript script;
    script.width = 1280;
    script.height = 720;
    script.fps = 30;
    script.duration = duration;
    script.textPixelSize = 14;
    script.fontFamily = QStringLiteral("DejaVu Sans");
    script.look = ScreenLook::lightTerminal;
    script.headerHeight = 0.07;
    const double headerTop = titleBarHeight + 0.02;
    const auto sticky = [&](const QString& shown, PlantKind kind, const QString& sensitive, double x) {
        PlantedText line = planted(shown, kind, sensitive, 0, duration, false);
        line.origin = {x, headerTop};
        line.sticky = true;
        script.texts.push_back(line);
    };
    sticky(QStringLiteral("Contacts"), PlantKind::filler, {}, 0.02);
    sticky(QStringLiteral("Office: front.desk@acme-example.com"), PlantKind::email, QStringLiteral("front.desk@acme-example.com"), 0.25);
    sticky(QStringLiteral("Hotline +1 (646) 555-0181"), PlantKind::phone, QStringLiteral("+1 (646) 555-0181"), 0.62);

    const QStringList names{QStringLiteral("Anna Schmidt"), QStringLiteral("Li Wei"), QStringLiteral("Jan Kowalski"),
                            QStringLiteral("Maria Ruiz"), QStringLiteral("Sato Nakamura"), QStringLiteral("Tom Baker"),
                            QStringLiteral("Ines Costa"), QStringLiteral("Rahul Gupta"), QStringLiteral("Ewa Mazur")};
    const QStringList users{QStringLiteral("a.schmidt"), QStringLiteral("li.wei"), QStringLiteral("j.kowalski"),
                            QStringLiteral("m.ruiz"), QStringLiteral("s.nakamura"), QStringLiteral("t.baker"),
                            QStringLiteral("ines.costa"), QStringLiteral("rahul.g"), QStringLiteral("e.mazur")};
    const QStringList domains{QStringLiteral("example.com"), QStringLiteral("example.de"), QStringLiteral("corp.example.net")};
    const double row = 38.0 / script.height;
    const double firstRow = titleBarHeight + script.headerHeight + 0.025;
    for (int i = 0; i < rowCount; ++i) {
        const double top = firstRow + row * i;
        const auto cell = [&](const QString& shown, PlantKind kind, const QString& sensitive, double x) {
            PlantedText text = planted(shown, kind, sensitive, 0, duration, false);
            text.origin = {x, top};
            return text;
        };
        std::vector<PlantedText> cells;
        cells.push_back(cell(names[i % names.size()], PlantKind::filler, {}, 0.02));
        const QString address = QStringLiteral("%1%2@%3").arg(users[i % users.size()]).arg(i).arg(domains[i % domains.size()]);
        PlantedText badge = cell(address, PlantKind::email, address, 0.17);
        badge.bubble = i % 2 ? QColor(0, 122, 255) : QColor(88, 86, 214);
        badge.ink = QColor(255, 255, 255);
        cells.push_back(badge);
        const QString phone = QStringLiteral("(%1) 555-01%2").arg(212 + 101 * (i % 5)).arg(10 + i);
        cells.push_back(cell(phone, PlantKind::phone, phone, 0.42));
        PlantedText call = cell(QStringLiteral("Call"), PlantKind::filler, {}, 0.555);
        call.bubble = QColor(52, 199, 89);
        call.ink = QColor(255, 255, 255);
        cells.push_back(call);
        PlantedText note;
        if (i % 3 == 1) {
            const QString contact = QStringLiteral("billing%1@%2").arg(i).arg(domains[(i + 1) % domains.size()]);
            note = cell(QStringLiteral("Escalate to ") + contact, PlantKind::email, contact, 0.63);
        } else {
            note = cell(QStringLiteral("Order #%1 paid $%2.50").arg(48213 + 7 * i).arg(120 + 13 * i), PlantKind::distractor, {},
                        0.63);
        }
        note.cellWidth = 0.14;
        cells.push_back(note);
        for (PlantedText& text : cells) {
            for (const auto& [frame, rows] : jumps) {
                const double at = (frame - 0.5) / script.fps;
                text.glides.push_back({at, at, QPointF(0, rows / script.height)});
            }
            script.texts.push_back(text);
        }
    }
    return script;
}

ScreenScript steadyListScript(int fps)
{
    ScreenScript script;
    script.width = 1280;
    script.height = 720;
    script.fps = fps;
    script.duration = 4;
    script.textPixelSize = 14;
    const double d = script.duration;
    const QStringList users{QStringLiteral("anna.schmidt"), QStringLiteral("li.wei"), QStringLiteral("ops-team"),
                            QStringLiteral("maria"), QStringLiteral("s.nakamura"), QStringLiteral("tom.baker")};
    const QStringList domains{QStringLiteral("example.com"), QStringLiteral("example.de"), QStringLiteral("corp.example.net")};
    const double row = 30.0 / script.height;
    const double speed = 90.0 / script.height;
    for (int i = 0; i < 36; ++i) {
        const double top = titleBarHeight + 0.03 + row * i;
        std::vector<PlantedText> cells;
        const auto text = [&](const QString& shown, PlantKind kind, const QString& sensitive, double x) {
            PlantedText cell = planted(shown, kind, sensitive, 0, d, false);
            cell.origin = {x, top};
            return cell;
        };
        const QString address = QStringLiteral("%1%2@%3").arg(users[i % users.size()]).arg(i).arg(domains[i % domains.size()]);
        cells.push_back(text(address, PlantKind::email, address, 0.29));
        if (i % 2 == 0) {
            const QString phone = QStringLiteral("+1 (%1) 555-01%2").arg(303 + 100 * (i % 4)).arg(10 + i);
            cells.push_back(text(phone, PlantKind::phone, phone, 0.56));
        }
        cells.push_back(text(QStringLiteral("last seen 10:%1, %2 messages").arg(10 + i).arg(100 + 11 * i), PlantKind::distractor,
                             {}, 0.76));
        for (PlantedText& cell : cells) {
            cell.velocity = QPointF(0, -speed);
            cell.scrollStart = 0.4;
            cell.scrollEnd = 3.6;
            script.texts.push_back(cell);
        }
    }
    return script;
}

ScreenScript longScreenScript(double duration, int width, int height, std::uint32_t seed)
{
    ScreenScript script;
    script.width = width;
    script.height = height;
    script.fps = 30;
    script.duration = duration;
    script.textPixelSize = std::max(12, int(std::lround(height * 14.0 / 1080.0)));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % std::uint32_t(n)); };
    const QStringList first{QStringLiteral("anna"), QStringLiteral("li.wei"), QStringLiteral("j.okafor"),
                            QStringLiteral("maria"), QStringLiteral("s.nakamura"), QStringLiteral("tom.baker"),
                            QStringLiteral("ines"), QStringLiteral("r.gupta")};
    const QStringList domains{QStringLiteral("example.com"), QStringLiteral("mail.example.org"),
                              QStringLiteral("corp.example.net"), QStringLiteral("example.co.uk")};
    const QStringList phoneForms{QStringLiteral("(415) 555-01%1"), QStringLiteral("+1 212 555 01%1"),
                                 QStringLiteral("650-555-01%1"), QStringLiteral("+1 (312) 555-01%1")};
    const QStringList distractors{QStringLiteral("Version 3.%1.2 (build 20%1)"), QStringLiteral("Updated 2024-0%1-15 10:2%1"),
                                  QStringLiteral("Order 5550%11 shipped"), QStringLiteral("Build 10.0.190%1"),
                                  QStringLiteral("Invoice INV-20%1-0042 due 31.03.2024")};
    const QStringList filler{QStringLiteral("Quarterly review notes"), QStringLiteral("Team offsite agenda"),
                             QStringLiteral("Draft: product launch plan"), QStringLiteral("Re: design feedback"),
                             QStringLiteral("Weekly status update"), QStringLiteral("Meeting moved to Thursday"),
                             QStringLiteral("Budget spreadsheet attached"), QStringLiteral("Welcome to the team")};
    const double rowHeight = 1.9 * script.textPixelSize / height;

    double t = 0;
    while (t < duration) {
        const double length = std::min(duration - t, 3.0 + pick(4));
        const double end = t + length;
        const bool scrolls = pick(3) == 0;
        const double scrollStart = t + 1.0;
        const double scrollEnd = std::min(end, t + 2.0);
        const double speed = -0.12;
        int row = 0;
        auto add = [&](QString text, PlantKind kind, bool sidebar, QString sensitive = {}) {
            PlantedText line = planted(std::move(text), kind, std::move(sensitive), t, end, sidebar);
            if (sidebar) {
                line.origin = QPointF(0.02, 0.5 + 0.05 * pick(6));
            } else {
                line.origin = QPointF(0.30 + 0.02 * pick(10), titleBarHeight + 0.05 + rowHeight * row++);
                if (scrolls) {
                    line.velocity = QPointF(0, speed);
                    line.scrollStart = scrollStart;
                    line.scrollEnd = scrollEnd;
                }
            }
            script.texts.push_back(line);
        };
        const int lines = 14 + pick(8);
        const int emailRow = pick(lines);
        const int phoneRow = pick(lines);
        const int keywordRow = pick(3) == 0 ? -1 : pick(lines);
        for (int i = 0; i < lines; ++i) {
            if (i == emailRow) {
                const QString address = QStringLiteral("%1@%2").arg(first[pick(first.size())], domains[pick(domains.size())]);
                add(QStringLiteral("From: ") + address, PlantKind::email, false, address);
            } else if (i == phoneRow) {
                const QString number = phoneForms[pick(phoneForms.size())].arg(10 + pick(90));
                add(QStringLiteral("Phone: ") + number, PlantKind::phone, false, number);
            } else if (i == keywordRow) {
                add(QStringLiteral("Payroll report %1").arg(1 + pick(12)), PlantKind::keyword, false, QStringLiteral("Payroll"));
            } else if (pick(3) == 0) {
                add(distractors[pick(distractors.size())].arg(pick(10)), PlantKind::distractor, false);
            } else {
                add(filler[pick(filler.size())], PlantKind::filler, false);
            }
        }
        if (pick(2) == 0) {
            const QString address = QStringLiteral("%1@%2").arg(first[pick(first.size())], domains[pick(domains.size())]);
            add(address, PlantKind::email, true, address);
        }
        t = end;
    }
    return script;
}

} // namespace kelvara::test

#include "privacy/ScreenFixture.h"

#include "platform/media/MovieWriter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <random>

namespace kelvara::test {

namespace {

const QColor contentBackground(246, 246, 248);
const QColor sidebarBackground(38, 40, 46);
const QColor titleBackground(226, 226, 230);
const QColor contentInk(28, 28, 32);
const QColor sidebarInk(232, 232, 236);

QFont screenFont(int pixelSize)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    return font;
}

QRectF sidebarRect(double w, double h)
{
    return QRectF(0, h * titleBarHeight, w * sidebarWidth, h - h * titleBarHeight);
}

QRectF contentRect(double w, double h)
{
    return QRectF(w * sidebarWidth, h * titleBarHeight, w - w * sidebarWidth, h - h * titleBarHeight);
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
    return text.origin + text.velocity * moved;
}

namespace {

// Where a text of the script lies at time t, in pixels.
struct TextPlacement {
    QPointF baseline;
    QRectF panel;
    bool shown = false;  // on screen at t
    bool whole = false;  // wholly inside its panel
};

TextPlacement place(const ScreenScript& script, const PlantedText& text, double t, const QFontMetricsF& metrics)
{
    const double w = script.width;
    const double h = script.height;
    TextPlacement placement;
    placement.shown = t >= text.appear && t < text.disappear;
    const QPointF origin = textOrigin(text, t);
    const QPointF topLeft(origin.x() * w, origin.y() * h);
    placement.panel = text.onSidebar ? sidebarRect(w, h) : contentRect(w, h);
    placement.baseline = QPointF(topLeft.x(), topLeft.y() + metrics.ascent());
    const QRectF lineBox(topLeft, QSizeF(metrics.horizontalAdvance(text.text), metrics.height()));
    placement.whole = placement.panel.contains(lineBox);
    return placement;
}

} // namespace

std::vector<VisibleText> visibleTexts(const ScreenScript& script, double t)
{
    const double w = script.width;
    const double h = script.height;
    const QFontMetricsF metrics(screenFont(script.textPixelSize));
    auto fraction = [&](const QRectF& r) { return QRectF(r.x() / w, r.y() / h, r.width() / w, r.height() / h); };
    std::vector<VisibleText> visible;
    for (std::size_t i = 0; i < script.texts.size(); ++i) {
        const PlantedText& text = script.texts[i];
        const TextPlacement placement = place(script, text, t, metrics);
        if (!placement.shown || !placement.whole)
            continue;
        VisibleText shown{int(i), fraction(metrics.tightBoundingRect(text.text).translated(placement.baseline)), {}};
        if (const auto at = text.text.indexOf(text.sensitive); !text.sensitive.isEmpty() && at >= 0) {
            const QPointF start = placement.baseline + QPointF(metrics.horizontalAdvance(text.text.left(at)), 0);
            shown.sensitiveRect = fraction(metrics.tightBoundingRect(text.sensitive).translated(start));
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
    image.fill(contentBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(QRectF(0, 0, w, h * titleBarHeight), titleBackground);
    painter.fillRect(sidebarRect(w, h), sidebarBackground);
    // Window controls: round shapes the scan must not take for text.
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(i == 0 ? QColor(236, 95, 93) : i == 1 ? QColor(244, 190, 79) : QColor(98, 197, 85));
        painter.setPen(Qt::NoPen);
        const double r = h * titleBarHeight * 0.22;
        painter.drawEllipse(QPointF(h * titleBarHeight * (0.5 + i * 0.7), h * titleBarHeight * 0.5), r, r);
    }

    const QFont font = screenFont(script.textPixelSize);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    for (const PlantedText& text : script.texts) {
        const TextPlacement placement = place(script, text, t, metrics);
        if (!placement.shown)
            continue;
        painter.setClipRect(placement.panel);
        painter.setPen(text.onSidebar ? sidebarInk : contentInk);
        painter.drawText(placement.baseline, text.text);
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

#include "ui/teleprompter/ScriptColumn.h"

#include "ui/common/Icons.h"
#include "ui/common/Palette.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// A paragraph longer than this is laid out in pieces cut at a space, so no single layout is huge.
constexpr qsizetype kLongestPiece = 2000;
constexpr double kCueRowPadding = 4;
constexpr double kBadgePaddingX = 8;
constexpr double kBadgePaddingY = 3;
constexpr double kBadgeSpacing = 4;
constexpr int kBadgeSymbolSize = 10;

QFont badgeFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}

QSizeF badgeSize(CueMarker marker)
{
    const QFontMetricsF metrics(badgeFont());
    const double textWidth = metrics.horizontalAdvance(toRawString(marker));
    return {kBadgePaddingX * 2 + kBadgeSymbolSize + kBadgeSpacing + textWidth, metrics.height() + kBadgePaddingY * 2};
}

void paintBadge(QPainter& painter, QPointF topLeft, CueMarker marker)
{
    const QSizeF size = badgeSize(marker);
    const QRectF capsule(topLeft, size);
    const QColor colour = cueColour(marker);
    QColor fill = colour;
    fill.setAlphaF(0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, size.height() / 2, size.height() / 2);
    const QRectF symbol(capsule.left() + kBadgePaddingX, capsule.top(), kBadgeSymbolSize, capsule.height());
    paintSymbol(painter, symbol, cueSymbol(marker), kBadgeSymbolSize, colour);
    painter.setFont(badgeFont());
    painter.setPen(colour);
    painter.drawText(QRectF(symbol.right() + kBadgeSpacing, capsule.top(), capsule.width(), capsule.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, toRawString(marker));
}

} // namespace

QColor cueColour(CueMarker marker)
{
    switch (marker) {
    case CueMarker::pause:
        return palette::cuePause();
    case CueMarker::cut:
        return palette::cueCut();
    case CueMarker::broll:
        return palette::cueBroll();
    case CueMarker::slow:
        return palette::cueSlow();
    case CueMarker::emphasis:
        return palette::cueEmphasis();
    }
    return palette::white(1);
}

QString cueSymbol(CueMarker marker)
{
    switch (marker) {
    case CueMarker::pause:
        return QStringLiteral("pause.circle.fill");
    case CueMarker::cut:
        return QStringLiteral("scissors");
    case CueMarker::broll:
        return QStringLiteral("film");
    case CueMarker::slow:
        return QStringLiteral("tortoise.fill");
    case CueMarker::emphasis:
        return QStringLiteral("exclamationmark.triangle.fill");
    }
    return {};
}

void ScriptColumn::setSegments(std::vector<ScriptSegment> segments)
{
    if (segments == m_segments)
        return;
    m_segments = std::move(segments);
    reset();
}

void ScriptColumn::setFontSize(double fontSize)
{
    if (fontSize == m_fontSize)
        return;
    m_fontSize = fontSize;
    reset();
}

void ScriptColumn::setWidth(int width)
{
    width = std::max(width, 1);
    if (width == m_width)
        return;
    m_width = width;
    reset();
}

void ScriptColumn::reset()
{
    m_rows.clear();
    m_segment = 0;
    m_position = 0;
    m_bottom = 0;
}

QFont ScriptColumn::textFont() const
{
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(m_fontSize))));
    font.setWeight(QFont::Medium);
    return font;
}

void ScriptColumn::layOutTo(double y)
{
    while (m_bottom < y && !isComplete())
        addNextRow();
}

double ScriptColumn::totalHeight()
{
    while (!isComplete())
        addNextRow();
    return m_bottom;
}

void ScriptColumn::addNextRow()
{
    const ScriptSegment& segment = m_segments[m_segment];
    if (segment.isCue()) {
        addCueRow(segment.cueValue());
        ++m_segment;
        m_position = 0;
        return;
    }
    const QString text = segment.textValue();
    // One row per line of the text; a piece of a very long line ends at a space.
    qsizetype end = text.indexOf(QLatin1Char('\n'), m_position);
    const bool endsLine = end >= 0;
    if (!endsLine)
        end = text.size();
    qsizetype next = endsLine ? end + 1 : end;
    if (end - m_position > kLongestPiece) {
        const qsizetype space = text.lastIndexOf(QLatin1Char(' '), m_position + kLongestPiece);
        end = space > m_position ? space + 1 : m_position + kLongestPiece;
        next = end;
    }
    addTextRow(text.mid(m_position, end - m_position));
    m_position = next;
    if (m_position >= text.size()) {
        ++m_segment;
        m_position = 0;
    }
}

void ScriptColumn::addTextRow(const QString& text)
{
    Row row;
    row.top = m_bottom;
    row.layout = std::make_unique<QTextLayout>(text, textFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    row.layout->setTextOption(option);
    const double spacing = m_fontSize * 0.5;
    const QFontMetricsF metrics(textFont());
    double y = 0;
    row.layout->beginLayout();
    bool first = true;
    while (true) {
        QTextLine line = row.layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(m_width);
        if (!first)
            y += spacing;
        line.setPosition(QPointF(0, y));
        y += line.height();
        first = false;
    }
    row.layout->endLayout();
    row.height = first ? metrics.height() : y;
    m_bottom += row.height + spacing;
    m_rows.push_back(std::move(row));
}

void ScriptColumn::addCueRow(CueMarker marker)
{
    Row row;
    row.top = m_bottom;
    row.isCue = true;
    row.cue = marker;
    row.height = badgeSize(marker).height() + 2 * kCueRowPadding;
    m_bottom += row.height;
    m_rows.push_back(std::move(row));
}

void ScriptColumn::paint(QPainter& painter, QPointF origin, double top, double height)
{
    layOutTo(top + height);
    const double bottom = top + height;
    // The first row whose bottom lies below `top`.
    auto it = std::partition_point(m_rows.begin(), m_rows.end(),
                                   [top](const Row& row) { return row.top + row.height <= top; });
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette::white(0.95));
    for (; it != m_rows.end() && it->top < bottom; ++it) {
        const QPointF at = origin + QPointF(0, it->top);
        if (it->isCue) {
            paintBadge(painter, at + QPointF(0, kCueRowPadding), it->cue);
            continue;
        }
        painter.setPen(palette::white(0.95));
        const int lines = it->layout->lineCount();
        for (int i = 0; i < lines; ++i) {
            const QTextLine line = it->layout->lineAt(i);
            const double lineTop = it->top + line.y();
            if (lineTop + line.height() <= top)
                continue;
            if (lineTop >= bottom)
                break;
            line.draw(&painter, at);
        }
    }
    painter.restore();
}

} // namespace kelvara

#pragma once

// The prompter's column of script rows: text rows wrapping within the column and cue badges on
// rows of their own. Laid out lazily, only as far down as has been asked for, so a long script
// costs no more per frame than a short one: painting looks up the rows in view by position.

#include "teleprompter/Script.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

class QPainter;

namespace kelvara {

// The colour and symbol a cue is shown with.
QColor cueColour(CueMarker marker);
QString cueSymbol(CueMarker marker);

class ScriptColumn {
public:
    // Everything laid out so far is dropped when any of these change.
    void setSegments(std::vector<ScriptSegment> segments);
    void setFontSize(double fontSize);
    void setWidth(int width);

    // Lays out rows until their bottom reaches `y` (or the script ends).
    void layOutTo(double y);
    // The height of the whole column (lays it all out).
    double totalHeight();
    // Paints the rows that meet [top, top + height) of the column, the column's top at `origin`.
    void paint(QPainter& painter, QPointF origin, double top, double height);

    // Rows laid out so far; each text row is a paragraph (or a piece of a very long one).
    struct Row {
        double top = 0;
        double height = 0;
        bool isCue = false;
        CueMarker cue = CueMarker::pause;
        std::unique_ptr<QTextLayout> layout;
    };
    const std::vector<Row>& rows() const { return m_rows; }
    bool isComplete() const { return m_segment >= m_segments.size(); }

private:
    void reset();
    void addNextRow();
    void addTextRow(const QString& text);
    void addCueRow(CueMarker marker);
    QFont textFont() const;

    std::vector<ScriptSegment> m_segments;
    double m_fontSize = 18;
    int m_width = 280;
    // Where the layout has got to: the segment and the position in its text.
    std::size_t m_segment = 0;
    qsizetype m_position = 0;
    double m_bottom = 0;
    std::vector<Row> m_rows;
};

} // namespace kelvara

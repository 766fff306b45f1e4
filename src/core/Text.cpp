#include "core/Text.h"

#include <QTextBoundaryFinder>

namespace kelvara {

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary())
        ++count;
    return count;
}

} // namespace kelvara

#include "teleprompter/Script.h"

#include <QChar>
#include <QHash>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <cstdint>

namespace kelvara {

QString ScriptSegment::textValue() const
{
    if (const auto* text = std::get_if<QString>(&m_value))
        return *text;
    return {};
}

CueMarker ScriptSegment::cueValue() const
{
    if (const auto* marker = std::get_if<CueMarker>(&m_value))
        return *marker;
    return CueMarker::pause;
}

QString ScriptSegment::id() const
{
    if (const auto* marker = std::get_if<CueMarker>(&m_value))
        return QStringLiteral("cue_") + toRawString(*marker);
    const auto hash = static_cast<std::int64_t>(qHash(std::get<QString>(m_value), std::size_t{0}));
    return QStringLiteral("text_") + QString::number(static_cast<qlonglong>(hash));
}

bool isSeparatorCharacter(char32_t codePoint)
{
    // QChar::isSpace is the White_Space set: Zs, Zl, Zp, tab, U+000A..U+000D and U+0085.
    return QChar::isSpace(codePoint);
}

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

namespace {

// Calls `visit(first code point)` for each grapheme cluster of `text`.
template <typename Visit>
void forEachCharacter(const QString& text, Visit visit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        finder.setPosition(start);
        qsizetype end = finder.toNextBoundary();
        if (end <= start)
            end = text.size();
        visit(text.at(start).isHighSurrogate() && start + 1 < text.size()
                  ? QChar::surrogateToUcs4(text.at(start), text.at(start + 1))
                  : char32_t(text.at(start).unicode()));
        start = end;
    }
}

} // namespace

qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    forEachCharacter(text, [&](char32_t) { ++count; });
    return count;
}

int countWords(const QString& text)
{
    int words = 0;
    bool inWord = false;
    forEachCharacter(text, [&](char32_t first) {
        if (isSeparatorCharacter(first)) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    });
    return words;
}

std::vector<ScriptSegment> parseSegments(const QString& text)
{
    std::vector<ScriptSegment> segments;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype earliest = -1;
        CueMarker found = CueMarker::pause;
        for (const CueMarker marker : allCases<CueMarker>()) {
            const qsizetype at = text.indexOf(toRawString(marker), from, Qt::CaseInsensitive);
            if (at >= 0 && (earliest < 0 || at < earliest)) {
                earliest = at;
                found = marker;
            }
        }
        if (earliest < 0) {
            segments.push_back(ScriptSegment::text(text.mid(from)));
            break;
        }
        if (earliest > from)
            segments.push_back(ScriptSegment::text(text.mid(from, earliest - from)));
        segments.push_back(ScriptSegment::cue(found));
        from = earliest + toRawString(found).size();
    }
    return segments;
}

int wordsPerPage(double fontSize)
{
    if (fontSize <= 14)
        return 80;
    if (fontSize <= 18)
        return 60;
    return 40;
}

std::vector<QString> paginate(const QString& text, double fontSize)
{
    if (isBlank(text))
        return {};
    const int perPage = wordsPerPage(fontSize);
    std::vector<QString> pages;
    QString page;
    int pageWords = 0;
    const auto close = [&] {
        pages.push_back(page.trimmed());
        page.clear();
        pageWords = 0;
    };

    for (const QString& paragraph : text.split(QStringLiteral("\n\n"))) {
        if (isBlank(paragraph))
            continue;
        const int words = countWords(paragraph);
        if (pageWords + words > perPage && !page.isEmpty())
            close();
        if (words <= perPage) {
            if (!page.isEmpty())
                page += QStringLiteral("\n\n");
            page += paragraph;
            pageWords += words;
            continue;
        }
        for (const QString& sentence : paragraph.split(QStringLiteral(". "))) {
            const int sentenceWords = countWords(sentence);
            if (pageWords + sentenceWords > perPage && !page.isEmpty()) {
                page += QLatin1Char('.');
                close();
            }
            if (!page.isEmpty())
                page += QStringLiteral(". ");
            page += sentence;
            pageWords += sentenceWords;
        }
    }
    if (!page.trimmed().isEmpty())
        pages.push_back(page.trimmed());
    if (pages.empty())
        pages.push_back(text);
    return pages;
}

} // namespace kelvara

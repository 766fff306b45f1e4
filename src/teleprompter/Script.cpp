#include "teleprompter/Script.h"

#include <QChar>
#include <QHash>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <cstdint>
#include <optional>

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
    // One pass: every marker starts with "[", so only the places holding one are tried.
    static const auto markers = [] {
        std::vector<std::pair<CueMarker, QString>> all;
        for (const CueMarker marker : allCases<CueMarker>())
            all.emplace_back(marker, toRawString(marker));
        return all;
    }();
    std::vector<ScriptSegment> segments;
    const QStringView view(text);
    qsizetype runStart = 0;
    qsizetype at = text.indexOf(QLatin1Char('['));
    while (at >= 0) {
        std::optional<CueMarker> found;
        qsizetype length = 0;
        for (const auto& [marker, raw] : markers) {
            if (view.sliced(at).startsWith(raw, Qt::CaseInsensitive)) {
                found = marker;
                length = raw.size();
                break;
            }
        }
        if (!found) {
            at = text.indexOf(QLatin1Char('['), at + 1);
            continue;
        }
        if (at > runStart)
            segments.push_back(ScriptSegment::text(text.mid(runStart, at - runStart)));
        segments.push_back(ScriptSegment::cue(*found));
        runStart = at + length;
        at = text.indexOf(QLatin1Char('['), runStart);
    }
    if (runStart < text.size())
        segments.push_back(ScriptSegment::text(text.mid(runStart)));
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

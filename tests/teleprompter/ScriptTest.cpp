#include "teleprompter/Script.h"

#include "core/Text.h"
#include "support/RandomSeed.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace kelvara;

namespace {

QString words(int count, const QString& word = QStringLiteral("word"))
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << word;
    return list.join(QLatin1Char(' '));
}

ScriptSegment text(const char* value)
{
    return ScriptSegment::text(QString::fromUtf8(value));
}

// The plain way to cut a script: from each point on, the earliest of every marker.
std::vector<ScriptSegment> segmentsMarkerByMarker(const QString& script)
{
    std::vector<ScriptSegment> segments;
    qsizetype from = 0;
    while (from < script.size()) {
        qsizetype earliest = -1;
        CueMarker found = CueMarker::pause;
        for (const CueMarker marker : allCases<CueMarker>()) {
            const qsizetype at = script.indexOf(toRawString(marker), from, Qt::CaseInsensitive);
            if (at >= 0 && (earliest < 0 || at < earliest)) {
                earliest = at;
                found = marker;
            }
        }
        if (earliest < 0) {
            segments.push_back(ScriptSegment::text(script.mid(from)));
            break;
        }
        if (earliest > from)
            segments.push_back(ScriptSegment::text(script.mid(from, earliest - from)));
        segments.push_back(ScriptSegment::cue(found));
        from = earliest + toRawString(found).size();
    }
    return segments;
}

} // namespace

TEST(ScriptTest, cueMarkersAndModesMatchTheirRawValuesExactly)
{
    EXPECT_EQ(allCases<CueMarker>(),
              (std::vector{CueMarker::pause, CueMarker::cut, CueMarker::broll, CueMarker::slow, CueMarker::emphasis}));
    EXPECT_EQ(fromRaw<CueMarker>(QStringLiteral("[B-ROLL]")), CueMarker::broll);
    EXPECT_EQ(fromRaw<CueMarker>(QStringLiteral("[pause]")), std::nullopt);
    EXPECT_EQ(fromRaw<TeleprompterScrollMode>(QStringLiteral("auto")), TeleprompterScrollMode::automatic);
    EXPECT_EQ(fromRaw<TeleprompterScrollMode>(QStringLiteral("Manual")), std::nullopt);
}

TEST(ScriptTest, countWordsSplitsAtEveryWhiteSpaceCharacter)
{
    const std::vector<std::pair<QString, int>> cases = {
        {QString(), 0},
        {QStringLiteral("  \n \r\n\t"), 0},
        {QStringLiteral("one  two\nthree\tfour"), 4},
        {QStringLiteral("\u2028a\u00a0b\u3000c\u0085d\u2029"), 4},
        // A space carrying a combining mark is still one separator character.
        {QStringLiteral("a \u0301b"), 2},
        {QStringLiteral("caf\u0065\u0301 \U0001F600"), 2},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(countWords(input), expected) << input.toStdString();
    EXPECT_EQ(characterCount(QStringLiteral("e\u0301\r\n\U0001F600")), 3);
}

TEST(ScriptTest, parseSegmentsCutsAtCueMarkersInAnyLetterCase)
{
    struct Case {
        QString input;
        std::vector<ScriptSegment> expected;
    };
    const std::vector<Case> cases = {
        {QString(), {}},
        {QStringLiteral("   "), {text("   ")}},
        {QStringLiteral("Hello [pause] world"),
         {text("Hello "), ScriptSegment::cue(CueMarker::pause), text(" world")}},
        {QStringLiteral("[CUT][B-ROLL]"), {ScriptSegment::cue(CueMarker::cut), ScriptSegment::cue(CueMarker::broll)}},
        {QStringLiteral("Go [Slow]\n"), {text("Go "), ScriptSegment::cue(CueMarker::slow), text("\n")}},
        {QStringLiteral("Go\n[EMPHASIS]"), {text("Go\n"), ScriptSegment::cue(CueMarker::emphasis)}},
        {QStringLiteral("[PAUSED]"), {text("[PAUSED]")}},
        {QStringLiteral("[SLOW] a [PAUSE] b [SLOW]"),
         {ScriptSegment::cue(CueMarker::slow), text(" a "), ScriptSegment::cue(CueMarker::pause), text(" b "),
          ScriptSegment::cue(CueMarker::slow)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseSegments(c.input), c.expected) << c.input.toStdString();
}

TEST(ScriptTest, parseSegmentsAgreesWithAMarkerByMarkerSearch)
{
    // Pieces of markers, whole markers in other letter cases (the long s folds to "s"), brackets
    // and text, joined at random.
    const std::vector<QString> pieces = {
        QStringLiteral("["), QStringLiteral("]"), QStringLiteral("[["), QStringLiteral("[PAUSE]"),
        QStringLiteral("[pause"), QStringLiteral("PAUSE]"), QStringLiteral("[Cut]"), QStringLiteral("[C"),
        QStringLiteral("UT]"), QStringLiteral("[B-ROLL]"), QStringLiteral("[b-roll"), QStringLiteral("[SLOW]"),
        QStringLiteral("[\u017flow]"), QStringLiteral("[EMPHASIS]"), QStringLiteral("[emphasis"),
        QStringLiteral("[PAUSED]"), QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("\n"),
        QStringLiteral("\u00e9"), QStringLiteral("\U0001F600"),
    };
    std::mt19937 random(test::randomSeed(20261213));
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 3000; ++round) {
        QString script;
        for (int n = length(random); n > 0; --n)
            script += pieces[piece(random)];
        ASSERT_EQ(parseSegments(script), segmentsMarkerByMarker(script)) << script.toStdString();
    }
}

TEST(ScriptTest, parseSegmentsCutsAMegabyteScriptInOnePass)
{
    // Scripts as large as an import may be: the segments are those of one unit, repeated.
    struct Case {
        const char* name;
        QString unit;
        std::vector<ScriptSegment> unitSegments;
    };
    const QString prose = QStringLiteral("We read this line aloud [1], then breathe; the next line waits for it ")
                              .leftJustified(81, QLatin1Char('.'));
    const std::vector<Case> cases = {
        {"cue-dense", QStringLiteral("[PAUSE]go[cut][b-roll][Slow][EMPHASIS]"),
         {ScriptSegment::cue(CueMarker::pause), text("go"), ScriptSegment::cue(CueMarker::cut),
          ScriptSegment::cue(CueMarker::broll), ScriptSegment::cue(CueMarker::slow),
          ScriptSegment::cue(CueMarker::emphasis)}},
        // Markers of some kinds only: a search for each kind from each marker on reads to the end.
        {"cue-dense, two kinds", QStringLiteral("[PAUSE] go [slow]"),
         {ScriptSegment::cue(CueMarker::pause), text(" go "), ScriptSegment::cue(CueMarker::slow)}},
        {"prose with a pause every 88 characters", prose + QStringLiteral("[PAUSE]"),
         {ScriptSegment::text(prose), ScriptSegment::cue(CueMarker::pause)}},
    };
    for (const auto& c : cases) {
        QString script;
        std::vector<ScriptSegment> expected;
        while (script.size() < 1024 * 1024) {
            script += c.unit;
            expected.insert(expected.end(), c.unitSegments.begin(), c.unitSegments.end());
        }
        EXPECT_EQ(parseSegments(script), expected) << c.name;
    }
}

TEST(ScriptTest, segmentIdsAreSharedByEqualSegments)
{
    EXPECT_EQ(ScriptSegment::cue(CueMarker::slow).id(), QStringLiteral("cue_[SLOW]"));
    EXPECT_EQ(text("same").id(), text("same").id());
    EXPECT_NE(text("same").id(), text("other").id());
    EXPECT_TRUE(text("same").id().startsWith(QStringLiteral("text_")));
}

TEST(ScriptTest, wordsPerPageFollowsTheFontSize)
{
    const std::vector<std::pair<double, int>> cases = {{14.0, 80}, {14.5, 60}, {18.0, 60}, {18.5, 40}};
    for (const auto& [size, expected] : cases)
        EXPECT_EQ(wordsPerPage(size), expected) << size;
}

TEST(ScriptTest, paginateKeepsParagraphsWholeAndBreaksLongOnesBetweenSentences)
{
    const QString p30 = words(30);
    const QString s30a = words(30, QStringLiteral("alpha"));
    const QString s30b = words(30, QStringLiteral("beta"));
    struct Case {
        const char* name;
        QString input;
        double fontSize;
        std::vector<QString> expected;
    };
    const std::vector<Case> cases = {
        {"blank", QStringLiteral(" \n\n \t"), 18, {}},
        {"three paragraphs", p30 + "\n\n" + p30 + "\n\n" + p30, 18, {p30 + "\n\n" + p30, p30}},
        {"one long paragraph", words(100), 18, {words(100)}},
        {"two sentences", s30a + ". " + s30b, 24, {s30a + ".", s30b}},
        {"blank edges", QStringLiteral("\n\n  \n\n  one\n\n\n\n two  \n\n"), 18, {QStringLiteral("one\n\n two")}},
        {"three line feeds", QStringLiteral("a\n\n\nb"), 18, {QStringLiteral("a\n\n\nb")}},
        {"carriage return keeps one paragraph", QStringLiteral("a\n\r\nb"), 18, {QStringLiteral("a\n\r\nb")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paginate(c.input, c.fontSize), c.expected) << c.name;
}

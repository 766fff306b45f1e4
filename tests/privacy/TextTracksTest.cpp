#include "privacy/SensitiveTextDriver.h"
#include "core/Text.h"
#include "privacy/TextTracks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace kelvara {
namespace {

const SensitiveTextOptions scanOptions = sensitiveScanOptions(false, {});

QRectF boxAt(double cx, double cy, double w = 0.1, double h = 0.02)
{
    return QRectF(cx - w / 2, cy - h / 2, w, h);
}

TextHit hit(const QString& text, double cx, double cy)
{
    return TextHit{text, boxAt(cx, cy)};
}

struct Feed {
    double time;
    std::vector<TextHit> hits;
};

// Runs frames through the tracker and closes every track, as a scan's end does.
std::vector<TextTrack> follow(const std::vector<Feed>& frames)
{
    std::vector<TextTrack> active;
    std::vector<TextTrack> finished;
    std::optional<double> previous;
    for (const auto& frame : frames) {
        updateTracks(frame.hits, active, finished, frame.time, scanOptions, previous);
        previous = frame.time;
    }
    for (auto& track : active)
        finished.push_back(std::move(track));
    return finished;
}

std::vector<double> sampleTimes(const TextTrack& track)
{
    std::vector<double> times;
    for (const auto& s : track.samples)
        times.push_back(s.time);
    return times;
}

TEST(TextTracks, HitsJoinTheTrackOfTheirTextWithinTheJumpAndOpenNewTracksBeyondIt)
{
    const QString mail = QStringLiteral("ann@example.com");
    struct Case {
        const char* name;
        std::vector<Feed> frames;
        std::vector<std::vector<double>> tracks; // sample times per track, in closing order
    };
    const Case cases[] = {
        {"a move of 0.3 stays in the track",
         {{0, {hit(mail, 0.3, 0.3)}}, {1, {hit(mail, 0.6, 0.3)}}}, {{0, 1}}},
        {"a larger jump opens a new track; the old one closes after 1.4 s unseen",
         {{0, {hit(mail, 0.2, 0.3)}}, {1, {hit(mail, 0.6, 0.3)}}, {1.4, {hit(mail, 0.6, 0.3)}},
          {1.5, {hit(mail, 0.6, 0.3)}}},
         {{0}, {1, 1.4, 1.5}}},
        {"a track last seen exactly 1.4 s before stays open",
         {{0, {hit(mail, 0.3, 0.3)}}, {1.4, {hit(mail, 0.3, 0.3)}}}, {{0, 1.4}}},
        {"unseen for longer than 1.4 s, the same text becomes a second finding",
         {{0, {hit(mail, 0.3, 0.3)}}, {1.5, {hit(mail, 0.3, 0.3)}}}, {{0}, {1.5}}},
        {"two identical texts make two tracks, each keeps its own",
         {{0, {hit(mail, 0.2, 0.2), hit(mail, 0.2, 0.7)}}, {0.5, {hit(mail, 0.2, 0.72), hit(mail, 0.2, 0.22)}}},
         {{0, 0.5}, {0, 0.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tracks = follow(c.frames);
        ASSERT_EQ(tracks.size(), c.tracks.size());
        for (std::size_t i = 0; i < tracks.size(); ++i)
            EXPECT_EQ(sampleTimes(tracks[i]), c.tracks[i]) << "track " << i;
    }
}

// One text on two lines: the nearest track and hit pair up first, so each track keeps its own
// line. When one line is no longer read (it went under a bar), its track does not take the other
// line's hit, whichever track was opened first.
TEST(TextTracks, EachTrackKeepsItsOwnLineWhereOneTextShowsTwice)
{
    const QString mail = QStringLiteral("ann@example.com");
    std::vector<TextTrack> active;
    std::vector<TextTrack> finished;
    updateTracks({hit(mail, 0.3, 0.3), hit(mail, 0.5, 0.3)}, active, finished, 0, scanOptions);
    ASSERT_EQ(active.size(), 2u);
    // One hit between both, nearer the second track; a far one neither can reach.
    updateTracks({hit(mail, 0.45, 0.3), hit(mail, 0.9, 0.9)}, active, finished, 0.5, scanOptions);
    ASSERT_EQ(active.size(), 3u);
    EXPECT_EQ(active[0].samples.size(), 1u) << "the first line was not read";
    EXPECT_EQ(active[1].samples.size(), 2u);
    EXPECT_NEAR(active[1].samples.back().rect.center().x(), 0.45, 1e-9);
    EXPECT_EQ(active[2].samples.size(), 1u);
    // Both lines read again: each track takes its own, the older one first only where distances tie.
    updateTracks({hit(mail, 0.5, 0.3), hit(mail, 0.3, 0.3)}, active, finished, 0.75, scanOptions);
    EXPECT_NEAR(active[0].samples.back().rect.center().x(), 0.3, 1e-9);
    EXPECT_NEAR(active[1].samples.back().rect.center().x(), 0.5, 1e-9);
}

TEST(TextTracks, AMisreadLongTextJoinsOnlyWhenItBarelyMoved)
{
    const QString twelve = QStringLiteral("abc@defg.com");   // 12 characters
    const QString twelveMisread = QStringLiteral("abc@defq.com");
    const QString eleven = QStringLiteral("ab@defg.com");
    const QString elevenMisread = QStringLiteral("ab@defq.com");
    struct Case {
        const char* name;
        QString first, second;
        double move;
        std::size_t tracks;
    };
    const Case cases[] = {
        {"12 characters, one changed, moved 0.06", twelve, twelveMisread, 0.06, 1},
        {"12 characters, one changed, moved 0.07", twelve, twelveMisread, 0.07, 2},
        {"12 characters, one dropped", twelve, QStringLiteral("abc@defg.co"), 0.0, 1},
        {"11 characters never join", eleven, elevenMisread, 0.0, 2},
        {"two letters changed", twelve, QStringLiteral("abc@dxfh.com"), 0.0, 2},
        // Recognition reads a 1 after letters as an l, a 0 as an o, now and then or all along.
        {"a digit read as the letter it looks like", QStringLiteral("maria15@example.com"),
         QStringLiteral("marial5@example.com"), 0.0, 1},
        {"letters read as digits, and one dropped", QStringLiteral("s.nakamura10@example.de"),
         QStringLiteral(".nakamural0@example.de"), 0.0, 1},
        {"two addresses a digit apart", QStringLiteral("maria3@example.com"), QStringLiteral("maria9@example.com"), 0.0, 2},
        {"two addresses numbered apart by a digit more", QStringLiteral("maria1@example.com"),
         QStringLiteral("maria12@example.com"), 0.0, 2},
        {"two numbers a digit apart", QStringLiteral("+1 (303) 555-0110"), QStringLiteral("+1 (303) 555-0114"), 0.0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tracks = follow({{0, {hit(c.first, 0.3, 0.3)}}, {0.5, {hit(c.second, 0.3 + c.move, 0.3)}}});
        EXPECT_EQ(tracks.size(), c.tracks);
    }
}

// Every track two readings 0.2 s apart make, the page scrolled meanwhile as `scrolls` say.
std::vector<TextTrack> tracksOfTwoReadings(const std::vector<TextHit>& first, const std::vector<TextHit>& second,
                                           const std::vector<PageScroll>& scrolls)
{
    std::vector<TextTrack> active;
    std::vector<TextTrack> finished;
    updateTracks(first, active, finished, 0, scanOptions);
    updateTracks(second, active, finished, 0.2, scanOptions, 0.0, scrolls);
    for (auto& track : active)
        finished.push_back(std::move(track));
    return finished;
}

void expectOneRowEach(const std::vector<TextTrack>& tracks)
{
    for (const auto& track : tracks) {
        std::set<QString> readings;
        for (const auto& sample : track.samples)
            readings.insert(sample.reading);
        EXPECT_EQ(readings.size(), 1u) << "one finding holds two rows";
    }
}

// Two addresses a digit apart on neighbouring rows of a list that scrolls up a row between two
// readings. The lower one, first read where the upper one was, is a finding of its own. Each row
// stays one finding when the scroll is measured a screen of alike rows off, as the first frame of
// a slow scroll of a list can be.
TEST(TextTracks, NeighbouringRowsADigitApartStayTwoFindingsThroughAScroll)
{
    const double row = 0.042;
    const QRectF page(0.2, 0.1, 0.6, 0.9);
    const QString upper = QStringLiteral("maria3@example.com");
    const QString lower = QStringLiteral("maria9@example.com");
    struct Case {
        const char* name;
        std::vector<TextHit> first;
        double measured; // the scroll measured between the readings; the page moved up a row
        std::vector<TextHit> second;
    };
    const Case cases[] = {
        {"the upper row went out of sight", {hit(upper, 0.5, 0.5)}, -row, {hit(lower, 0.5, 0.5)}},
        {"the scroll measured five rows down", {hit(upper, 0.5, 0.5), hit(lower, 0.5, 0.5 + row)}, 5 * row,
         {hit(upper, 0.5, 0.5 - row), hit(lower, 0.5, 0.5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tracks = tracksOfTwoReadings(c.first, c.second, {{0.1, 0.2, page, c.measured}});
        EXPECT_EQ(tracks.size(), 2u);
        expectOneRowEach(tracks);
    }
}

// A page repainted in a jump no scroll was measured for: the rows read alike again went the same
// way, and a row read with characters recognition confuses (a 1 read as an l, a 10 as "llo") is
// looked for where its neighbours went, as is one whose address's end only is read (a jump's
// repaint tears lines). It stays one track, named by a reading of it. A row read twice in one
// frame (a line kept from the reading before beside its new reading) is one text.
TEST(TextTracks, AMisreadRowFollowsWhereItsNeighboursWentAndStaysOneTrack)
{
    const double jump = 0.2778;
    struct Row {
        QString before;            // read before the jump
        std::vector<QString> after; // read after it, on the same line
        double x, y;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"a 1 read as an l before the jump",
         {{QStringLiteral("a.schmidt9@example.com"), {QStringLiteral("a.schmidt9@example.com")}, 0.2424, 0.2329},
          {QStringLiteral("billing13@corp.example.net"), {QStringLiteral("billing13@corp.example.net")}, 0.7711, 0.4444},
          {QStringLiteral("a.schmidtl18@example.com"), {QStringLiteral("a.schmidt18@example.com")}, 0.2461, 0.7079}}},
        {"10 read as l0, then as llo",
         {{QStringLiteral("a.schmidt9@example.com"), {QStringLiteral("a.schmidt9@example.com")}, 0.2424, 0.2329},
          {QStringLiteral("billingl0@corp.example.net"), {QStringLiteral("billingllo@corp.example.net")}, 0.7711, 0.2861},
          {QStringLiteral("billing13@corp.example.net"), {QStringLiteral("billing13@corp.example.net")}, 0.7711, 0.4444}}},
        {"an address's end read alone after the jump",
         {{QStringLiteral("a.schmidt9@example.com"), {QStringLiteral("a.schmidt9@example.com")}, 0.2424, 0.2329},
          {QStringLiteral("j.kowalski11@corp.example.net"), {QStringLiteral("1@corp.example.net")}, 0.2561, 0.3286},
          {QStringLiteral("billing13@corp.example.net"), {QStringLiteral("billing13@corp.example.net")}, 0.7711, 0.4444}}},
        {"a line read twice after the jump",
         {{QStringLiteral("a.schmidt9@example.com"), {QStringLiteral("a.schmidt9@example.com")}, 0.2424, 0.2329},
          {QStringLiteral("billingl0@corp.example.net"),
           {QStringLiteral("billingllo@corp.example.net"), QStringLiteral("billingl0@corp.example.net")}, 0.7711, 0.2861},
          {QStringLiteral("billing13@corp.example.net"), {QStringLiteral("billing13@corp.example.net")}, 0.7711, 0.4444}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextHit> before;
        std::vector<TextHit> after;
        for (const Row& row : c.rows) {
            before.push_back(hit(row.before, row.x, row.y));
            for (const QString& reading : row.after)
                after.push_back(hit(reading, row.x, row.y + jump));
        }
        const auto tracks = follow({{2.4, before}, {2.433, after}, {2.5, after}});
        ASSERT_EQ(tracks.size(), c.rows.size());
        for (const auto& track : tracks) {
            SCOPED_TRACE(track.text.toStdString());
            EXPECT_EQ(sampleTimes(track), (std::vector<double>{2.4, 2.433, 2.5}));
            const QString named = makeDetection(track, scanOptions, 4).text;
            EXPECT_TRUE(std::any_of(c.rows.begin(), c.rows.end(), [&](const Row& row) {
                return named == row.before || std::find(row.after.begin(), row.after.end(), named) != row.after.end();
            })) << named.toStdString();
        }
    }
}

// Two different addresses a letter apart on neighbouring rows of a list, the upper one not read
// again after the list moved up a row: the lower one, now read where the upper one was, is a
// finding of its own, whether the scroll was measured or only the rows around showed it.
TEST(TextTracks, NearAlikeAddressesOnNeighbouringRowsStayTwoFindings)
{
    const double row = 0.042;
    const QRectF page(0.2, 0.1, 0.6, 0.9);
    const QString upper = QStringLiteral("anna.berg@example.com");
    const QString lower = QStringLiteral("anna.borg@example.com");
    const QString beside = QStringLiteral("t.baker14@corp.example.net");
    struct Case {
        const char* name;
        std::vector<TextHit> first;
        std::vector<PageScroll> scrolls; // measured between the readings
        std::vector<TextHit> second;
    };
    const Case cases[] = {
        {"the scroll measured", {hit(upper, 0.3, 0.5)}, {{0.1, 0.2, page, -row}}, {hit(lower, 0.3, 0.5)}},
        {"no scroll measured, a row beside moved up", {hit(upper, 0.3, 0.5), hit(beside, 0.7, 0.5)}, {},
         {hit(lower, 0.3, 0.5), hit(beside, 0.7, 0.5 - row)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tracks = tracksOfTwoReadings(c.first, c.second, c.scrolls);
        EXPECT_EQ(tracks.size(), c.first.size() + 1);
        expectOneRowEach(tracks);
    }
}

TEST(TextTracks, EditDistanceCountsUserPerceivedCharacters)
{
    EXPECT_TRUE(withinOneEdit(QStringLiteral("cafe\u0301"), QStringLiteral("cafe")));   // one character less
    EXPECT_TRUE(withinOneEdit(QStringLiteral("😀ab"), QStringLiteral("xab")));
    EXPECT_FALSE(withinOneEdit(QStringLiteral("abcd"), QStringLiteral("ab")));
    EXPECT_TRUE(withinOneEdit(QString(), QStringLiteral("a")));
    EXPECT_FALSE(withinOneEdit(QString(), QStringLiteral("ab")));
    EXPECT_EQ(characterCount(QStringLiteral("e\u0301👍🏽x")), 3);
}

TEST(TextTracks, ASingleReadingBecomesOneEnlargedKeyframeWithPaddedTimesWithinTheMovie)
{
    struct Case {
        double time;
        double duration;
        double start, end;
    };
    const Case cases[] = {{2.0, 10.0, 1.85, 2.15}, {0.05, 10.0, 0.0, 0.2}, {9.95, 10.0, 9.8, 10.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        const auto tracks = follow({{c.time, {hit(QStringLiteral("ann@example.com"), 0.5, 0.5)}}});
        ASSERT_EQ(tracks.size(), 1u);
        const auto detection = makeDetection(tracks[0], scanOptions, c.duration);
        EXPECT_NEAR(detection.startTime, c.start, 1e-9);
        EXPECT_NEAR(detection.endTime, c.end, 1e-9);
        ASSERT_EQ(detection.keyframes.size(), 1u);
        const auto& k = detection.keyframes[0];
        EXPECT_EQ(k.time, 0);
        // height 0.02: 0.3 x 0.02 + 0.003 on each side, 0.35 x 0.02 + 0.003 above and below.
        EXPECT_NEAR(k.x, 0.45 - 0.009, 1e-9);
        EXPECT_NEAR(k.width, 0.1 + 0.018, 1e-9);
        EXPECT_NEAR(k.y, 0.49 - 0.01, 1e-9);
        EXPECT_NEAR(k.height, 0.02 + 0.02, 1e-9);
    }
}

// A finding and its item are named by a reading that reads its text whole, however often the
// engine misread it: not one that lost a start or an end of an address at a mark, nor a number
// with the bracket around it half read; the most read of the whole readings wins.
TEST(TextTracks, AFindingIsNamedByAReadingOfItsWholeText)
{
    const QString dots = QStringLiteral("\u2022\u2022\u2022");
    struct Case {
        SensitiveKind kind;
        std::map<QString, int> readings;
        QString label;
    };
    const Case cases[] = {
        {SensitiveKind::email,
         {{QStringLiteral("m.kowalski@poczta.example"), 3}, {QStringLiteral("m.kowalski@poczta.example.pl"), 2}},
         QStringLiteral("E-mail address m") + dots + QStringLiteral("@") + dots + QStringLiteral(".pl")},
        {SensitiveKind::email,
         {{QStringLiteral(".backup@firma.org"), 4}, {QStringLiteral("fischer.l.backup@firma.org"), 1}},
         QStringLiteral("E-mail address f") + dots + QStringLiteral("@") + dots + QStringLiteral(".org")},
        {SensitiveKind::phoneNumber, {{QStringLiteral("(+44 20 7946 2649"), 3}, {QStringLiteral("+44 20 7946 2649"), 1}},
         QStringLiteral("Phone number +\u2022\u2022 \u2022\u2022 \u2022\u2022\u2022\u2022 \u2022\u2022\u2022\u2022")},
        // A longer reading that runs on inside a word is a misreading: the most read still names it.
        {SensitiveKind::email, {{QStringLiteral("anna@example.com"), 3}, {QStringLiteral("anna@example.comm"), 1}},
         QStringLiteral("E-mail address a") + dots + QStringLiteral("@") + dots + QStringLiteral(".com")},
        {SensitiveKind::email, {{QStringLiteral("ops@example.net"), 2}, {QStringLiteral("0ps@example.net"), 2}},
         QStringLiteral("E-mail address 0") + dots + QStringLiteral("@") + dots + QStringLiteral(".net")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        TextTrack track;
        track.text = c.readings.begin()->first;
        track.kind = c.kind;
        track.readings = c.readings;
        for (const auto& [reading, count] : c.readings)
            for (int i = 0; i < count; ++i)
                track.samples.push_back({0.2 * double(track.samples.size()), boxAt(0.5, 0.5), 0, 1, reading});
        EXPECT_EQ(sensitiveItemLabel(c.kind, makeDetection(track, scanOptions, 10).text), c.label);
    }

    // Through the tracker: an address whose first "l" the engine mostly lost.
    std::vector<Feed> frames;
    for (int i = 0; i < 6; ++i) {
        TextHit found = hit(i % 3 == 1 ? QStringLiteral("l.nguyen@firma.net") : QStringLiteral(".nguyen@firma.net"), 0.5, 0.5);
        frames.push_back({0.2 * i, {found}});
    }
    const auto tracks = follow(frames);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(makeDetection(tracks[0], scanOptions, 10).text, QStringLiteral("l.nguyen@firma.net"));
}

TEST(TextTracks, ABoxAtTheEdgeIsClippedToTheFrame)
{
    const auto tracks = follow({{1, {TextHit{QStringLiteral("ann@example.com"), QRectF(0.0, 0.97, 0.1, 0.03)}}}});
    const auto k = makeDetection(tracks[0], scanOptions, 5).keyframes.at(0);
    EXPECT_EQ(k.x, 0);
    EXPECT_NEAR(k.y + k.height, 1.0, 1e-12);
    EXPECT_NEAR(k.y, 0.97 - 0.0135, 1e-9);
}

// The margin above and below stops at the neighbouring lines the reading saw, never inside the
// text's own box; sideways it stays.
TEST(TextTracks, TheMarginStopsAtTheNeighbouringLines)
{
    struct Case {
        const char* name;
        double roomTop, roomBottom;
        double top, bottom;
    };
    const Case cases[] = {
        {"room enough", 0.4, 0.6, 0.49 - 0.01, 0.51 + 0.01},
        {"lines close above and below", 0.485, 0.515, 0.485, 0.515},
        {"a neighbour overlapping the box", 0.495, 0.505, 0.49, 0.51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextHit found = hit(QStringLiteral("ann@example.com"), 0.5, 0.5);
        found.roomTop = c.roomTop;
        found.roomBottom = c.roomBottom;
        const auto k = makeDetection(follow({{1, {found}}}).at(0), scanOptions, 5).keyframes.at(0);
        EXPECT_NEAR(k.y, c.top, 1e-9);
        EXPECT_NEAR(k.y + k.height, c.bottom, 1e-9);
        EXPECT_NEAR(k.x, 0.45 - 0.009, 1e-9);
    }
}

TEST(TextTracks, MovingTextGetsKeyframesAtEachMoveAndAtTheEndsOfItsRests)
{
    const QString mail = QStringLiteral("ann@example.com");
    // Moves at 0..2, rests at 3..5 (tiny jitter), moves again at 6, rests at 7, 8.
    const std::vector<Feed> frames{
        {1.0, {hit(mail, 0.30, 0.5)}}, {1.5, {hit(mail, 0.35, 0.5)}}, {2.0, {hit(mail, 0.40, 0.5)}},
        {2.5, {hit(mail, 0.401, 0.5)}}, {3.0, {hit(mail, 0.399, 0.5)}}, {3.5, {hit(mail, 0.40, 0.5)}},
        {4.0, {hit(mail, 0.50, 0.5)}},  {4.5, {hit(mail, 0.50, 0.5)}},  {5.0, {hit(mail, 0.501, 0.5)}},
    };
    const auto tracks = follow(frames);
    ASSERT_EQ(tracks.size(), 1u);
    const auto detection = makeDetection(tracks[0], scanOptions, 10);
    EXPECT_NEAR(detection.startTime, 0.85, 1e-9);
    std::vector<double> times;
    for (const auto& k : detection.keyframes)
        times.push_back(k.time + detection.startTime);
    const std::vector<double> expected{1.0, 1.5, 2.0, 3.5, 4.0, 5.0};
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], expected[i], 1e-9) << i;
    EXPECT_NEAR(detection.keyframes[3].x + detection.keyframes[3].width / 2, 0.40, 1e-9);
}

// Between two readings a text may still be on screen: a blur lasts until the next reading that does
// not see the text, and a moving text's blur starts at the reading before its first, following the
// text's motion over both stretches, so no frame in between shows it.
TEST(TextTracks, TheBlurLastsUntilTheReadingsThatDoNotSeeTheTextAndFollowsItsMotion)
{
    const QString mail = QStringLiteral("ann@example.com");
    struct Case {
        const char* name;
        double speed;        // upwards, frame fractions per second
        double shownFrom;    // the text is wholly on screen in [shownFrom, shownUntil)
        double shownUntil;
        std::vector<double> readings; // the frames read; those in the shown span see the text
    };
    const Case cases[] = {
        {"scrolling away between slow readings", 0.12, 0.9, 3.3, {0.3, 1.0, 1.6, 2.2, 2.8, 3.4}},
        {"scrolling in and away", 0.08, 1.0, 3.8, {0.8, 1.5, 2.1, 2.7, 3.3, 3.9}},
        {"still text gone before the next heartbeat", 0.0, 0.5, 2.4, {0.5, 1.5, 2.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto centreAt = [&](double t) { return QPointF(0.5, 0.8 - c.speed * t); };
        std::vector<Feed> frames;
        for (const double t : c.readings) {
            Feed frame{t, {}};
            if (t >= c.shownFrom && t < c.shownUntil)
                frame.hits.push_back(hit(mail, centreAt(t).x(), centreAt(t).y()));
            frames.push_back(frame);
        }
        const auto tracks = follow(frames);
        ASSERT_EQ(tracks.size(), 1u);
        const auto detection = makeDetection(tracks[0], scanOptions, 10);
        BlurRegionData blur;
        blur.keyframes = detection.keyframes;
        for (double t = c.shownFrom; t < c.shownUntil; t += 1.0 / 30) {
            const QRectF text = boxAt(centreAt(t).x(), centreAt(t).y());
            const bool covered =
                t >= detection.startTime && t < detection.endTime && blur.rectAtTime(t - detection.startTime).contains(text);
            EXPECT_TRUE(covered) << "shown unblurred at " << t << " s; blur " << detection.startTime << ".."
                                 << detection.endTime;
        }
    }
}

// A scroll starts and stops between readings. Where a close pair of readings gives its speed, the
// blur stands still until the scroll began and from when it ended, instead of gliding over the
// whole gap between the readings around it; a steady scroll whose pair of readings misjudges its
// speed by a pixel still glides.
TEST(TextTracks, TheBlurStartsAndStopsWithAScrollThatAPairOfReadingsTimed)
{
    const QString mail = QStringLiteral("ann@example.com");
    constexpr double frame = 1 / 30.0;
    struct Case {
        const char* name;
        double from; // the text moves up at 0.12 of the frame a second between these times
        double to;
        std::vector<double> readings;
        double misjudged = 0; // added to the reading after the first pair's first
    };
    const Case cases[] = {
        {"pairs at the start and the end", 0.5, 1.1, {0.0, 0.6, 0.6 + frame, 1.0, 1.0 + frame, 2.0}},
        {"one pair amid the scroll", 0.5, 1.1, {0.0, 0.8, 0.8 + frame, 2.0}},
        {"a steady scroll", 0.0, 2.0, {0.0, 0.3, 0.3 + frame, 0.6, 0.6 + frame, 0.9, 0.9 + frame, 1.2}, 0.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto centreAt = [&](double t) { return QPointF(0.5, 0.8 - 0.12 * (std::clamp(t, c.from, c.to) - c.from)); };
        std::vector<Feed> frames;
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            const double t = c.readings[i];
            frames.push_back({t, {hit(mail, centreAt(t).x(), centreAt(t).y() - (i == 2 ? c.misjudged : 0))}});
        }
        const auto tracks = follow(frames);
        ASSERT_EQ(tracks.size(), 1u);
        const auto detection = makeDetection(tracks[0], scanOptions, 10);
        BlurRegionData blur;
        blur.keyframes = detection.keyframes;
        for (double t = 0; t < c.readings.back(); t += frame) {
            const QRectF text = boxAt(centreAt(t).x(), centreAt(t).y());
            EXPECT_TRUE(blur.rectAtTime(t - detection.startTime).contains(text)) << "shown unblurred at " << t << " s";
        }
    }
}

TEST(TextTracks, TheFindingsTextIsTheMostCommonReadingTiesGoingToTheFirstInOrder)
{
    const QString a = QStringLiteral("abcdefg1@x.com");
    const QString b = QStringLiteral("abcdefgl@x.com");
    struct Case {
        std::vector<QString> readings;
        QString text;
    };
    const Case cases[] = {{{b, a, b}, b}, {{b, b, a, a}, a}, {{a, b, b, a}, a}};
    for (const auto& c : cases) {
        std::vector<Feed> frames;
        for (std::size_t i = 0; i < c.readings.size(); ++i)
            frames.push_back({double(i) * 0.5, {hit(c.readings[i], 0.5, 0.5)}});
        const auto tracks = follow(frames);
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(makeDetection(tracks[0], scanOptions, 10).text, c.text);
    }
}

// A page scrolled up steadily, a frame's scroll measured at a time, and read now and then: every
// frame's text box must lie under the blur. `box(t)` is where the text is at time t, `readings`
// the times it is read and what is read then (a box for the whole text, or one a letter short).
struct ScrolledPage {
    double from = 0;          // the scroll runs from here
    double to = 0;            // to here
    double speed = 0;         // of the page, in heights a second (negative: up)
    double fps = 30;
    QRectF start;             // where the text lies before the scroll
    QRectF at(double t) const { return start.translated(0, speed * (std::clamp(t, from, to) - from)); }
    std::vector<PageScroll> scrolls() const
    {
        std::vector<PageScroll> measured;
        for (int f = int(std::ceil(from * fps)); f + 1 <= int(std::floor(to * fps)); ++f)
            measured.push_back({f / fps, (f + 1) / fps, QRectF(0, 0.05, 1, 0.95), speed / fps});
        return measured;
    }
};

// The tracks of readings, each a time and what it found, the last reading before them at `readingBefore`.
std::vector<TextTrack> followReadings(const std::vector<std::pair<double, std::vector<TextHit>>>& readings,
                                      const std::vector<PageScroll>& scrolls, std::optional<double> readingBefore = std::nullopt)
{
    std::vector<TextTrack> active;
    std::vector<TextTrack> finished;
    std::optional<double> previous = readingBefore;
    for (const auto& [t, found] : readings) {
        updateTracks(found, active, finished, t, scanOptions, previous, scrolls);
        previous = t;
    }
    for (auto& track : active)
        finished.push_back(std::move(track));
    return finished;
}

std::vector<TextTrack> followScrolled(const std::vector<std::pair<double, TextHit>>& readings, const std::vector<PageScroll>& scrolls,
                                      std::optional<double> readingBefore)
{
    std::vector<std::pair<double, std::vector<TextHit>>> each;
    for (const auto& [t, found] : readings)
        each.push_back({t, {found}});
    return followReadings(each, scrolls, readingBefore);
}

// One row read in `frames`, found where `at(t)` puts it while that lies in `area`.
std::vector<std::pair<double, std::vector<TextHit>>> rowReadIn(const std::vector<int>& frames, double fps, const QRectF& area,
                                                               const std::function<QRectF(double)>& at)
{
    std::vector<std::pair<double, std::vector<TextHit>>> readings;
    for (const int frame : frames) {
        const double t = frame / fps;
        std::vector<TextHit> found;
        if (area.contains(at(t)))
            found.push_back(TextHit{QStringLiteral("j.kowalski2@corp.example.net"), at(t)});
        readings.push_back({t, found});
    }
    return readings;
}

// `at(t)`: where the text is at time t.
void expectCoveredFrames(const SensitiveDetection& detection, const std::function<QRectF(double)>& at, double fps, double from,
                         double to)
{
    BlurRegionData blur;
    blur.keyframes = detection.keyframes;
    for (int f = int(std::ceil(from * fps - 1e-9)); f / fps <= to + 1e-9; ++f) {
        const double t = f / fps;
        const QRectF ink = at(t).intersected(QRectF(0, 0, 1, 1));
        if (ink.isEmpty())
            continue;
        EXPECT_TRUE(t >= detection.startTime && t < detection.endTime && blur.rectAtTime(t - detection.startTime).contains(ink))
            << "frame " << f << " unblurred";
    }
}

// The engine now and then loses an address's first letter at some rows a scroll draws it at: the
// finding keeps the address's columns then, at the start of the track as in its middle.
TEST(TextTracks, AReadingALetterShortKeepsTheBlurOverTheWholeText)
{
    const QString whole = QStringLiteral("maria27@example.com");
    const QString shortOne = QStringLiteral("aria27@example.com");
    ScrolledPage page;
    page.from = 0.4;
    page.to = 3.6;
    page.speed = -0.125;
    page.start = QRectF(0.29, 0.9, 0.2, 0.02); // a wide "m" drawn large
    const double letter = page.start.width() / whole.size();
    const std::vector<double> times{1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 2.1, 2.2};
    for (const std::vector<int>& shortAt : {std::vector<int>{0, 1}, std::vector<int>{3, 4}}) {
        SCOPED_TRACE(testing::Message() << "short at reading " << shortAt.front());
        std::vector<std::pair<double, TextHit>> readings;
        for (std::size_t i = 0; i < times.size(); ++i) {
            const bool lost = std::find(shortAt.begin(), shortAt.end(), int(i)) != shortAt.end();
            QRectF box = page.at(times[i]);
            if (lost)
                box.setLeft(box.left() + letter);
            readings.push_back({times[i], TextHit{lost ? shortOne : whole, box}});
        }
        const auto tracks = followScrolled(readings, page.scrolls(), 1.4);
        ASSERT_EQ(tracks.size(), 1u);
        const auto detection = makeDetection(tracks[0], scanOptions, 4, page.scrolls());
        EXPECT_EQ(detection.text, whole);
        expectCoveredFrames(detection, [&](double t) { return page.at(t); }, page.fps, times.front(), times.back());
    }
}

// A row that came in at the bottom edge as a scroll ends is first read only once it has nearly
// stopped: its readings lie a few pixels apart, yet it moved into the picture since the reading
// before, and its blur follows it in.
TEST(TextTracks, ATextReadFirstAsTheScrollEndsIsBlurredWhereItCameIn)
{
    ScrolledPage page;
    page.from = 0.4;
    page.to = 3.6;
    page.speed = -0.125;
    page.start = QRectF(0.29, 1.31, 0.17, 0.02); // below the picture until 3.3 s
    const std::vector<double> times{106 / 30.0, 109 / 30.0, 119 / 30.0};
    std::vector<std::pair<double, TextHit>> readings;
    for (const double t : times)
        readings.push_back({t, TextHit{QStringLiteral("anna.schmidt30@example.com"), page.at(t)}});
    const auto tracks = followScrolled(readings, page.scrolls(), 86 / 30.0);
    ASSERT_EQ(tracks.size(), 1u);
    const auto detection = makeDetection(tracks[0], scanOptions, 4, page.scrolls());
    expectCoveredFrames(detection, [&](double t) { return page.at(t); }, page.fps, 86 / 30.0, times.back());
}

// A browser repaints a wheel's notches in jumps a few frames apart, each measured from the frame
// before to the frame it shows. A row that came in at the bottom on a jump and is first
// read after the last is blurred in every frame from its first: where each jump put it, from the
// jump's own frame to the next jump, not gliding there from where it was.
TEST(TextTracks, ARowReadFirstAfterAPagesJumpsIsBlurredWhereEachJumpPutIt)
{
    constexpr double fps = 30;
    const std::vector<std::pair<int, double>> jumps{{15, -120 / 720.0}, {18, -40 / 720.0}, {21, -100 / 720.0}};
    const QRectF start(0.69, 1.17, 0.16, 0.02); // below the picture until the second jump
    const auto at = [&](double t) {
        QRectF box = start;
        for (const auto& [frame, shift] : jumps)
            if (t >= frame / fps)
                box.translate(0, shift);
        return box;
    };
    std::vector<PageScroll> scrolls;
    for (const auto& [frame, shift] : jumps)
        scrolls.push_back({(frame - 1) / fps, frame / fps, QRectF(0, 0.14, 0.87, 0.86), shift});
    const std::vector<double> times{22 / fps, 41 / fps};
    std::vector<std::pair<double, TextHit>> readings;
    for (const double t : times)
        readings.push_back({t, TextHit{QStringLiteral("billing19@corp.example.net"), at(t)}});
    const auto tracks = followScrolled(readings, scrolls, 15 / fps);
    ASSERT_EQ(tracks.size(), 1u);
    const auto detection = makeDetection(tracks[0], scanOptions, 4, scrolls);
    expectCoveredFrames(detection, at, fps, 15 / fps, times.back());
}

// A flick takes the page out of sight in jumps of up to 450 of its 720 rows and brings it back
// the same way. A row read before the flick and again where it lands is blurred in every frame it
// shows, also the jump frame on the way back that shows it higher up: the jumps carry it on while
// it is out of sight.
TEST(TextTracks, ARowAFlickTookOutOfSightAndBroughtBackIsBlurredWhereEachJumpPutIt)
{
    constexpr double fps = 30;
    const std::vector<std::pair<int, double>> jumps{{15, -450 / 720.0}, {16, -450 / 720.0}, {17, -300 / 720.0},
                                                    {18, -100 / 720.0}, {50, 450 / 720.0},  {51, 450 / 720.0},
                                                    {52, 300 / 720.0},  {53, 100 / 720.0}};
    const QRectF start(0.17, 0.4, 0.16, 0.02);
    const QRectF area(0, 0.14, 0.87, 0.86);
    const auto at = [&](double t) {
        QRectF box = start;
        for (const auto& [frame, shift] : jumps)
            if (t >= frame / fps)
                box.translate(0, shift);
        return box;
    };
    std::vector<PageScroll> scrolls;
    for (const auto& [frame, shift] : jumps)
        scrolls.push_back({(frame - 1) / fps, frame / fps, area, shift});
    // The readings a scan makes: at the start, on the jumps, as the page rests and as it lands.
    const auto finished = followReadings(rowReadIn({0, 14, 15, 19, 49, 50, 54, 55, 70}, fps, area, at), scrolls);
    ASSERT_EQ(finished.size(), 1u);
    const auto detection = makeDetection(finished[0], scanOptions, 4, scrolls);
    expectCoveredFrames(detection, at, fps, 0, 70 / fps);
}

// A browser's flick takes a row out of sight for seconds and brings it back where it was. Read
// before and after, it is one track for as long as the measured scrolls keep it out of sight, its
// blur covers it in every frame it shows and stays out of the page while it is away: other rows
// show where it stood. Brought back elsewhere than the scrolls put it, or away for too long, it is
// another finding.
TEST(TextTracks, ARowAFlickTakesOutOfSightIsOneTrackWhenTheScrollsBringItBack)
{
    constexpr double fps = 30;
    const QRectF area(0, 0.14, 0.87, 0.86);
    const QRectF start(0.17, 0.3, 0.16, 0.02);
    struct Case {
        const char* name;
        int back;      // the frame the page jumps back in
        double off;    // where the row lands against where the measured scrolls put it
        std::size_t tracks;
    };
    const Case cases[] = {
        {"back after two seconds", 75, 0, 1},
        {"back after seven seconds", 225, 0, 1},
        {"back lower than the scrolls put it", 75, 0.05, 2},
        {"back after ten seconds", 315, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::pair<int, double>> jumps{{15, -0.25}, {16, -0.25}, {c.back, 0.5}};
        const auto at = [&](double t) {
            QRectF box = start;
            for (const auto& [frame, shift] : jumps)
                if (t >= frame / fps)
                    box.translate(0, shift + (frame == c.back ? c.off : 0));
            return box;
        };
        std::vector<PageScroll> scrolls;
        for (const auto& [frame, shift] : jumps)
            scrolls.push_back({(frame - 1) / fps, frame / fps, area, shift});
        // Read a few times a second, in the frames the page jumps in and in the last.
        const int end = c.back + 30;
        std::vector<int> frames;
        for (int frame = 0; frame <= end; ++frame)
            if (frame % 10 == 0 || frame == 15 || frame == 16 || frame == c.back || frame == end)
                frames.push_back(frame);
        const auto finished = followReadings(rowReadIn(frames, fps, area, at), scrolls);
        ASSERT_EQ(finished.size(), c.tracks);
        if (c.tracks != 1)
            continue;
        const auto detection = makeDetection(finished[0], scanOptions, (end + 1) / fps, scrolls);
        expectCoveredFrames(detection, at, fps, 0, end / fps);
        BlurRegionData blur;
        blur.keyframes = detection.keyframes;
        for (int f = 17; f < c.back; ++f)
            EXPECT_TRUE(blur.rectAtTime(f / fps - detection.startTime).intersected(area).isEmpty())
                << "frame " << f << " blurs the page where the row is not";
    }
}

} // namespace
} // namespace kelvara

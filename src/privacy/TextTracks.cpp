#include "privacy/TextTracks.h"

#include "privacy/SensitiveTextMatching.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kelvara {

namespace {

// A fuzzy reading joins a track only when the longer text has at least this many characters.
constexpr int fuzzyMinimumLength = 12;
constexpr double stillTolerance = 0.006;
constexpr double restTolerance = 0.004;

std::vector<QStringView> graphemes(const QString& text)
{
    std::vector<QStringView> parts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        parts.push_back(QStringView(text).mid(start, next - start));
        start = next;
    }
    return parts;
}

// Edit distance capped at 2: stops as soon as a whole row exceeds 1.
int boundedEditDistance(const std::vector<QStringView>& a, const std::vector<QStringView>& b)
{
    if (a.empty())
        return int(std::min<std::size_t>(b.size(), 2));
    if (b.empty())
        return int(std::min<std::size_t>(a.size(), 2));
    std::vector<int> previous(b.size() + 1);
    std::vector<int> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = int(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = int(i);
        int rowMinimum = current[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            rowMinimum = std::min(rowMinimum, current[j]);
        }
        if (rowMinimum > 1)
            return 2;
        std::swap(previous, current);
    }
    return std::min(previous[b.size()], 2);
}

// Characters text recognition takes for one another in screen fonts (lower-cased readings): a
// digit one and a letter l or i, a zero and an o, and so on.
QChar confusionClass(QStringView grapheme)
{
    if (grapheme.size() != 1)
        return QChar();
    switch (grapheme.front().unicode()) {
    case '1': case 'l': case 'i': case '|': case '!':
        return QLatin1Char('l');
    case '0': case 'o':
        return QLatin1Char('o');
    case '5': case 's':
        return QLatin1Char('s');
    case '8': case 'b':
        return QLatin1Char('b');
    case '2': case 'z':
        return QLatin1Char('z');
    case '9': case 'g': case 'q':
        return QLatin1Char('g');
    default:
        return QChar();
    }
}

bool confusable(QStringView a, QStringView b)
{
    if (a == b)
        return true;
    const QChar ca = confusionClass(a);
    return !ca.isNull() && ca == confusionClass(b);
}

// Readings of one text differ where recognition confuses characters, and by a letter read as
// another; a digit or sign read as another is another text (two numbers, or two addresses
// numbered apart).
int substitutionCost(QStringView a, QStringView b)
{
    if (confusable(a, b))
        return 0;
    const auto letter = [](QStringView g) { return !g.isEmpty() && g.front().isLetter(); };
    return letter(a) && letter(b) ? 1 : 2;
}

// A digit dropped or added makes another number ("maria1" and "maria12"); another character
// dropped or added is a misreading.
int gapCost(QStringView g)
{
    return !g.isEmpty() && g.front().isDigit() ? 2 : 1;
}

// Edit distance capped at 2 where characters recognition confuses are alike, a letter read as
// another is one edit and any other substitution two: one reading of a text may differ from
// another by those and by one more letter, or one character other than a digit dropped or added.
int confusedEditDistance(const std::vector<QStringView>& a, const std::vector<QStringView>& b)
{
    std::vector<int> previous(b.size() + 1);
    std::vector<int> current(b.size() + 1);
    previous[0] = 0;
    for (std::size_t j = 1; j <= b.size(); ++j)
        previous[j] = std::min(previous[j - 1] + gapCost(b[j - 1]), 2);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = std::min(previous[0] + gapCost(a[i - 1]), 2);
        int rowMinimum = current[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int substitution = previous[j - 1] + substitutionCost(a[i - 1], b[j - 1]);
            current[j] = std::min({previous[j] + gapCost(a[i - 1]), current[j - 1] + gapCost(b[j - 1]), substitution, 2});
            rowMinimum = std::min(rowMinimum, current[j]);
        }
        if (rowMinimum > 1)
            return 2;
        std::swap(previous, current);
    }
    return previous[b.size()];
}

double centreDistance(const QRectF& a, const QRectF& b)
{
    const QPointF d = a.center() - b.center();
    return std::hypot(d.x(), d.y());
}

bool within(const QRectF& a, const QRectF& b, double tolerance)
{
    return std::abs(a.center().x() - b.center().x()) < tolerance && std::abs(a.center().y() - b.center().y()) < tolerance;
}

// Whether two boxes stand on one line at one place: their centres less than half a line apart up
// or down (a neighbouring line's lies a whole line away) and half the wider box sideways.
bool onOneLine(const QRectF& a, const QRectF& b)
{
    return std::abs(a.center().y() - b.center().y()) < 0.5 * std::min(a.height(), b.height())
           && std::abs(a.center().x() - b.center().x()) < 0.5 * std::max(a.width(), b.width());
}

// Whether `piece` is a long start or end of `text`: the engine reads a line torn by a jump's
// repaint, or cut at an edge, in part.
bool isPieceOf(const QString& piece, const QString& text)
{
    return piece.size() < text.size() && (text.startsWith(piece) || text.endsWith(piece))
           && graphemes(piece).size() >= fuzzyMinimumLength;
}

// Whether a box stands on the line of `whole` within its columns, as a piece of its text does.
bool withinColumns(const QRectF& box, const QRectF& whole)
{
    const double slack = 0.5 * whole.height();
    return std::abs(box.center().y() - whole.center().y()) < 0.5 * std::min(box.height(), whole.height())
           && box.left() >= whole.left() - slack && box.right() <= whole.right() + slack;
}

// The margin grows with the text's height, also sideways, so the blur covers the whole line; up
// and down it stops at the neighbouring lines, which stay readable.
QRectF enlarged(const TextTrack::Sample& sample)
{
    const QRectF& box = sample.rect;
    const double h = box.height();
    const double dx = 0.3 * h + 0.003;
    const double dy = 0.35 * h + 0.003;
    const double top = std::min(box.top(), std::max(box.top() - dy, sample.roomTop));
    const double bottom = std::max(box.bottom(), std::min(box.bottom() + dy, sample.roomBottom));
    return QRectF(QPointF(box.left() - dx, top), QPointF(box.right() + dx, bottom)).intersected(QRectF(0, 0, 1, 1));
}

// Code point order of the canonically composed forms.
bool readingLess(const QString& a, const QString& b)
{
    const auto ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const auto ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

// Whether a text's box lies in the part of the picture a scroll moved.
bool inScroll(const QRectF& box, const PageScroll& scroll)
{
    const double x = box.center().x();
    const double overlap = std::min(box.bottom(), scroll.area.bottom()) - std::max(box.top(), scroll.area.top());
    return x >= scroll.area.left() && x <= scroll.area.right() && overlap >= 0.5 * box.height();
}

// Whether a scroll moves a text's box: it lies in the part of the picture the scroll moved, or,
// once a scroll has `carried` it out of that part, beyond its top or bottom in its columns: the
// page goes on moving the text out of sight, and a jump may bring it back.
bool movesWith(const QRectF& box, const PageScroll& scroll, bool carried)
{
    if (inScroll(box, scroll))
        return true;
    const QPointF centre = box.center();
    return carried && centre.x() >= scroll.area.left() && centre.x() <= scroll.area.right()
           && (centre.y() < scroll.area.top() || centre.y() > scroll.area.bottom());
}

// The scrolls measured after `t` (in time order), from the first.
std::vector<PageScroll>::const_iterator scrollsAfter(const std::vector<PageScroll>& scrolls, double t)
{
    return std::upper_bound(scrolls.begin(), scrolls.end(), t, [](double v, const PageScroll& s) { return v < s.time; });
}

// Whether a box the scrolls moved is in sight: in the part of the picture they moved.
struct Sight {
    bool hidden = false;
    double since = 0; // the time it has been in sight since, when it is
};

// `box`, seen at time `from`, where the scrolls measured until `to` carried it; `sight` gets
// whether they left it out of sight, beyond the part of the picture the last of them moved.
QRectF carried(QRectF box, double from, double to, const std::vector<PageScroll>& scrolls, Sight* sight = nullptr)
{
    Sight seen{false, from};
    bool moved = false;
    for (auto it = scrollsAfter(scrolls, from); it != scrolls.end() && it->time <= to; ++it)
        if (movesWith(box, *it, moved)) {
            box.translate(0, it->shift);
            moved = true;
            const bool hidden = !inScroll(box, *it);
            if (seen.hidden && !hidden)
                seen.since = it->time;
            seen.hidden = hidden;
        }
    if (sight)
        *sight = seen;
    return box;
}

// A text the measured scrolls took out of sight is not read until they bring it back: a browser's
// flick takes rows away for seconds. Its track waits this long for it, not `gapTolerance`.
constexpr double outOfSightTolerance = 8.0;

// Largest difference between where the measured scrolls carry a text over a gap between two
// readings and where the later reading saw it, for the scrolls to be taken as its motion: a few
// pixels of rounding, and a share of the way for scrolls measured a little short or long.
constexpr double scrollMismatch = 0.01;
constexpr double scrollMismatchShare = 0.2;

bool scrollsExplain(const QRectF& from, const QRectF& carriedTo, const QRectF& seen)
{
    const double moved = seen.center().y() - from.center().y();
    return std::abs(seen.center().y() - carriedTo.center().y()) <= scrollMismatch + scrollMismatchShare * std::abs(moved);
}

constexpr double carriedJump = 0.05;

// Where a track's text is at time T going on as it moved between its last two readings, when
// they lie close in time; else where it was last seen.
QRectF ownMotion(const TextTrack& track, double T)
{
    constexpr double closeInTime = 0.25;
    const auto& samples = track.samples;
    const TextTrack::Sample& last = samples.back();
    if (samples.size() < 2)
        return last.rect;
    const TextTrack::Sample& before = samples[samples.size() - 2];
    const double dt = last.time - before.time;
    if (!(dt > 0) || dt > closeInTime)
        return last.rect;
    return last.rect.translated((last.rect.center() - before.rect.center()) * ((T - last.time) / dt));
}

// Where each active track's text is looked for at time T, and whether it moved there: where the
// page's scrolls carried it since it was last seen (in a fast flick other copies of a text come
// nearer to where it was than it stays). A list of alike rows that starts to scroll by a fraction
// of a row can be measured to scroll by a screen of rows: when the tracks' own motions find the
// texts of more of them among the hits than the scrolls do, their own motions take them.
struct Place {
    QRectF box;
    bool moved = false;
    bool away = false; // carried out of sight since it was last seen
};

std::vector<Place> expectedPlaces(const std::vector<TextHit>& hits, const std::vector<TextTrack>& active, double T,
                                  const std::vector<PageScroll>& scrolls)
{
    std::vector<Place> carriedPlaces;
    std::vector<Place> ownPlaces;
    int foundCarried = 0;
    int foundOwn = 0;
    const auto found = [&](const TextTrack& track, const QRectF& place) {
        return std::any_of(hits.begin(), hits.end(), [&](const TextHit& hit) {
            return hit.text == track.text && centreDistance(hit.rect, place) <= carriedJump;
        });
    };
    for (const TextTrack& track : active) {
        const QRectF& seen = track.samples.back().rect;
        Sight sight;
        const QRectF there = carried(seen, track.samples.back().time, T, scrolls, &sight);
        carriedPlaces.push_back({there, there != seen, sight.hidden || sight.since > track.samples.back().time});
        ownPlaces.push_back(carriedPlaces.back());
        if (there == seen || track.samples.back().time == T)
            continue;
        const QRectF own = ownMotion(track, T);
        ownPlaces.back() = {own, true, false};
        foundCarried += found(track, there) ? 1 : 0;
        foundOwn += found(track, own) ? 1 : 0;
    }
    return foundOwn > foundCarried ? ownPlaces : carriedPlaces;
}

// Where the texts read again in the frame at T show each track not read in it went: where it was
// looked for, moved as the nearest of them moved from where it was looked for. Only texts last seen
// in the same reading as the track count: they shared its picture, and its motion since, also one
// no scroll was measured for.
std::vector<std::optional<QRectF>> shownByNeighbours(const std::vector<TextTrack>& active, const std::vector<Place>& places,
                                                     double T)
{
    std::vector<std::optional<QRectF>> shown(active.size());
    for (std::size_t k = 0; k < active.size(); ++k) {
        const double seen = active[k].samples.back().time;
        if (seen == T)
            continue;
        std::optional<std::size_t> nearest;
        double nearestDistance = 0;
        for (std::size_t j = 0; j < active.size(); ++j) {
            const auto& samples = active[j].samples;
            if (samples.back().time != T || samples.size() < 2 || samples[samples.size() - 2].time != seen)
                continue;
            const double distance = centreDistance(places[j].box, places[k].box);
            if (!nearest || distance < nearestDistance) {
                nearest = j;
                nearestDistance = distance;
            }
        }
        if (nearest)
            shown[k] = places[k].box.translated(active[*nearest].samples.back().rect.center() - places[*nearest].box.center());
    }
    return shown;
}

// One matching pass (exact or near) of the tracks over the pool of hits: the closest track and
// hit first, so that where one text shows on several lines each track keeps its own line, and a
// track whose line is no longer read does not take its neighbour's. A near reading (`shown` given)
// joins a track where the texts around it show it went, or where a scroll carried it, only on that
// line: a neighbouring line may hold another text much like it. Else it joins a track that barely
// moved.
void matchPass(std::vector<TextHit>& pool, std::vector<TextTrack>& active, double T, double maxJump,
               const std::vector<Place>& places, const std::vector<std::optional<QRectF>>* shown = nullptr)
{
    const bool fuzzy = shown != nullptr;
    struct Pair {
        double distance;
        std::size_t track;
        std::size_t hit;
    };
    std::vector<Pair> pairs;
    for (std::size_t k = 0; k < active.size(); ++k) {
        const TextTrack& track = active[k];
        if (track.samples.back().time == T)
            continue;
        // Moved, a text lies within a few rows of where it was taken: a copy of it a few lines
        // away is another line.
        const double jump = places[k].moved ? std::min(maxJump, carriedJump) : maxJump;
        const QRectF* line = fuzzy && (*shown)[k] ? &*(*shown)[k] : fuzzy && places[k].moved ? &places[k].box : nullptr;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            const bool piece = fuzzy && isPieceOf(pool[i].text, track.text);
            const bool candidate = pool[i].text == track.text || (fuzzy && isConfusedReading(pool[i].text, track.text)) || piece;
            if (!candidate)
                continue;
            // Back in sight only where the scrolls brought it: its blur follows them while it was away.
            if (places[k].away && !scrollsExplain(track.samples.back().rect, places[k].box, pool[i].rect))
                continue;
            if (piece) {
                // Only where the text stands: another line may hold an address ending alike.
                const QRectF& where = line ? *line : places[k].box;
                if (withinColumns(pool[i].rect, where))
                    pairs.push_back({centreDistance(pool[i].rect, where), k, i});
            } else if (line) {
                if (onOneLine(pool[i].rect, *line))
                    pairs.push_back({centreDistance(pool[i].rect, *line), k, i});
            } else if (const double distance = centreDistance(pool[i].rect, places[k].box); distance <= jump) {
                pairs.push_back({distance, k, i});
            }
        }
    }
    // Equal distances keep the older track first.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.distance < b.distance; });
    std::vector<char> trackTaken(active.size(), 0);
    std::vector<char> hitTaken(pool.size(), 0);
    for (const Pair& pair : pairs) {
        if (trackTaken[pair.track] || hitTaken[pair.hit])
            continue;
        trackTaken[pair.track] = hitTaken[pair.hit] = 1;
        TextTrack& track = active[pair.track];
        const TextHit& hit = pool[pair.hit];
        track.samples.push_back({T, hit.rect, hit.roomTop, hit.roomBottom, hit.text});
        // A piece of the text does not name it.
        if (!isPieceOf(hit.text, track.text))
            ++track.readings[hit.text];
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (!hitTaken[i])
            pool[kept++] = std::move(pool[i]);
    pool.resize(kept);
}

// `from` (seen at time t0) carried to time t at the speed it moved from `other` (seen at t1), at
// most `limit` away. Not clipped to the frame: the text may be leaving it.
QRectF moved(const QRectF& from, const QRectF& other, double t0, double t1, double t, double limit)
{
    if (!(t1 != t0))
        return from;
    QPointF shift = (from.center() - other.center()) * ((t - t0) / (t0 - t1));
    const double length = std::hypot(shift.x(), shift.y());
    if (length > limit && length > 0)
        shift *= limit / length;
    return from.translated(shift);
}

// A reading a character short of the text (its first or last letter lost at a line's edge) has a
// box short of the text's ink: it takes the columns of the nearest whole reading of the text, when
// the two overlap (the text did not move sideways in between), or the blur leaves that letter bare.
void widenShortReadings(std::vector<TextTrack::Sample>& samples, const QString& text)
{
    const auto length = graphemes(text).size();
    std::vector<std::size_t> whole;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].reading == text)
            whole.push_back(i);
    if (whole.empty())
        return;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        TextTrack::Sample& sample = samples[i];
        if (sample.reading == text || graphemes(sample.reading).size() >= length)
            continue;
        const auto nearest = std::min_element(whole.begin(), whole.end(), [&](std::size_t a, std::size_t b) {
            return std::abs(samples[a].time - sample.time) < std::abs(samples[b].time - sample.time);
        });
        const QRectF& full = samples[*nearest].rect;
        if (full.left() >= sample.rect.right() || sample.rect.left() >= full.right())
            continue;
        sample.rect.setLeft(std::min(sample.rect.left(), full.left()));
        sample.rect.setRight(std::max(sample.rect.right(), full.right()));
    }
}

BlurKeyframe keyframe(const QRectF& rect, double time)
{
    return BlurKeyframe{time, rect.x(), rect.y(), rect.width(), rect.height()};
}

// Two readings this close apart give a text's speed, when it moved this far between them (less is
// lost in how the engines place their boxes).
constexpr double closeReadings = 0.1;
constexpr double timedMove = 0.0025;
// A text taken to have stood still for part of a gap between readings moved at most this share of
// what its speed would have carried it over the whole gap; a steady scroll, its speed misjudged by
// a pixel, moves more.
constexpr double restingShare = 0.6;

// A scroll starts and stops at moments no reading saw. Where a close pair of readings gives the
// text's speed and the reading before the pair (or after it) lies far off, the text is taken to
// have stood where that reading saw it until (or from) the moment that speed gives, instead of
// gliding over the whole gap: the blur would leave the text at both ends. `times` and `boxes`
// (one per reading, in order) get the points added, still in order.
void addScrollEnds(std::vector<double>& times, std::vector<QRectF>& boxes)
{
    struct Point {
        double time;
        QRectF box;
    };
    std::vector<Point> added;
    const std::size_t n = times.size();
    // The moment a text moving from `from` at `speed` (per second) reaches `to`, or none when it
    // does not move towards it.
    const auto reach = [](const QRectF& from, const QRectF& to, QPointF speed) -> std::optional<double> {
        const QPointF d = to.center() - from.center();
        const double length = std::hypot(speed.x(), speed.y());
        if (length <= 0 || std::hypot(d.x(), d.y()) < restTolerance)
            return std::nullopt;
        const double along = (d.x() * speed.x() + d.y() * speed.y()) / length;
        if (along <= 0)
            return std::nullopt;
        return along / length;
    };
    // The speed read between a and b, when they are close and the text moved far enough.
    const auto speedOf = [&](std::size_t a, std::size_t b) -> std::optional<QPointF> {
        const double dt = times[b] - times[a];
        const QPointF d = boxes[b].center() - boxes[a].center();
        if (dt <= 0 || dt > closeReadings || std::hypot(d.x(), d.y()) < timedMove)
            return std::nullopt;
        return d / dt;
    };
    for (std::size_t i = 1; i < n; ++i) {
        const double gap = times[i] - times[i - 1];
        if (gap <= closeReadings)
            continue;
        const auto rested = [&](const std::optional<QPointF>& speed) -> std::optional<double> {
            if (!speed)
                return std::nullopt;
            const auto span = reach(boxes[i - 1], boxes[i], *speed);
            return span && *span <= restingShare * gap ? span : std::nullopt;
        };
        // The motion read at i and i + 1 began after the reading at i - 1.
        if (i + 1 < n)
            if (const auto span = rested(speedOf(i, i + 1)))
                added.push_back({times[i] - *span, boxes[i - 1]});
        // The motion read at i - 2 and i - 1 ended before the reading at i.
        if (i >= 2)
            if (const auto span = rested(speedOf(i - 2, i - 1)))
                added.push_back({times[i - 1] + *span, boxes[i]});
    }
    if (added.empty())
        return;
    std::vector<Point> all;
    all.reserve(n + added.size());
    for (std::size_t i = 0; i < n; ++i)
        all.push_back({times[i], boxes[i]});
    all.insert(all.end(), added.begin(), added.end());
    std::stable_sort(all.begin(), all.end(), [](const Point& a, const Point& b) { return a.time < b.time; });
    times.clear();
    boxes.clear();
    for (const Point& point : all) {
        times.push_back(point.time);
        boxes.push_back(point.box);
    }
}

// Between two readings a moving text is where the measured scrolls carried it, frame by frame,
// not on the straight line between the readings: a flick's speed changes from frame to frame. The
// scrolls must bring it close to where the later reading saw it; what is left over is spread over
// the gap. Before the first reading (from `start`) and after the last (to `end`) the scrolls carry
// it on their own. Every box a scroll moved also covers where the text was a frame before: a
// picture drawn between two frames shows that frame's text under a blur on its way to the next.
// From the frame the page rests in after it, the box is the text's line again.
// `times` and `boxes` get the points added, in order; the flags tell whether the stretches before
// and after the readings were followed.
void followScrolls(std::vector<double>& times, std::vector<QRectF>& boxes, const std::vector<PageScroll>& scrolls,
                   double start, double end, bool& followedBefore, bool& followedAfter)
{
    struct Point {
        double time;
        QRectF box;
        double shift = 0;   // of the scroll into this frame, to widen by
        double settled = 0; // the frame after it, when the page rested there (0: it went on moving)
    };
    const auto settledAfter = [](const PageScroll& scroll) { return scroll.still.value_or(0.0); };
    const std::size_t n = times.size();
    std::vector<Point> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        points.push_back({times[i], boxes[i]});
    const auto after = [&](double t) { return scrollsAfter(scrolls, t); };
    std::vector<Point> added;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double t0 = times[i];
        const double t1 = times[i + 1];
        double carried = 0;
        std::vector<std::pair<const PageScroll*, double>> path;
        for (auto it = after(t0); it != scrolls.end() && it->time <= t1; ++it) {
            if (!movesWith(boxes[i].translated(0, carried), *it, !path.empty()))
                continue;
            carried += it->shift;
            path.emplace_back(&*it, carried);
        }
        if (path.empty())
            continue;
        const double moved = boxes[i + 1].center().y() - boxes[i].center().y();
        const double residual = moved - carried;
        if (!scrollsExplain(boxes[i], boxes[i].translated(0, carried), boxes[i + 1]))
            continue; // the scrolls measured were not this text's motion
        const QRectF& a = boxes[i];
        const QRectF& b = boxes[i + 1];
        // The box at time t, carried `y` by the scrolls until then.
        const auto at = [&](double t, double y) {
            const double f = (t - t0) / (t1 - t0);
            const QSizeF size = a.size() + (b.size() - a.size()) * f;
            const double x = a.center().x() + (b.center().x() - a.center().x()) * f;
            const double centreY = a.center().y() + y + residual * f;
            return QRectF(x - size.width() / 2, centreY - size.height() / 2, size.width(), size.height());
        };
        // Between jumps the text stands where the last one put it, and so does its blur: gliding
        // from jump to jump it would lie over the rows shown meanwhile, for seconds where a flick
        // took the text out of sight.
        double last = t0;
        for (std::size_t k = 0; k < path.size(); ++k) {
            const auto& [scroll, y] = path[k];
            if (scroll->from > last)
                added.push_back({scroll->from, at(scroll->from, y - scroll->shift)});
            if (scroll->time >= t1) {
                points[i + 1].shift = scroll->shift;
                points[i + 1].settled = settledAfter(*scroll);
                continue;
            }
            added.push_back({scroll->time, at(scroll->time, y), scroll->shift});
            last = scroll->time;
            const double settled = settledAfter(*scroll);
            if (settled > scroll->time && settled < (k + 1 < path.size() ? path[k + 1].first->from : t1)) {
                added.push_back({settled, at(settled, y)});
                last = settled;
            }
        }
    }
    if (n > 0) {
        // Back from the first reading: where the text was in each frame before a scroll moved it.
        // The scroll's own frame shows the text where the scroll took it, and so does every frame
        // up to the next scroll: a blur moved only at the next scroll's start would glide over the
        // frames between and leave the text where a jump of a browser's page put it.
        QRectF box = boxes.front();
        const std::size_t first = added.size();
        for (auto it = after(times.front()); it != scrolls.begin();) {
            --it;
            if (it->from < start)
                break;
            if (!movesWith(box, *it, added.size() > first))
                continue;
            Point& later = added.size() > first ? added.back() : points.front();
            if (later.time == it->time) {
                later.shift = it->shift;
                later.settled = settledAfter(*it);
            } else {
                added.push_back({it->time, box, it->shift, settledAfter(*it)});
            }
            box.translate(0, -it->shift);
            added.push_back({it->from, box});
            followedBefore = true;
        }
        // On from the last reading.
        box = boxes.back();
        bool moved = false;
        double last = times.back();
        for (auto it = after(times.back()); it != scrolls.end() && it->time <= end; ++it) {
            if (!movesWith(box, *it, moved))
                continue;
            moved = true;
            // Where it stood until the frame before the scroll.
            if (it->from > last)
                added.push_back({it->from, box});
            box.translate(0, it->shift);
            added.push_back({it->time, box, it->shift, settledAfter(*it)});
            last = it->time;
            followedAfter = true;
        }
    }
    if (added.empty() && std::none_of(points.begin(), points.end(), [](const Point& p) { return p.shift != 0; }))
        return;
    points.insert(points.end(), added.begin(), added.end());
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.time < b.time; });
    // The box widened over a scroll's frame is back to its line in the frame after, where that frame
    // showed the page at rest: held or shrunk slowly until the next point, it would lie over the rows
    // around the text. Where the page went on changing unmeasured, it stays wide.
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Point point = points[k];
        const double next = k + 1 < points.size() ? points[k + 1].time : end;
        if (point.shift != 0 && point.settled > point.time && point.settled < next)
            points.insert(points.begin() + std::ptrdiff_t(k + 1), Point{point.settled, point.box});
    }
    times.clear();
    boxes.clear();
    for (const Point& point : points) {
        times.push_back(point.time);
        // Down to where the text was a frame before: above it when it moved down, below when up.
        boxes.push_back(point.shift < 0 ? point.box.adjusted(0, 0, 0, -point.shift) : point.box.adjusted(0, -point.shift, 0, 0));
    }
}

} // namespace

bool withinOneEdit(const QString& a, const QString& b)
{
    return boundedEditDistance(graphemes(a), graphemes(b)) <= 1;
}

bool isNearReading(const QString& a, const QString& b)
{
    const auto ga = graphemes(a);
    const auto gb = graphemes(b);
    const std::size_t longer = std::max(ga.size(), gb.size());
    const std::size_t shorter = std::min(ga.size(), gb.size());
    return longer >= fuzzyMinimumLength && longer - shorter <= 1 && boundedEditDistance(ga, gb) <= 1;
}

bool isConfusedReading(const QString& a, const QString& b)
{
    const auto ga = graphemes(a);
    const auto gb = graphemes(b);
    return std::max(ga.size(), gb.size()) >= fuzzyMinimumLength && confusedEditDistance(ga, gb) <= 1;
}

void updateTracks(const std::vector<TextHit>& hits, std::vector<TextTrack>& active, std::vector<TextTrack>& finished,
                  double T, const SensitiveTextOptions& options, std::optional<double> previousReading,
                  const std::vector<PageScroll>& scrolls)
{
    for (auto it = active.begin(); it != active.end();) {
        // Unseen for longer than the tolerance while in sight, or long out of sight.
        const TextTrack::Sample& last = it->samples.back();
        Sight sight{false, last.time};
        if (T - last.time > options.gapTolerance)
            carried(last.rect, last.time, T, scrolls, &sight);
        if (T - last.time > std::max(options.gapTolerance, outOfSightTolerance)
            || (!sight.hidden && T - sight.since > options.gapTolerance)) {
            if (!it->nextReading)
                it->nextReading = T;
            finished.push_back(std::move(*it));
            it = active.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<TextHit> pool = hits;
    const std::vector<Place> places = expectedPlaces(hits, active, T, scrolls);
    matchPass(pool, active, T, options.maxJump, places);
    const auto shown = shownByNeighbours(active, places, T);
    matchPass(pool, active, T, options.maxFuzzyJump, places, &shown);
    // A line read twice in one frame (one kept from the reading before beside its new reading) is
    // one text: a hit left on the line a track took, reading its text as recognition confuses it,
    // is a reading of that track.
    std::erase_if(pool, [&](const TextHit& hit) {
        for (auto& track : active) {
            const TextTrack::Sample& last = track.samples.back();
            if (last.time != T || !onOneLine(hit.rect, last.rect))
                continue;
            if (hit.text == last.reading || isConfusedReading(hit.text, last.reading)) {
                ++track.readings[hit.text];
                return true;
            }
            if (isPieceOf(hit.text, last.reading) && withinColumns(hit.rect, last.rect))
                return true;
        }
        return false;
    });
    for (auto& track : active) {
        if (track.samples.back().time == T)
            track.nextReading.reset();
        else if (!track.nextReading)
            track.nextReading = T;
    }
    for (auto& hit : pool) {
        TextTrack track;
        track.text = hit.text;
        track.kind = hit.kind;
        track.samples.push_back({T, hit.rect, hit.roomTop, hit.roomBottom, hit.text});
        track.readings[hit.text] = 1;
        if (previousReading && *previousReading < T)
            track.previousReading = previousReading;
        active.push_back(std::move(track));
    }
}

SensitiveDetection makeDetection(const TextTrack& track, const SensitiveTextOptions& options, double duration,
                                 const std::vector<PageScroll>& scrolls)
{
    SensitiveDetection detection;
    detection.kind = track.kind;
    if (track.samples.empty()) {
        detection.text = track.text;
        return detection;
    }
    const double firstTime = track.samples.front().time;
    const double lastTime = track.samples.back().time;

    // The reading most readings agreed on names the finding, among those that read it whole: of
    // its kind's form, and no start or end of another such reading (the engine missed the rest).
    const auto whole = [&](const QString& reading) {
        if (!readsWhole(track.kind, reading))
            return false;
        const auto mark = [](QChar c) {
            return c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('@');
        };
        for (const auto& [other, count] : track.readings) {
            if (other.size() <= reading.size() || !readsWhole(track.kind, other))
                continue;
            // The rest joins at a mark ("….example" + ".pl", "l" + ".nguyen@…"), not inside a word.
            const qsizetype rest = other.size() - reading.size();
            if ((other.startsWith(reading) && mark(other[reading.size()]))
                || (other.endsWith(reading) && (mark(reading.front()) || mark(other[rest - 1]))))
                return false;
        }
        return true;
    };
    const bool anyWhole = std::any_of(track.readings.begin(), track.readings.end(),
                                      [&](const auto& reading) { return whole(reading.first); });
    detection.text = track.text;
    int bestCount = -1;
    for (const auto& [reading, count] : track.readings) {
        if (anyWhole && !whole(reading))
            continue;
        if (count > bestCount || (count == bestCount && readingLess(reading, detection.text))) {
            detection.text = reading;
            bestCount = count;
        }
    }
    std::vector<TextTrack::Sample> samples = track.samples;
    widenShortReadings(samples, detection.text);
    std::vector<QRectF> boxes;
    boxes.reserve(samples.size());
    QRectF all;
    for (const auto& sample : samples) {
        boxes.push_back(enlarged(sample));
        all = all.isNull() ? boxes.back() : all.united(boxes.back());
    }
    // A text the page scrolled while it showed moved, also when its readings lie close together
    // (read first as it came in at the end of a scroll): its blur must follow it in.
    const auto scrolled = [&] {
        const double from = std::min(firstTime, track.previousReading.value_or(firstTime));
        for (auto it = scrollsAfter(scrolls, from); it != scrolls.end() && it->time <= lastTime; ++it)
            if (inScroll(boxes.front(), *it) || inScroll(boxes.back(), *it))
                return true;
        return false;
    };
    const bool still = std::all_of(boxes.begin(), boxes.end(), [&](const QRectF& b) { return within(b, all, stillTolerance); })
                       && !scrolled();

    // Between readings the text may still be on screen: until the next recognition that did not
    // see it, and, when it moves (scrolling in), since the one before it was first read.
    const double end = std::max(lastTime + options.timePad, track.nextReading.value_or(lastTime));
    double start = firstTime - options.timePad;
    if (!still && track.previousReading)
        start = std::min(start, *track.previousReading);
    detection.startTime = std::max(0.0, start);
    detection.endTime = std::min(duration, end);
    std::vector<double> times;
    times.reserve(track.samples.size());
    for (const auto& sample : track.samples)
        times.push_back(sample.time);
    auto keyframeOf = [&](std::size_t i) { return keyframe(boxes[i], std::max(0.0, times[i] - detection.startTime)); };
    bool followedBefore = false;
    bool followedAfter = false;
    if (still) {
        detection.keyframes.push_back(keyframe(all, 0));
    } else {
        followScrolls(times, boxes, scrolls, detection.startTime, detection.endTime, followedBefore, followedAfter);
        addScrollEnds(times, boxes);
        auto& keys = detection.keyframes;
        auto nearLast = [&](std::size_t i) {
            const auto& k = keys.back();
            return within(boxes[i], QRectF(k.x, k.y, k.width, k.height), restTolerance);
        };
        const std::size_t n = boxes.size();
        std::size_t i = 0;
        while (i < n) {
            if (keys.empty() || !nearLast(i)) {
                keys.push_back(keyframeOf(i));
                ++i;
                continue;
            }
            if (i == n - 1) {
                keys.push_back(keyframeOf(i));
                break;
            }
            // At rest: skip the readings near the last keyframe, and mark where the rest ends.
            std::size_t j = i + 1;
            while (j < n && nearLast(j))
                ++j;
            if (j == n) {
                keys.push_back(keyframeOf(n - 1));
                break;
            }
            keys.push_back(keyframeOf(j - 1));
            keys.push_back(keyframeOf(j));
            i = j + 1;
        }
        // Over the stretches added before the first and after the last reading the blur goes on
        // the way the text moved, no further than a text may move between two readings.
        if (!followedBefore && track.previousReading && track.samples.size() >= 2
            && std::max(detection.startTime, *track.previousReading) < firstTime) {
            const double at = std::max(detection.startTime, *track.previousReading);
            const QRectF box = moved(boxes[0], boxes[1], times[0], times[1], at, options.maxJump);
            keys.insert(keys.begin(), keyframe(box, at - detection.startTime));
        }
        if (!followedAfter && track.nextReading && track.samples.size() >= 2
            && std::min(detection.endTime, *track.nextReading) > lastTime) {
            const double at = std::min(detection.endTime, *track.nextReading);
            const QRectF box = moved(boxes[n - 1], boxes[n - 2], times[n - 1], times[n - 2], at, options.maxJump);
            keys.push_back(keyframe(box, at - detection.startTime));
        }
    }

    detection.kind = track.kind;
    return detection;
}

} // namespace kelvara

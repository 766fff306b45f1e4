#include "model/BakedCursorMotion.h"

#include <QPointF>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace kelvara;

namespace {

const QSizeF kScreen(1512, 982);

// Samples at the pointer tracker's 120 Hz along a path given in points (y grows upward).
std::vector<CursorEvent> track(double from, double to, const std::function<QPointF(double)>& at)
{
    std::vector<CursorEvent> events;
    for (int k = 0;; ++k) {
        const double t = from + k / 120.0;
        if (t > to + 1e-9)
            break;
        const QPointF p = at(t);
        CursorEvent e;
        e.timestamp = t;
        e.x = p.x();
        e.y = p.y();
        events.push_back(e);
    }
    return events;
}

double smootherstep(double u)
{
    return u * u * u * (u * (6 * u - 15) + 10);
}

// Rest at `a` until `start`, move to `b` by `end` with a smooth profile, rest until `last`.
std::vector<CursorEvent> restMoveRest(QPointF a, QPointF b, double start, double end, double last)
{
    return track(0, last, [=](double t) {
        const double u = std::clamp((t - start) / (end - start), 0.0, 1.0);
        return a + (b - a) * smootherstep(u);
    });
}

// Time of the first baked sample farther than `points` from where the motion starts.
double departureTime(const BakedCursorMotion& m, double points)
{
    for (std::size_t k = 0; k < m.x.size(); ++k) {
        const double dx = (m.x[k] - m.x[0]) * kScreen.width();
        const double dy = (m.y[k] - m.y[0]) * kScreen.height();
        if (std::hypot(dx, dy) > points)
            return m.t0 + static_cast<double>(k) / m.sampleRate;
    }
    return INFINITY;
}

} // namespace

TEST(BakeCursorMotion, absentForUnusableInput)
{
    const auto events = restMoveRest({100, 100}, {200, 100}, 0.2, 0.4, 1);
    EXPECT_FALSE(bakeCursorMotion({}, 1, kScreen));
    EXPECT_FALSE(bakeCursorMotion(events, 0, kScreen));
    EXPECT_FALSE(bakeCursorMotion(events, -1, kScreen));
    EXPECT_FALSE(bakeCursorMotion(events, 1, QSizeF(0, 982)));
    EXPECT_FALSE(bakeCursorMotion(events, 1, QSizeF(1512, -1)));
    EXPECT_FALSE(bakeCursorMotion(events, NAN, kScreen));
}

// The path covers [first sample, duration] and nothing else: a stray sample far before the start
// or after the end (a damaged project) neither sizes the arrays nor changes the path.
TEST(BakeCursorMotion, samplesOutsideThePathAreLeftOut)
{
    const auto recorded = restMoveRest({100, 100}, {600, 300}, 0.5, 1.0, 1.5);
    auto withStrays = recorded;
    CursorEvent early;
    early.timestamp = -5e6;
    CursorEvent late;
    late.timestamp = 4.1e6;
    late.isClick = true;
    withStrays.insert(withStrays.begin(), early);
    withStrays.push_back(late);

    const auto clean = bakeCursorMotion(recorded, 2, kScreen);
    const auto baked = bakeCursorMotion(withStrays, 2, kScreen);
    ASSERT_TRUE(clean && baked);
    EXPECT_EQ(baked->t0, 0);
    EXPECT_EQ(baked->x.size(), 481u);
    EXPECT_EQ(baked->x, clean->x);
    EXPECT_EQ(baked->y, clean->y);
    EXPECT_EQ(baked->type, clean->type);
}

TEST(BakeCursorMotion, durationAtTheFirstSampleStillGivesTwoSamples)
{
    CursorEvent e;
    e.timestamp = 3;
    e.x = 756;
    e.y = 491;
    e.cursorType = CursorType::iBeam;
    const auto m = bakeCursorMotion(std::vector<CursorEvent>{e}, 3, kScreen);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->t0, 3);
    ASSERT_EQ(m->x.size(), 2u);
    for (const auto* array : {&m->y, &m->vx, &m->vy})
        EXPECT_EQ(array->size(), 2u);
    EXPECT_EQ(m->type, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_FLOAT_EQ(m->x[1], 0.5f);
    EXPECT_FLOAT_EQ(m->y[1], 0.5f);
}

TEST(BakeCursorMotion, withoutSmoothingIsTheResampledPathWithVelocities)
{
    // 302.4 points per second to the right, 98.2 per second downwards (y grows upward in points).
    auto events = track(1, 3, [](double t) { return QPointF(302.4 * (t - 1) + 100, 900 - 98.2 * (t - 1)); });
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i].cursorType = i < events.size() / 2 ? CursorType::arrow : CursorType::pointingHand;
    CursorBakeParameters plain;
    plain.smoothingEnabled = false;
    const auto m = bakeCursorMotion(events, 3, kScreen, plain);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->x.size(), 481u);
    for (std::size_t k = 0; k < m->x.size(); k += 60) {
        const double t = k / 240.0;
        EXPECT_NEAR(m->x[k], (302.4 * t + 100) / 1512, 1e-6);
        EXPECT_NEAR(m->y[k], 1 - (900 - 98.2 * t) / 982, 1e-6);
        EXPECT_NEAR(m->vx[k], 0.2, 1e-3);
        EXPECT_NEAR(m->vy[k], 0.1, 1e-3);
    }
    const auto smoothed = bakeCursorMotion(events, 3, kScreen);
    ASSERT_TRUE(smoothed);
    EXPECT_EQ(smoothed->type, m->type);
    EXPECT_EQ(m->type.front(), 0);
    EXPECT_EQ(m->type.back(), 2);
}

TEST(BakeCursorMotion, longGlideOnAStraightLineKeepsItsLengthAndEasesAtRest)
{
    // 1000 points to the right in 0.3 s between two rests.
    const QPointF from(100, 491);
    const QPointF to(1100, 491);
    const auto events = restMoveRest(from, to, 1.0, 1.3, 3.0);
    const auto m = bakeCursorMotion(events, 3.0, kScreen);
    ASSERT_TRUE(m);
    const double startX = from.x() / kScreen.width();
    const double endX = to.x() / kScreen.width();
    EXPECT_NEAR(m->x.front(), startX, 1e-4);
    EXPECT_NEAR(m->x.back(), endX, 1e-4);

    // The glide covers the whole distance, along the line, without turning back and without
    // jumps: 1000 points over a stretched glide never need more than 25 points per sample.
    const auto [lowest, highest] = std::minmax_element(m->x.begin(), m->x.end());
    EXPECT_NEAR(*lowest, startX, 2e-3);
    EXPECT_NEAR(*highest, endX, 2e-3);
    for (std::size_t k = 0; k < m->x.size(); ++k) {
        EXPECT_NEAR(m->y[k], 0.5, 1e-4) << k;
        if (k > 0) {
            ASSERT_GE(m->x[k], m->x[k - 1] - 5e-5) << k; // under 0.1 point of settling
            ASSERT_LT((m->x[k] - m->x[k - 1]) * kScreen.width(), 25) << k;
        }
    }
    const auto arrival = m->sample(1.6);
    ASSERT_TRUE(arrival);
    EXPECT_NEAR(arrival->x, endX, 2e-3);

    // Rest to rest: the glide is stretched to the target duration and starts and ends slowly.
    const double departure = departureTime(*m, 1);
    EXPECT_LT(departure, 0.95);
    double fastest = 0;
    for (float v : m->vx)
        fastest = std::max(fastest, static_cast<double>(std::fabs(v)));
    const auto justStarted = m->sample(departure + 0.02);
    ASSERT_TRUE(justStarted);
    EXPECT_LT(std::fabs(justStarted->vx), 0.25 * fastest);
}

TEST(BakeCursorMotion, quickMoveStartsEarlierInsideTheRestBeforeIt)
{
    // 300 points in 40 samples of 240 Hz after a two-second rest: the glide is stretched to 0.85 s.
    const auto events = restMoveRest({200, 400}, {500, 400}, 2.0, 2.0 + 39 / 240.0, 4.0);
    CursorBakeParameters keep;
    keep.reshapeMoves = false;
    const auto reshaped = bakeCursorMotion(events, 4.0, kScreen);
    const auto filtered = bakeCursorMotion(events, 4.0, kScreen, keep);
    ASSERT_TRUE(reshaped && filtered);
    EXPECT_GT(departureTime(*filtered, 1), 1.8);
    EXPECT_LT(departureTime(*reshaped, 1), 1.5);
    EXPECT_GT(departureTime(*reshaped, 0.01), 1.1);
    const auto end = reshaped->sample(4.0);
    ASSERT_TRUE(end);
    EXPECT_NEAR(end->x, 500 / kScreen.width(), 1e-3);
}

TEST(BakeCursorMotion, clickedSampleHoldsItsPositionAndIsNotGlidedThrough)
{
    // Arrive at the click point, click during a short pause, leave again. Without the click the
    // two moves would join into one glide that cuts the corner.
    const QPointF a(200, 200);
    const QPointF b(700, 600);
    const QPointF c(1200, 200);
    auto events = track(0, 3, [&](double t) {
        if (t < 1.0)
            return a + (b - a) * smootherstep(std::clamp((t - 0.5) / 0.48, 0.0, 1.0));
        return b + (c - b) * smootherstep(std::clamp((t - 1.03) / 0.45, 0.0, 1.0));
    });
    for (auto& e : events) {
        if (std::fabs(e.timestamp - 1.0) < 1e-6)
            e.isClick = true;
    }
    ASSERT_EQ(std::count_if(events.begin(), events.end(), [](const CursorEvent& e) { return e.isClick; }), 1);

    const auto m = bakeCursorMotion(events, 3, kScreen);
    ASSERT_TRUE(m);
    const auto atClick = m->sample(1.0);
    ASSERT_TRUE(atClick);
    EXPECT_NEAR(atClick->x * kScreen.width(), b.x(), 3);
    EXPECT_NEAR((1 - atClick->y) * kScreen.height(), b.y(), 3);

    auto unclicked = events;
    for (auto& e : unclicked)
        e.isClick = false;
    const auto cut = bakeCursorMotion(unclicked, 3, kScreen);
    ASSERT_TRUE(cut);
    const auto corner = cut->sample(1.0);
    ASSERT_TRUE(corner);
    EXPECT_GT(std::hypot(corner->x * kScreen.width() - b.x(), (1 - corner->y) * kScreen.height() - b.y()), 20);
}

TEST(BakeCursorMotion, shortMovesKeepTheirSamples)
{
    const auto events = restMoveRest({600, 400}, {604, 400}, 1.0, 1.2, 2.5);
    CursorBakeParameters keep;
    keep.reshapeMoves = false;
    const auto reshaped = bakeCursorMotion(events, 2.5, kScreen);
    const auto filtered = bakeCursorMotion(events, 2.5, kScreen, keep);
    ASSERT_TRUE(reshaped && filtered);
    EXPECT_EQ(reshaped->x, filtered->x);
    EXPECT_EQ(reshaped->y, filtered->y);
}

TEST(BakedCursorMotion, sampleAtTime)
{
    BakedCursorMotion m;
    m.sampleRate = 4;
    m.t0 = 10;
    m.x = {0.1f, 0.5f, 0.9f};
    m.y = {0.2f, 0.4f, 0.6f};
    m.vx = {1, 2, 3};
    m.vy = {-1, -2, -3};
    m.type = {0, 2, 20 + 21};

    const struct {
        std::string name;
        double t;
        double x;
        double vy;
        CursorType type;
    } cases[] = {
        {"before t0 the first sample", 9, 0.1f, -1, CursorType::arrow},
        {"exactly t0", 10, 0.1f, -1, CursorType::arrow},
        {"a quarter in keeps the earlier shape", 10.0625, 0.1f + 0.25 * (0.5f - 0.1f), -1.25, CursorType::arrow},
        {"the midpoint takes the later shape", 10.125, 0.1f + 0.5 * (0.5f - 0.1f), -1.5, CursorType::pointingHand},
        {"shape bytes wrap around the 21 shapes", 10.4, 0.5f + 0.6 * (0.9f - 0.5f), -2.6, CursorType::help},
        {"after the last sample the last sample", 11, 0.9f, -3, CursorType::help},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = m.sample(c.t);
        ASSERT_TRUE(s);
        EXPECT_NEAR(s->x, c.x, 1e-6);
        EXPECT_NEAR(s->vy, c.vy, 1e-9);
        EXPECT_EQ(s->cursorType, c.type);
    }
    EXPECT_FALSE(BakedCursorMotion{}.sample(0));

    // Shifting in time is a copy with another origin.
    BakedCursorMotion shifted = m;
    shifted.t0 = 0;
    EXPECT_NEAR(shifted.sample(0.125)->x, m.sample(10.125)->x, 1e-12);

    // Arrays of unequal length (a motion assembled by hand) are read only as far as all reach.
    BakedCursorMotion ragged = m;
    ragged.vx.resize(2);
    ragged.type.clear();
    EXPECT_FALSE(ragged.sample(10.4));
    ragged.type = m.type;
    const auto end = ragged.sample(11);
    ASSERT_TRUE(end);
    EXPECT_NEAR(end->x, 0.5f, 1e-6);
    EXPECT_EQ(end->cursorType, CursorType::pointingHand);
}

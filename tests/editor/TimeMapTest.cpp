#include "editor/TimeMap.h"
#include "support/RandomSeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kelvara {
namespace {

struct Setup {
    double duration;
    std::vector<CutPair> cuts;
    std::vector<SpeedRange> speeds;

    TimeMap map() const { return TimeMap(duration, cuts, speeds); }
};

enum class Query { edited, sourceFromEdited, outsideCuts };

struct Case {
    std::string name;
    Setup setup;
    double editedDuration;
    std::vector<std::tuple<Query, double, double>> checks;
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<Case> cases()
{
    using enum Query;
    return {
        {"empty", {60, {}, {}}, 60,
         {{edited, 12, 12}, {edited, -1, 0}, {edited, 70, 60}, {sourceFromEdited, 33, 33}, {sourceFromEdited, 61, 60}}},
        {"zero duration", {0, {}, {}}, 0,
         {{edited, 5, 0}, {sourceFromEdited, 5, 0}, {outsideCuts, 5, 0}}},
        {"cut in the middle", {60, {{10, 20}}, {}}, 50,
         {{edited, 5, 5}, {edited, 10, 10}, {edited, 15, 10}, {edited, 20, 10}, {edited, 25, 15},
          {edited, 60, 50}, {edited, 99, 50}, {edited, -3, 0},
          {sourceFromEdited, 9.5, 9.5}, {sourceFromEdited, 10, 20}, {sourceFromEdited, 15, 25},
          {sourceFromEdited, 50, 60}, {sourceFromEdited, 99, 60}, {sourceFromEdited, -1, 0},
          {outsideCuts, 9.99, 9.99}, {outsideCuts, 10, 20}, {outsideCuts, 15, 20}, {outsideCuts, 20, 20},
          {outsideCuts, 21, 21}}},
        {"cut at the start", {60, {{0, 2}}, {}}, 58,
         {{sourceFromEdited, 0, 2}, {outsideCuts, 0, 2}, {edited, 0, 0}, {edited, 1, 0}, {edited, 2, 0}}},
        {"cut at the end", {60, {{50, 60}}, {}}, 50,
         {{outsideCuts, 55, 60}, {sourceFromEdited, 50, 60}, {edited, 55, 50}}},
        {"speed 2", {60, {}, {{10, 30, 2}}}, 50,
         {{edited, 5, 5}, {edited, 10, 10}, {edited, 20, 15}, {edited, 30, 20}, {edited, 40, 30}, {edited, 60, 50},
          {sourceFromEdited, 5, 5}, {sourceFromEdited, 10, 10}, {sourceFromEdited, 15, 20},
          {sourceFromEdited, 20, 30}, {sourceFromEdited, 30, 40}, {sourceFromEdited, 50, 60}}},
        {"speed 0.5", {60, {}, {{10, 20, 0.5}}}, 70,
         {{edited, 20, 30}, {sourceFromEdited, 15, 12.5}, {sourceFromEdited, 20, 15}, {sourceFromEdited, 30, 20}}},
        {"speed 1 is no change", {60, {}, {{10, 20, 1}}}, 60, {{edited, 15, 15}, {sourceFromEdited, 15, 15}}},
        // Speeds below the floor play at the floor in every direction, not only in the length.
        {"speed 0 plays at the floor", {60, {}, {{10, 11, 0}}}, 69,
         {{edited, 11, 20}, {edited, 60, 69}, {sourceFromEdited, 15, 10.5}}},
        {"speed 0.05 plays at the floor", {60, {}, {{10, 11, 0.05}}}, 69, {{edited, 11, 20}, {edited, 60, 69}}},
        {"negative speed plays at the floor", {60, {}, {{10, 11, -3}}}, 69, {{edited, 11, 20}}},
        {"NaN speed plays at the floor", {60, {}, {{10, 11, nan}}}, 69, {{edited, 11, 20}}},
        // A cut inside a speed range is removed once: 10 + 2.5 + 5 + 70 s play.
        {"cut inside a speed range", {100, {{15, 20}}, {{10, 30, 2}}}, 87.5,
         {{edited, 40, 27.5}, {edited, 15, 12.5}, {edited, 17, 12.5}, {edited, 20, 12.5},
          {sourceFromEdited, 25, 37.5}, {sourceFromEdited, 12.5, 20}, {outsideCuts, 16, 20}}},
        {"cut across a speed range's end", {100, {{25, 35}}, {{10, 30, 2}}}, 82.5,
         {{edited, 25, 17.5}, {edited, 35, 17.5}, {edited, 40, 22.5}}},
        {"later speed range wins", {100, {}, {{10, 30, 2}, {20, 40, 4}}}, 80,
         {{edited, 20, 15}, {edited, 30, 17.5}, {edited, 40, 20}, {sourceFromEdited, 17.5, 30}}},
        {"later speed range wins, other order", {100, {}, {{20, 40, 4}, {10, 30, 2}}}, 82.5,
         {{edited, 30, 20}, {edited, 40, 22.5}}},
        {"a later range at speed 1 overrides nothing", {100, {}, {{10, 30, 2}, {15, 20, 1}}}, 90,
         {{edited, 30, 20}}},
        {"overlapping unsorted cuts", {60, {{30, 40}, {10, 20}, {15, 35}}, {}}, 30,
         {{edited, 25, 10}, {edited, 45, 15}, {outsideCuts, 12, 40}, {outsideCuts, 38, 40}, {sourceFromEdited, 10, 40}}},
    };
}

TEST(TimeMap, PartExamplesAndOverlaps)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const TimeMap map = c.setup.map();
        EXPECT_NEAR(map.editedDuration(), c.editedDuration, 1e-12);
        for (const auto& [query, in, expected] : c.checks) {
            double got = 0;
            switch (query) {
            case Query::edited: got = map.editedTimeFromSource(in); break;
            case Query::sourceFromEdited: got = map.sourceTimeFromEdited(in); break;
            case Query::outsideCuts: got = map.sourceTimeOutsideCuts(in); break;
            }
            EXPECT_NEAR(got, expected, 1e-12) << "query " << int(query) << " at " << in;
        }
    }
}

TEST(TimeMap, SpeedSavingsMatchTheSimpleFormulaWhenNothingInteracts)
{
    // length × (1 − 1/max(speed, 0.1)) per range.
    const TimeMap map(100, std::vector<CutPair>{{70, 80}}, std::vector<SpeedRange>{{10, 20, 2}, {30, 40, 0.5}, {50, 51, 0}});
    EXPECT_NEAR(map.speedSavings(), 5.0 - 10.0 - 9.0, 1e-12);
    EXPECT_NEAR(map.editedDuration(), 100 - 10 - map.speedSavings(), 1e-12);
}

TEST(TimeMap, RateSpansAreDisjointPiecesOfTheMap)
{
    const TimeMap map(100, std::vector<CutPair>{{15, 20}}, std::vector<SpeedRange>{{10, 30, 2}});
    const std::vector<TimeRateSpan> expected{{10, 15, 2}, {15, 20, 0}, {20, 30, 2}};
    EXPECT_EQ(map.timeRateSpans(), expected);

    const TimeMap touching(60, std::vector<CutPair>{{10, 20}, {20, 25}}, std::vector<SpeedRange>{});
    EXPECT_EQ(touching.timeRateSpans(), (std::vector<TimeRateSpan>{{10, 25, 0}}));
}

// The inverse walk over rate spans, step by step as the timeline draws it; with disjoint spans it
// must agree with the map itself.
double inverseOverSpans(const std::vector<TimeRateSpan>& spans, double e, double duration)
{
    double prevEnd = 0;
    for (const auto& span : spans) {
        const double gap = span.start - prevEnd;
        if (gap >= 0) {
            if (e < gap)
                return prevEnd + e;
            e -= gap;
        }
        if (span.rate != 0) {
            const double length = (span.end - span.start) / span.rate;
            if (e < length)
                return span.start + span.rate * e;
            e -= length;
        }
        prevEnd = span.end;
    }
    return clampToRange(prevEnd + e, duration);
}

TEST(TimeMap, PropertiesOnRandomEdits)
{
    std::mt19937 rng(test::randomSeed(20240611));
    std::uniform_real_distribution<double> unit(0, 1);
    const double speedsOnOffer[] = {0.02, 0.1, 0.25, 0.5, 1, 1.5, 2, 4, 8};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const double duration = 1 + unit(rng) * 200;
        std::vector<CutPair> cuts;
        std::vector<SpeedRange> speeds;
        const int cutCount = int(unit(rng) * 5);
        const int speedCount = int(unit(rng) * 5);
        for (int i = 0; i < cutCount; ++i) {
            const double a = unit(rng) * duration * 1.1 - 0.05 * duration;
            cuts.push_back({a, a + unit(rng) * duration * 0.2});
        }
        for (int i = 0; i < speedCount; ++i) {
            const double a = unit(rng) * duration;
            speeds.push_back({a, a + unit(rng) * duration * 0.3, speedsOnOffer[int(unit(rng) * 9)]});
        }
        const TimeMap map(duration, cuts, speeds);
        const double editedDuration = map.editedDuration();
        const auto spans = map.timeRateSpans();

        double mapped = 0;
        double previousEnd = 0;
        for (const auto& span : spans) {
            EXPECT_GE(span.start, previousEnd);
            mapped += span.start - previousEnd;
            if (span.rate > 0)
                mapped += (span.end - span.start) / span.rate;
            previousEnd = span.end;
        }
        mapped += duration - previousEnd;
        EXPECT_NEAR(mapped, editedDuration, 1e-9);
        EXPECT_NEAR(map.editedTimeFromSource(duration), editedDuration, 1e-9);

        double previous = -1;
        for (int i = 0; i <= 2000; ++i) {
            const double t = duration * i / 2000.0;
            const double e = map.editedTimeFromSource(t);
            EXPECT_GE(e, previous - 1e-12) << "not monotonic at " << t;
            previous = e;
            EXPECT_GE(e, 0);
            EXPECT_LE(e, editedDuration);

            const double outside = map.sourceTimeOutsideCuts(t);
            if (outside == t && t < duration) {
                EXPECT_NEAR(map.sourceTimeFromEdited(e), t, 1e-9) << "round trip at " << t;
            }

            const double edited = editedDuration * i / 2000.0;
            const double back = map.sourceTimeFromEdited(edited);
            // The span walk subtracts as it goes, so at the very end its rounding may stop one span
            // early; the end itself is checked through the round trip below.
            const double reference = inverseOverSpans(spans, edited, duration);
            if (i < 2000 && map.sourceTimeOutsideCuts(reference) == reference) {
                EXPECT_NEAR(back, reference, 1e-9);
            } else if (i < 2000) {
                // Rounding put the span walk on a cut's start; both name the same edited moment.
                EXPECT_NEAR(map.editedTimeFromSource(reference), edited, 1e-9);
            }
            EXPECT_NEAR(map.editedTimeFromSource(back), edited, 1e-9);
            EXPECT_EQ(map.sourceTimeOutsideCuts(back), back) << "inverse lands in a cut at " << edited;
        }
    }
}

// Many overlapping ranges, in any order and with odd ends (reversed, empty, outside the
// recording, infinite, not a number): at every moment the map plays at the rate the rules give
// directly: 0 where any cut holds it, else the speed of the last listed range at other than
// normal speed that holds it, else 1.
TEST(TimeMap, EachMomentPlaysAtTheRateOfWhatHoldsIt)
{
    const unsigned seed = test::randomSeed(20261215);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const double inf = std::numeric_limits<double>::infinity();
    const double speedsOnOffer[] = {0.02, 0.25, 0.5, 1, 2, 4, nan, -1};
    const auto oddOr = [&](double value) {
        const double roll = unit(rng);
        return roll < 0.03 ? nan : roll < 0.06 ? inf : roll < 0.09 ? -inf : value;
    };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const double duration = 1 + unit(rng) * 100;
        std::vector<CutPair> cuts;
        std::vector<SpeedRange> speeds;
        for (int i = int(unit(rng) * 40); i > 0; --i) {
            const double a = unit(rng) * duration * 1.2 - 0.1 * duration;
            cuts.push_back({oddOr(a), oddOr(a + (unit(rng) - 0.1) * duration * 0.1)});
        }
        for (int i = int(unit(rng) * 40); i > 0; --i) {
            const double a = unit(rng) * duration * 1.2 - 0.1 * duration;
            speeds.push_back({oddOr(a), oddOr(a + (unit(rng) - 0.1) * duration * 0.5), speedsOnOffer[int(unit(rng) * 8)]});
        }
        const TimeMap map(duration, cuts, speeds);
        const auto spans = map.timeRateSpans();
        for (int i = 0; i < 500; ++i) {
            const double t = unit(rng) * duration;
            double expected = 1;
            for (const auto& [start, end] : cuts)
                if (start <= t && t < end)
                    expected = 0;
            for (auto it = speeds.rbegin(); expected != 0 && it != speeds.rend(); ++it)
                if (it->speed != 1 && it->start <= t && t < it->end) {
                    expected = TimeMap::playableSpeed(it->speed);
                    break;
                }
            double rate = 1;
            for (const auto& span : spans)
                if (span.start <= t && t < span.end)
                    rate = span.rate;
            ASSERT_EQ(rate, expected) << "seed " << seed << ", at " << t << " of " << duration;
        }
    }
}

TEST(TimeMap, ClampTakesTheLimitFirst)
{
    EXPECT_EQ(clampToRange(5, 3), 3);
    EXPECT_EQ(clampToRange(-5, 3), 0);
    EXPECT_EQ(clampToRange(2, -1), 0);
    EXPECT_EQ(clampToRange(1.5, 3), 1.5);
}

} // namespace
} // namespace kelvara

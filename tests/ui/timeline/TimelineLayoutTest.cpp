// The timeline's pure rules: time and x, ruler ticks, texts, clip extents after cuts and speed
// changes, reorder slots, drop index, trim steps, the selection clamp and the split rule.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "ui/timeline/AudioSection.h"
#include "ui/timeline/TimelineHeader.h"
#include "ui/timeline/TimelineLayout.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace kelvara::timeline {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Edit {
    std::vector<double> clips = {};        // source durations, in order
    std::vector<CutPair> cuts = {};        // source times
    std::vector<SpeedSegment> speeds = {}; // source times
    double playhead = 0;                // edited time
};

std::shared_ptr<EditorState> makeState(const Edit& edit)
{
    auto state = EditorState::create();
    std::vector<VideoClip> clips;
    double total = 0;
    int n = 0;
    for (const double d : edit.clips) {
        VideoClip clip;
        clip.sourceURL = QUrl::fromLocalFile(QStringLiteral("/recordings/screen.mp4"));
        clip.sourceStartTime = total;
        clip.sourceDuration = d;
        clip.sourceTotalDuration = 1000;
        clip.label = QStringLiteral("Clip %1").arg(++n);
        clips.push_back(clip);
        total += d;
    }
    PlaybackRuntime::set(state->duration, total);
    DocumentRestore::set(state->videoClips, clips);
    DocumentRestore::set(state->cutRegions, edit.cuts);
    DocumentRestore::set(state->speedSegments, edit.speeds);
    PlaybackRuntime::set(state->currentTime, edit.playhead);
    return state;
}

SpeedSegment speedRange(double start, double end, double speed)
{
    SpeedSegment s;
    s.startTime = start;
    s.endTime = end;
    s.speed = speed;
    return s;
}

TEST(TimelineLayout, TimeAndPositionStayFiniteForEveryDuration)
{
    struct Case {
        double t, D, W, x;
    } const cases[] = {
        {5, 20, 400, 100}, {20, 20, 400, 400}, {5, 0, 400, 0}, {5, -3, 400, 0}, {5, nan, 400, 0}, {5, inf, 400, 0}, {5, 20, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(timeToX(c.t, c.D, c.W), c.x) << c.t << " " << c.D << " " << c.W;
    struct Back {
        double x, D, W, t;
    } const backs[] = {{100, 20, 400, 5}, {-10, 20, 400, 0}, {500, 20, 400, 20}, {nan, 20, 400, 0}, {100, 0, 400, 0}, {100, inf, 400, 0}};
    for (const auto& b : backs)
        EXPECT_DOUBLE_EQ(xToTime(b.x, b.D, b.W), b.t) << b.x << " " << b.D;
    EXPECT_DOUBLE_EQ(contentWidth(800, 2.5), 2000);
    EXPECT_DOUBLE_EQ(contentWidth(800, 9), 3200);
    EXPECT_DOUBLE_EQ(contentWidth(800, nan), 800);
}

TEST(TimelineLayout, RulerTicksAndLabels)
{
    struct Case {
        double D;
        std::size_t count;
        std::vector<const char*> firstLabels;
        const char* lastLabel;
    } const cases[] = {
        {4.9, 10, {"0:00", "0:00.5", "0:01", "0:01.5"}, "0:04.5"},
        {4, 9, {"0:00", "0:00.5", "0:01"}, "0:04"},
        {5, 6, {"0:00", "0:01"}, "0:05"},
        {125, 13, {"0:00", "0:10"}, "2:00"},
        {3600, 361, {"0:00"}, "60:00"},
    };
    for (const auto& c : cases) {
        const RulerScale scale = rulerScale(c.D);
        const auto xs = rulerTickXs(400, c.D);
        ASSERT_EQ(scale.count, c.count) << c.D;
        ASSERT_EQ(xs.size(), c.count) << c.D;
        for (std::size_t i = 0; i < c.firstLabels.size(); ++i)
            EXPECT_EQ(rulerTickLabel(scale.time(i)), QString::fromLatin1(c.firstLabels[i])) << c.D << " tick " << i;
        EXPECT_EQ(rulerTickLabel(scale.time(scale.count - 1)), QString::fromLatin1(c.lastLabel)) << c.D;
        EXPECT_DOUBLE_EQ(xs.front(), 0);
        EXPECT_LE(xs.back(), 400) << c.D;
    }
    // An axis without a usable length has no ticks, and a huge one is bounded, not endless.
    for (const double D : {0.0, -1.0, nan, inf}) {
        EXPECT_EQ(rulerScale(D).count, 0u) << D;
        EXPECT_TRUE(rulerTickXs(400, D).empty()) << D;
    }
    EXPECT_EQ(rulerScale(1e15).count, std::size_t(maximumRulerTicks));
    EXPECT_EQ(rulerTickXs(400, 1e15).size(), std::size_t(maximumRulerTicks));
}

// No two ruler labels read the same: the half-second ticks of a short edit carry their tenth.
TEST(TimelineLayout, RulerLabelsNeverRepeat)
{
    for (const double D : {0.8, 2.0, 4.0, 4.99, 5.0, 29.5, 119.0, 600.0}) {
        const RulerScale scale = rulerScale(D);
        for (std::size_t i = 1; i < scale.count; ++i)
            EXPECT_NE(rulerTickLabel(scale.time(i)), rulerTickLabel(scale.time(i - 1))) << D << " tick " << i;
    }
    const struct {
        double t;
        const char* label;
    } labels[] = {{0, "0:00"}, {0.5, "0:00.5"}, {59.5, "0:59.5"}, {59.96, "1:00"}, {61, "1:01"}, {-2, "0:00"}, {3600, "60:00"}};
    for (const auto& l : labels)
        EXPECT_EQ(rulerTickLabel(l.t), QString::fromLatin1(l.label)) << l.t;
}

// Ruler labels stay whole inside the track's margins at both ends and never touch each other.
TEST(TimelineLayout, RulerLabelsStayInsideTheMargins)
{
    const double margin = 11;
    const double gap = 6;
    const struct {
        const char* name;
        double W;
        std::vector<double> xs;
        std::vector<double> widths;
        std::vector<std::optional<double>> lefts;
    } cases[] = {
        {"first and last pulled in", 400, {0, 200, 400}, {30, 30, 30}, {-11, 185, 381}},
        {"crowded: every other one", 100, {0, 20, 40, 60}, {20, 20, 20, 20}, {-10, std::nullopt, 30, std::nullopt}},
        {"wider than the axis", 10, {0}, {40, 40}, {-11}},
        {"none", 100, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto lefts = rulerLabelLefts(c.xs, c.widths, c.W, margin, gap);
        ASSERT_EQ(lefts.size(), c.lefts.size()) << c.name;
        for (std::size_t i = 0; i < lefts.size(); ++i) {
            ASSERT_EQ(lefts[i].has_value(), c.lefts[i].has_value()) << c.name << " " << i;
            if (lefts[i]) {
                EXPECT_DOUBLE_EQ(*lefts[i], *c.lefts[i]) << c.name << " " << i;
            }
        }
    }
}

// A clip block's texts keep clear of the cut marks and speed bars drawn over it: they take the
// widest stretch clear of them, inside the trim handles.
TEST(TimelineLayout, ClipTextsKeepClearOfCutMarksAndSpeedBars)
{
    const struct {
        const char* name;
        double left, width;
        std::vector<double> marks;
        TextSpan span;
        std::vector<std::pair<double, double>> bands = {};
    } cases[] = {
        {"no marks", 100, 200, {}, {114, 172}},
        {"a mark outside", 100, 200, {50, 400}, {114, 172}},
        {"a mark in the middle: the wider side", 100, 200, {180}, {185.5, 100.5}},
        {"two marks: the widest stretch", 0, 300, {60, 100}, {105.5, 180.5}},
        {"a mark on a handle", 0, 200, {10}, {15.5, 170.5}},
        {"marks all over", 0, 60, {20, 30, 40}, {14, 0.5}},
        {"a speed bar in the middle: the wider side", 0, 425, {}, {14, 152}, {{166, 272}}},
        {"a speed bar and a mark", 0, 425, {100}, {272, 139}, {{166, 272}}},
        {"a speed bar over the whole block", 0, 200, {}, {14, 0}, {{-10, 250}}},
        {"a speed bar outside", 0, 200, {}, {14, 172}, {{300, 400}}},
    };
    for (const auto& c : cases) {
        const TextSpan span = clipTextSpan(c.left, c.width, c.marks, c.bands);
        EXPECT_DOUBLE_EQ(span.left, c.span.left) << c.name;
        EXPECT_DOUBLE_EQ(span.width, c.span.width) << c.name;
        for (const double mark : c.marks)
            EXPECT_FALSE(mark + 2.5 > span.left && mark - 2.5 < span.left + span.width) << c.name << " mark " << mark;
        for (const auto& [a, b] : c.bands)
            EXPECT_FALSE(span.width > 0 && b > span.left && a < span.left + span.width) << c.name << " band " << a;
    }
}

TEST(TimelineLayout, TextsIgnoreTheLocale)
{
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    struct Case {
        QString (*format)(double);
        double value;
        const char* expected;
    } const cases[] = {
        {formatClipDuration, 0.4, "0s"},
        {formatClipDuration, 59.4, "59s"},
        {formatClipDuration, 59.6, "60s"},
        {formatClipDuration, 60, "1m 0s"},
        {formatClipDuration, 125.9, "2m 5s"},
        {formatClipDuration, 3599, "59m 59s"},
        {formatClipDuration, 3600, "60m 0s"},
        {formatClipDuration, nan, "0s"},
        {formatClipDuration, inf, "0s"},
        {formatFlagTime, 0, "0:00.00"},
        {formatFlagTime, 3.25, "0:03.25"},
        {formatFlagTime, 75.5, "1:15.50"},
        {formatFlagTime, 600, "10:00.00"},
        {formatFlagTime, 59.999, "1:00.00"},
        {formatFlagTime, 119.996, "2:00.00"},
        {formatFlagTime, -4, "0:00.00"},
        {formatSpeed, 0.25, "0.25\u00D7"},
        {formatSpeed, 1, "1\u00D7"},
        {formatSpeed, 1.25, "1.2\u00D7"},
        {formatSpeed, 1.5, "1.5\u00D7"},
        {formatSpeed, 4, "4\u00D7"},
        {formatPlaybackSpeed, 1, "1\u00D7"},
        {formatPlaybackSpeed, 0.75, "0.75\u00D7"},
        {scalePercentText, 1.25, "125%"},
        {volumePercentText, 0.999, "99%"},
        {volumePercentText, 0.456, "45%"},
        {volumePercentText, 1, "100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.format(c.value), QString::fromUtf8(c.expected)) << c.value;
    EXPECT_EQ(visibleTrackCountText(1), QStringLiteral("1 visible timeline"));
    EXPECT_EQ(visibleTrackCountText(2), QStringLiteral("2 visible timelines"));
    std::setlocale(LC_ALL, "C");
}

// Blocks, seams, reorder slots and the drop index all stand where the edit plays each boundary.
TEST(TimelineLayout, ClipBoundariesFollowCutsAndSpeedChanges)
{
    struct Case {
        const char* name;
        Edit edit;
        std::vector<EditedSpan> spans;
    } const cases[] = {
        {"plain", {{10, 10}}, {{0, 10}, {10, 20}}},
        {"cut in the first clip", {{10, 10}, {{5, 7}}}, {{0, 8}, {8, 18}}},
        {"cut across the seam", {{10, 10}, {{8, 12}}}, {{0, 8}, {8, 16}}},
        {"double speed in the second clip", {{10, 10}, {}, {speedRange(12, 16, 2)}}, {{0, 10}, {10, 18}}},
        {"half speed in the first clip", {{10, 10}, {}, {speedRange(0, 4, 0.5)}}, {{0, 14}, {14, 24}}},
    };
    for (const auto& c : cases) {
        const auto state = makeState(c.edit);
        const auto spans = clipEditedSpans(*state);
        ASSERT_EQ(spans.size(), c.spans.size()) << c.name;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_NEAR(spans[i].start, c.spans[i].start, 1e-9) << c.name << " clip " << i;
            EXPECT_NEAR(spans[i].end, c.spans[i].end, 1e-9) << c.name << " clip " << i;
        }
        const double D = state->editedDuration();
        const auto xs = slotBoundaryXs(spans, D, 400);
        ASSERT_EQ(xs.size(), spans.size() + 1);
        for (std::size_t k = 1; k < spans.size(); ++k)
            EXPECT_NEAR(xs[k], blockGeometry(spans[k], D, 400).first, 1e-9) << c.name << " slot " << k;
    }
}

// A clip's block names how long it plays on the timeline: a 42 s recording with 5 s cut and the
// rest but a second at double speed plays 19 s, the length of the whole edit.
TEST(TimelineLayout, ClipBlocksNameTheirEditedLength)
{
    const auto one = makeState({{42}, {{0, 5}}, {speedRange(5, 41, 2)}});
    EXPECT_NEAR(clipEditedLength(*one, editedAxis(*one), 0), 19, 1e-9);
    EXPECT_NEAR(clipEditedLength(*one, editedAxis(*one), 0), one->editedDuration(), 1e-9);
    EXPECT_EQ(formatClipDuration(clipEditedLength(*one, editedAxis(*one), 0)), QStringLiteral("19s"));

    const auto two = makeState({{10, 32}, {{8, 12}}, {speedRange(12, 42, 2)}});
    EXPECT_NEAR(clipEditedLength(*two, editedAxis(*two), 0), 8, 1e-9);
    EXPECT_NEAR(clipEditedLength(*two, editedAxis(*two), 1), 15, 1e-9);
    EXPECT_EQ(clipEditedLength(*two, editedAxis(*two), 2), 0);
    EXPECT_EQ(clipEditedLength(*two, editedAxis(*two), -1), 0);
}

TEST(TimelineLayout, ReorderSlotIsTheNearestBoundary)
{
    struct Case {
        std::vector<double> boundaries;
        double p;
        bool usable;
        int slot;
    } const cases[] = {
        {{0, 100, 200, 300}, 190, true, 2},
        {{0, 100, 200, 300}, 150, true, 1}, // halfway keeps the lower slot
        {{0, 100, 200, 300}, 300, true, 3},
        {{0, 100, 200, 300}, nan, true, 0},
        {{0, 100, 200, 300}, 40, false, 3},
        {{0}, 40, true, 0},
        // Three 10 s clips with 6 s cut from the first: boundaries at edited 0, 4, 14, 24.
        {{0, 400.0 * 4 / 24, 400.0 * 14 / 24, 400}, 400.0 * 4.5 / 24, true, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reorderSlot(c.boundaries, c.p, c.usable), c.slot) << c.p;
}

TEST(TimelineLayout, DropIndexAndDropTime)
{
    const auto plain = clipEditedSpans(*makeState({{10, 10}}));
    const auto cut = clipEditedSpans(*makeState({{10, 10}, {{2, 8}}})); // first clip plays 4 s
    struct Case {
        const std::vector<EditedSpan>* spans;
        double t;
        int index;
    } const cases[] = {
        {&plain, 4, 0}, {&plain, 5, 1}, {&plain, 16, 2}, {&plain, 25, 2}, {&cut, 3, 1}, {&cut, 5, 1}, {&cut, 10, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dropIndex(*c.spans, c.t), c.index) << c.t;
    EXPECT_EQ(dropIndex({}, 3), 0);
    EXPECT_DOUBLE_EQ(dropTime(524, 524, 2, 20), 10);
    EXPECT_DOUBLE_EQ(dropTime(5, 524, 1, 20), 0);
    EXPECT_DOUBLE_EQ(dropTime(300, 524, 1, 0), 0);
    EXPECT_DOUBLE_EQ(dropTime(300, 524, 1, nan), 0);
}

TEST(TimelineLayout, SnapPicksTheNearestCandidateEarlierFirst)
{
    struct Case {
        double proposed;
        std::vector<double> candidates;
        bool bypass;
        bool snapped;
        double x;
    } const cases[] = {
        {113, {0, 400, 120}, false, true, 120},
        {112, {0, 400, 120}, false, false, 112},
        {105, {100, 110}, false, true, 100}, // equal distances: the earlier candidate
        {113, {0, 400, 120}, true, false, 113},
        {nan, {0}, false, false, nan},
    };
    for (const auto& c : cases) {
        const Snap s = snapToCandidates(c.proposed, c.candidates, c.bypass);
        EXPECT_EQ(s.snapped, c.snapped) << c.proposed;
        if (!std::isnan(c.x)) {
            EXPECT_DOUBLE_EQ(s.x, c.x) << c.proposed;
        }
    }
}

// The pull is measured on the axis of the drag's first event, in seconds of that axis.
TEST(TimelineLayout, TrimStepsMeasureThePullOnTheFrozenAxis)
{
    struct Case {
        const char* name;
        bool isLeft;
        double pull;
        bool shift;
        double playhead;
        double start;
        double duration;
        bool snapped;
    } const cases[] = {
        {"right handle 50 points in", false, -50, true, 0, 0, 5, false},
        {"right handle past the start", false, -150, true, 0, 0, 0.1, false},
        {"left handle 20 points in", true, 20, true, 0, 2, 8, false},
        {"right edge to within 7 points of the playhead", false, 13, false, 12, 0, 12, true},
        {"right edge 8 points from the playhead", false, 12, false, 12, 0, 11.2, false},
        {"shift disables the snap", false, 13, true, 12, 0, 11.3, false},
    };
    for (const auto& c : cases) {
        auto state = makeState({{10, 10}, {}, {}, c.playhead});
        const auto drag = beginTrim(*state, 0, c.isLeft, 200);
        ASSERT_TRUE(drag) << c.name;
        // The edit's length changing under the drag does not change the measure.
        DocumentRestore::modify(state->videoClips, [](std::vector<VideoClip>& clips) { clips[0].sourceDuration = 3; });
        const TrimStep step = trimStep(*drag, c.pull, c.shift);
        EXPECT_NEAR(step.sourceStart, c.start, 1e-9) << c.name;
        EXPECT_NEAR(step.duration, c.duration, 1e-9) << c.name;
        EXPECT_EQ(step.snapped, c.snapped) << c.name;
    }
    auto state = makeState({{10, 10}});
    EXPECT_FALSE(beginTrim(*state, 2, false, 200));
    EXPECT_FALSE(beginTrim(*makeState({}), 0, false, 200));
    EXPECT_NEAR(trimStep(*beginTrim(*state, 0, false, 200), nan, true).duration, 10, 1e-9);
}

TEST(TimelineLayout, SelectionClampWhenTheEditShrinks)
{
    struct Case {
        Selection before;
        double D;
        Selection after;
    } const cases[] = {
        {{3, 9}, 5, {3, 5}}, {{4.98, 9}, 5, {}}, {{6, 9}, 5, {}}, {{1, 2}, 5, {1, 2}}, {{9, 3}, 5, {5, 3}}, {{1, 2}, nan, {}}, {{1, std::nullopt}, 0, {0, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clampSelection(c.before, c.D), c.after);
    EXPECT_FALSE(hasSelection({1, 1.04}));
    EXPECT_TRUE(hasSelection({1.06, 1}));
}

// The clip menu offers the split exactly when the split would cut that clip: the playhead is
// compared on the clips' own axis, after mapping it out of edited time.
TEST(TimelineLayout, SplitRuleAgreesWithTheSplit)
{
    struct Case {
        const char* name;
        Edit edit;
        int clip;
        bool enabled;
    } const cases[] = {
        {"inside the first clip", {{10, 10}, {}, {}, 5}, 0, true},
        {"0.05 s from the end", {{10, 10}, {}, {}, 9.95}, 0, false},
        {"0.06 s from the end", {{10, 10}, {}, {}, 9.94}, 0, true},
        {"other clip", {{10, 10}, {}, {}, 5}, 1, false},
        {"before a cut at the clip's end", {{10, 10}, {{8, 10}}, {}, 7.97}, 0, true},
        {"after a cut, in the second clip", {{10, 10}, {{2, 6}}, {}, 7}, 1, true},
        {"after a double-speed range", {{10, 10}, {}, {speedRange(0, 8, 2)}, 6.5}, 1, true},
        {"inside a double-speed range", {{10, 10}, {}, {speedRange(0, 8, 2)}, 5.5}, 1, false},
    };
    for (const auto& c : cases) {
        auto state = makeState(c.edit);
        EXPECT_EQ(canSplitClipAtPlayhead(*state, c.clip), c.enabled) << c.name;
        if (!c.enabled)
            continue;
        const auto before = state->videoClips().size();
        const auto id = state->videoClips()[std::size_t(c.clip)].id;
        state->splitAtPlayhead();
        ASSERT_EQ(state->videoClips().size(), before + 1) << c.name;
        EXPECT_EQ(state->videoClips()[std::size_t(c.clip)].id, id) << c.name << ": the split cut another clip";
    }
}

TEST(TimelineLayout, WaveformBars)
{
    std::vector<float> peaks(50);
    for (std::size_t i = 0; i < peaks.size(); ++i)
        peaks[i] = float(i) / 49.0f;
    const auto bars = waveformBarHeights(300, &peaks, QStringLiteral("x"), true);
    ASSERT_EQ(bars.size(), 100u);
    EXPECT_DOUBLE_EQ(bars[0], 3);
    EXPECT_DOUBLE_EQ(bars[1], 3);
    EXPECT_DOUBLE_EQ(bars[99], 21);
    EXPECT_EQ(waveformBarHeights(5, nullptr, QStringLiteral("x"), true).size(), 1u);
    EXPECT_EQ(waveformBarHeights(nan, nullptr, QStringLiteral("x"), true).size(), 1u);
    const std::vector<float> broken{nan, 1e9f};
    for (const double h : waveformBarHeights(30, reinterpret_cast<const std::vector<float>*>(&broken), QStringLiteral("x"), true))
        EXPECT_TRUE(h >= 3 && h <= 21) << h;
    for (const bool smooth : {false, true}) {
        const auto a = waveformBarHeights(300, nullptr, QStringLiteral("System Audio"), smooth);
        EXPECT_EQ(a, waveformBarHeights(300, nullptr, QStringLiteral("System Audio"), smooth));
        for (const double h : a)
            EXPECT_TRUE(h >= 3 && h <= 17) << h;
    }
}

TEST(TimelineLayout, AudioRowsAndSilencing)
{
    auto state = EditorState::create();
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, 0);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    AudioTrack music;
    music.name = QStringLiteral("Music");
    AudioTrack voice;
    voice.name = QStringLiteral("Voice");
    voice.isSoloed = true;
    DocumentRestore::set(state->audioTracks, {music, voice});
    const auto rows = audioRows(*state);
    ASSERT_EQ(rows.size(), 4u);
    const bool silenced[] = {true, true, true, false};
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].silenced, silenced[i]) << i;
    EXPECT_FALSE(rows[0].soloed);
    EXPECT_TRUE(rows[3].soloed.value_or(false));
}

TEST(TimelineLayout, VisibleTrackCount)
{
    auto state = EditorState::create();
    TimelineViewState view;
    EXPECT_EQ(TimelineHeader::visibleTrackCount(*state, view), 3); // clips, zoom, overlays
    view.showZoomTrack = view.showOverlayTracks = false;
    EXPECT_EQ(TimelineHeader::visibleTrackCount(*state, view), 1);
    view.showAudioTrack = true;
    EXPECT_EQ(TimelineHeader::visibleTrackCount(*state, view), 2);
}

} // namespace
} // namespace kelvara::timeline

// The timeline, the preview's composition and the export description are three readings of one
// edit. A random run of edits (split, reorder, trims of both edges, speed, cuts, clip deletion, undo
// and redo) checks after every step, before any composition rebuild has answered, that all three
// give the edit the same length and show the same footage at every sampled edited time.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "export/ExportSource.h"
#include "export/ExportTimeline.h"
#include "model/ClipTrackLength.h"
#include "platform/media/MovieAsset.h"
#include "playback/ExportConfigBuilder.h"
#include "playback/PreviewComposition.h"

#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

namespace kelvara::test {
namespace {

// One tick of the composition's clock: each clip boundary is rounded once to it.
constexpr double kTick = 1.0 / MediaTime::defaultTimescale;

// The file time shown at composition time `t`; none in a gap.
std::optional<double> compositionFileTime(const Composition& composition, double t)
{
    for (const auto& segment : composition.videoSegments())
        if (segment.at.seconds() <= t && t < segment.end().seconds())
            return segment.source.start.seconds() + (t - segment.at.seconds());
    return std::nullopt;
}

// The file time the export reads at clip-track time `t`; none past its pieces.
std::optional<double> exportFileTime(const ExportSource& source, double t)
{
    for (const auto& piece : source.pieces)
        if (piece.position <= t && t < piece.position + piece.duration)
            return piece.fileStart + (t - piece.position);
    return std::nullopt;
}

struct Readings {
    Composition composition;
    ExportConfig config;
    ExportSource source;
};

class EditAgreement : public TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        FixtureMovieSpec spec;
        spec.duration = 20;
        spec.fps = 10;
        spec.width = 64;
        spec.height = 48;
        path = fixtureMovie(spec);
        auto info = MovieAsset::probe(path);
        ASSERT_TRUE(info);
        // The clips never reach past the picture, so every edited time has a frame.
        total = std::min(*info->duration, info->firstVideoTrack()->duration.value_or(*info->duration));
        probes.emplace(path, std::move(info));
        DocumentRestore::set(state->recordingURL, QUrl::fromLocalFile(path));
        VideoClip clip;
        clip.sourceURL = QUrl::fromLocalFile(path);
        clip.sourceDuration = total;
        clip.sourceTotalDuration = total;
        clip.label = QStringLiteral("screen");
        DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip});
    }

    // The preview's composition as a rebuild places the clips, and the export's description and
    // source as an export opens them.
    Readings read() const
    {
        Readings r;
        const auto& clips = state->videoClips();
        CompositionAssembly assembly{emptyComposition({}), {}};
        const auto placements = clipPlacements(clips);
        for (std::size_t i = 0; i < clips.size(); ++i)
            placeClip(assembly, clips[i], placements[i], {}, std::nullopt, {}, probes);
        assembly.composition.extendTo(clipTrackLength(clips));
        r.composition = assembly.composition;
        r.config = makeExportConfig(*state, AppSettings(), {});
        auto source = openExportSource(path, r.config.videoClips);
        EXPECT_TRUE(source) << (source ? "" : source.error().message.toStdString());
        if (source)
            r.source = *source;
        return r;
    }

    void checkAgreement(std::mt19937& random)
    {
        const auto& clips = state->videoClips();
        const Readings r = read();
        const ExportTimeline timeline(r.source.duration, r.config);

        // One length: the clip track's, on the timeline, in the composition and in the export.
        ASSERT_NEAR(state->duration(), clipTrackSeconds(clips), 1e-9) << "the timeline measures another track";
        ASSERT_NEAR(r.source.duration, state->duration(), 1e-9) << "the export reads another track";
        ASSERT_NEAR(r.composition.duration().seconds(), state->duration(), kTick / 2 + 1e-9);
        const double edited = state->editedDuration();
        ASSERT_NEAR(timeline.outputDuration(), edited, 1e-9) << "the export's length differs from the timeline's";
        const auto ranges = speedRanges();
        const TimeMap preview(r.composition.duration().seconds(), state->cutRegions(), ranges);
        // Half a tick of track, played at most four times slower.
        ASSERT_NEAR(preview.editedDuration(), edited, kTick / 2 / TimeMap::slowestOfferedSpeed + 1e-9)
            << "the preview's length differs from the timeline's";

        if (!(edited > 0.01))
            return;
        std::vector<double> boundaries{0};
        for (const auto& clip : clips)
            boundaries.push_back(boundaries.back() + clipLengthOnTrack(clip));
        std::uniform_real_distribution<double> anywhere(0, edited);
        for (int i = 0; i < 8; ++i) {
            const double e = i == 0 ? 0.0 : anywhere(random);
            // Where the preview player is sent for edited time e.
            const double shown = state->sourceTimeOutsideCuts(state->sourceTimeFromEdited(e));
            const double exported = timeline.timeMap().sourceTimeFromEdited(e);
            SCOPED_TRACE(testing::Message() << "edited " << e << " → track " << exported);
            ASSERT_NEAR(shown, exported, 1e-9) << "preview and export play another moment of the track";
            // A tick either side of a clip boundary the composition may still show the neighbour.
            if (std::any_of(boundaries.begin(), boundaries.end(), [&](double b) { return std::abs(b - shown) < 2 * kTick; }))
                continue;
            const auto previewFile = compositionFileTime(r.composition, shown);
            const auto exportFile = exportFileTime(r.source, exported);
            ASSERT_TRUE(previewFile && exportFile)
                << (previewFile ? "" : "no composition frame ") << (exportFile ? "" : "no export piece ") << clips.front().sourceStartTime
                << "+" << clips.front().sourceDuration << " pieces " << r.source.pieces.size() << " segments "
                << r.composition.videoSegments().size();
            EXPECT_NEAR(*previewFile, *exportFile, kTick + 1e-9) << "preview and export show other footage";
        }
    }

    std::vector<SpeedRange> speedRanges() const
    {
        std::vector<SpeedRange> ranges;
        for (const auto& segment : state->speedSegments())
            ranges.push_back({segment.startTime, segment.endTime, segment.speed});
        return ranges;
    }

    QString path;
    double total = 0;
    MediaProbes probes;
    std::shared_ptr<EditorState> state = EditorState::create();
};

TEST_F(EditAgreement, TimelinePreviewAndExportAgreeThroughRandomEdits)
{
    constexpr unsigned seed = 45105;
    std::cout << "random edit seed " << seed << std::endl;
    std::mt19937 random(seed);
    const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    const auto index = [&](std::size_t n) { return int(std::uniform_int_distribution<std::size_t>(0, n - 1)(random)); };
    const double speeds[] = {0.25, 0.5, 1.5, 2, 4};

    for (int step = 0; step < 300; ++step) {
        const auto& clips = state->videoClips();
        const std::size_t n = clips.size();
        const double edited = state->editedDuration();
        const int op = index(11);
        SCOPED_TRACE(testing::Message() << "step " << step << ", edit " << op << ", " << n << " clips");
        switch (op) {
        case 0: // split at the playhead
            if (n < 30) {
                PlaybackRuntime::set(state->currentTime, uniform(0, edited));
                state->splitVideoClipAtPlayhead();
            }
            break;
        case 1: // reorder by drag
            if (n >= 2)
                state->moveVideoClip(index(n), index(n + 1));
            break;
        case 2:   // left trim, at times past the start of the file
        case 3: { // right trim, at times past its end
            const VideoClip clip = clips[std::size_t(index(n))];
            const double length = std::max(0.1, clip.sourceDuration + uniform(-4, 6));
            if (op == 2)
                state->trimVideoClip(clip.id, clip.sourceStartTime + (clip.sourceDuration - length), length);
            else
                state->trimVideoClip(clip.id, clip.sourceStartTime, length);
            break;
        }
        case 4: // speed over a marked range
            DocumentRestore::set(state->markIn, uniform(0, edited));
            DocumentRestore::set(state->markOut, uniform(0, edited));
            state->addSpeedSegment(speeds[index(std::size(speeds))]);
            break;
        case 5: // cut a marked range
            DocumentRestore::set(state->markIn, uniform(0, edited));
            DocumentRestore::set(state->markOut, std::min(edited, *state->markIn() + uniform(0.05, 3)));
            state->cutMarkedRange();
            break;
        case 6: // delete a clip, as the clip track does
            if (n >= 2) {
                state->pushUndo();
                const QUuid id = clips[std::size_t(index(n))].id;
                state->rippleEditVideoClips([&] { state->removeVideoClip(id); });
            }
            break;
        case 7:
        case 8:
            state->undo();
            break;
        case 9:
            state->redo();
            break;
        case 10:
            if (!state->speedSegments().empty())
                state->removeSpeedSegment(state->speedSegments()[std::size_t(index(state->speedSegments().size()))].id);
            break;
        }
        checkAgreement(random);
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace kelvara::test

// The composition rebuild: cleaned microphone files, clip placement, loudness, audio mix and the
// hand-over of a new preview player. A run lives on the main thread and waits for every piece of
// file work, which runs on the thread pool; after each wait it checks that no newer rebuild was
// asked for and that the editor is still open, and otherwise ends, deleting what it made itself.

#include "playback/PreviewPlayback.h"

#include "core/MainThread.h"
#include "core/StartupStages.h"
#include "editor/PlaybackRuntime.h"
#include "model/ClipTrackLength.h"
#include "playback/EnhancedMicCache.h"
#include "playback/PreviewComposition.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/TemporaryFolder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace kelvara {

struct PreviewPlayback::RebuildRun {
    std::weak_ptr<EditorState> state;
    std::uint64_t generation = 0;
    std::shared_ptr<TaskHandle> task;
    bool started = false;

    AudioEnhancerSettings settings;
    std::optional<int> microphoneTrackIndex;
    double stageCeiling = 1.0;

    std::vector<QUrl> recordings;
    std::size_t nextRecording = 0;
    std::map<QUrl, QString> enhancedBySource;

    std::vector<int> audioTrackIndices;
    std::vector<VideoClip> clips;
    std::vector<ClipPlacement> placements;
    std::size_t nextClip = 0;
    MediaProbes probes;
    CompositionAssembly assembly;
};

namespace {

bool loudnessStageFollows(const EditorState& state)
{
    return state.volumeNormalization() && state.sourceMicrophoneTrackIndex() && !state.videoClips().empty();
}

// Raises the shown progress to `value`; it never falls back while a run is working.
void raiseProgress(EditorState& state, double value)
{
    const auto& current = state.audioEnhanceProgress();
    if (!current || !std::isfinite(value))
        return;
    value = std::clamp(value, 0.0, 1.0);
    if (value > *current)
        PlaybackRuntime::set(state.audioEnhanceProgress, value);
}

} // namespace

bool PreviewPlayback::isCurrent(const RebuildRun& run) const
{
    const auto state = run.state.lock();
    return state && !state->isTornDown() && state->compositionRebuildGeneration() == run.generation &&
           !(run.task && run.task->isCancelled());
}

void PreviewPlayback::rebuildComposition(EditorState& state, std::uint64_t generation, std::shared_ptr<TaskHandle> task)
{
    auto run = std::make_shared<RebuildRun>();
    run->state = state.weak_from_this();
    run->generation = generation;
    run->task = std::move(task);
    // The run starts from the event loop, so a burst of edits ends up as one run.
    std::weak_ptr<PreviewPlayback> weak = weak_from_this();
    m_pendingRun = run;
    postToMainThread(weak, [run](PreviewPlayback& self) {
        if (!self.m_holding)
            self.startRun(run);
    });
}

void PreviewPlayback::startPendingRebuild()
{
    m_holding = false;
    if (auto run = std::exchange(m_pendingRun, nullptr))
        startRun(run);
}

void PreviewPlayback::startRun(const std::shared_ptr<RebuildRun>& run)
{
    if (run->started)
        return;
    run->started = true;
    markStartupStage("preview player's build starts");
    if (m_pendingRun == run)
        m_pendingRun.reset();
    if (!isCurrent(*run))
        return;
    auto state = run->state.lock();
    run->settings = enhanceSettings(*state);
    run->microphoneTrackIndex = state->sourceMicrophoneTrackIndex();
    run->audioTrackIndices = compositionAudioTrackIndices(state->sourceSystemAudioTrackIndex(), run->microphoneTrackIndex);
    run->assembly.composition = emptyComposition(run->audioTrackIndices);
    const bool loudness = loudnessStageFollows(*state);
    run->stageCeiling = loudness ? 0.95 : 1.0;

    if (run->microphoneTrackIndex && producesEnhancedFile(run->settings)) {
        for (const auto& clip : state->videoClips())
            if (std::find(run->recordings.begin(), run->recordings.end(), clip.sourceURL) == run->recordings.end())
                run->recordings.push_back(clip.sourceURL);
        PlaybackRuntime::set(state->audioEnhanceProgress, 0.0);
        enhanceNextRecording(run);
        return;
    }
    if (loudness)
        PlaybackRuntime::set(state->audioEnhanceProgress, 0.0);
    placeNextClip(run);
}

void PreviewPlayback::enhanceNextRecording(const std::shared_ptr<RebuildRun>& run)
{
    if (!isCurrent(*run))
        return;
    if (run->nextRecording >= run->recordings.size()) {
        placeNextClip(run);
        return;
    }
    auto state = run->state.lock();
    const QUrl recording = run->recordings[run->nextRecording];
    const EnhanceCacheKey key{recording, *run->microphoneTrackIndex, run->settings};
    if (const auto cached = cachedEnhancedMicFile(*state, key)) {
        run->enhancedBySource[recording] = *cached;
        raiseProgressAfterRecording(run);
        ++run->nextRecording;
        enhanceNextRecording(run);
        return;
    }
    const auto output = newTemporaryAudioFile(QStringLiteral("mic-enhanced"));
    if (!output || !m_options.microphone.enhance) {
        if (output)
            removeWithoutFollowing(*output);
        raiseProgressAfterRecording(run);
        ++run->nextRecording;
        enhanceNextRecording(run);
        return;
    }

    // Progress reaches the main thread at most every 0.25 s per file, plus the final report.
    const double n = double(run->recordings.size());
    const double base = double(run->nextRecording) / n;
    const double share = 1.0 / n;
    const double scale = run->stageCeiling;
    struct Throttle {
        std::mutex mutex;
        std::optional<std::chrono::steady_clock::time_point> last;
    };
    auto throttle = std::make_shared<Throttle>();
    std::weak_ptr<EditorState> weakState = run->state;
    const std::uint64_t generation = run->generation;
    auto progress = [throttle, weakState, generation, base, share, scale](double p) {
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(throttle->mutex);
            if (p < 1.0 && throttle->last && now - *throttle->last < std::chrono::milliseconds(250))
                return;
            throttle->last = now;
        }
        const double value = scale * (base + p * share);
        postToMainThread(weakState, [generation, value](EditorState& state) {
            if (state.compositionRebuildGeneration() == generation)
                raiseProgress(state, value);
        });
    };

    MicrophoneEnhancementRequest request{recording.toLocalFile(), *run->microphoneTrackIndex, run->settings, *output};
    auto enhance = m_options.microphone.enhance;
    auto task = run->task ? run->task : std::make_shared<TaskHandle>();
    std::weak_ptr<PreviewPlayback> weak = weak_from_this();
    runInBackground(
        [enhance, request, progress, task]() -> std::optional<QString> { return enhance(request, progress, *task); },
        [weak, run, output = *output](Result<std::optional<QString>> file) {
            auto self = weak.lock();
            if (!self) {
                removeWithoutFollowing(output);
                return;
            }
            // A clean-up that failed outright leaves the recorded track, like one that produced nothing.
            self->recordEnhanced(run, output, file ? std::move(*file) : std::nullopt);
        });
}

void PreviewPlayback::recordEnhanced(const std::shared_ptr<RebuildRun>& run, const QString& output, std::optional<QString> file)
{
    const bool produced = file && *file == output;
    // A superseded run keeps nothing: its file would displace or orphan the one the newer run
    // plays, so it goes at once.
    if (!isCurrent(*run) || !produced) {
        removeWithoutFollowing(output);
        if (!isCurrent(*run))
            return;
    } else {
        auto state = run->state.lock();
        const QUrl recording = run->recordings[run->nextRecording];
        const EnhanceCacheKey key{recording, *run->microphoneTrackIndex, run->settings};
        auto dropped = pruneEnhancedMicCache(*state, recording, *run->microphoneTrackIndex, key);
        insertEnhancedMicFile(*state, key, output);
        run->enhancedBySource[recording] = output;
        std::vector<QString> stillPlayed = m_playedPaths;
        if (const auto& shown = state->composition())
            for (const auto& path : shown->composition().sourcePaths())
                stillPlayed.push_back(path);
        for (const auto& gone : dropped) {
            if (gone == output)
                continue;
            if (std::find(stillPlayed.begin(), stillPlayed.end(), gone) != stillPlayed.end())
                m_retiredFiles.push_back(gone);
            else
                removeWithoutFollowing(gone);
        }
    }
    raiseProgressAfterRecording(run);
    ++run->nextRecording;
    enhanceNextRecording(run);
}

void PreviewPlayback::raiseProgressAfterRecording(const std::shared_ptr<RebuildRun>& run)
{
    if (auto state = run->state.lock())
        raiseProgress(*state, run->stageCeiling * double(run->nextRecording + 1) / double(run->recordings.size()));
}

void PreviewPlayback::placeNextClip(const std::shared_ptr<RebuildRun>& run)
{
    if (!isCurrent(*run))
        return;
    auto state = run->state.lock();
    if (run->nextClip == 0 && run->clips.empty()) {
        run->clips = state->videoClips();
        run->placements = clipPlacements(run->clips);
    }
    if (run->nextClip >= run->clips.size()) {
        measureLoudness(run);
        return;
    }

    // The clip's recording and its cleaned microphone file are probed off the main thread, each
    // once per run.
    const VideoClip& clip = run->clips[run->nextClip];
    std::vector<QString> unknown;
    if (!clip.isOffline) {
        std::vector<QString> paths{clip.sourceURL.toLocalFile()};
        if (const auto cleaned = run->enhancedBySource.find(clip.sourceURL); cleaned != run->enhancedBySource.end())
            paths.push_back(cleaned->second);
        for (const auto& path : paths) {
            if (run->probes.contains(path))
                continue;
            // A file probed before and unchanged needs no trip off the main thread.
            if (auto known = MovieAsset::probed(path))
                run->probes.emplace(path, std::move(*known));
            else
                unknown.push_back(path);
        }
    }
    auto place = [](PreviewPlayback& self, const std::shared_ptr<RebuildRun>& current) {
        if (!self.isCurrent(*current))
            return;
        auto model = current->state.lock();
        const VideoClip& placed = current->clips[current->nextClip];
        placeClip(current->assembly, placed, current->placements[current->nextClip], current->audioTrackIndices,
                  model->sourceMicrophoneTrackIndex(), current->enhancedBySource, current->probes);
        ++current->nextClip;
        self.placeNextClip(current);
    };
    if (unknown.empty()) {
        place(*this, run);
        return;
    }
    std::weak_ptr<PreviewPlayback> weak = weak_from_this();
    runInBackground(
        [unknown]() {
            MediaProbes probes;
            for (const auto& path : unknown)
                probes.emplace(path, MovieAsset::probe(path));
            return probes;
        },
        [weak, run, place](Result<MediaProbes> probes) {
            if (probes)
                run->probes.merge(*probes);
            if (auto self = weak.lock())
                place(*self, run);
        });
}

void PreviewPlayback::measureLoudness(const std::shared_ptr<RebuildRun>& run)
{
    if (!isCurrent(*run))
        return;
    auto state = run->state.lock();
    // Offline or unreadable clips at the end still take their length, black and silent.
    run->assembly.composition.extendTo(clipTrackLength(run->clips));

    if (!loudnessStageFollows(*state)) {
        finishWithGain(run, 1.0f);
        return;
    }
    raiseProgress(*state, std::min(run->stageCeiling, 1.0));
    const QUrl first = state->videoClips().front().sourceURL;
    const int micTrack = *state->sourceMicrophoneTrackIndex();
    std::optional<QString> measured;
    if (run->assembly.usedEnhanced.contains(first))
        if (const auto found = run->enhancedBySource.find(first); found != run->enhancedBySource.end())
            measured = found->second;
    std::optional<QString> extractTo;
    if (!measured) {
        extractTo = newTemporaryAudioFile(QStringLiteral("mic-lufs"));
        if (!extractTo) {
            finishWithGain(run, 1.0f);
            return;
        }
    }

    const auto microphone = m_options.microphone;
    const QString recording = first.toLocalFile();
    std::weak_ptr<PreviewPlayback> weak = weak_from_this();
    runInBackground(
        [microphone, measured, extractTo, recording, micTrack]() -> float {
            auto gainOf = [&](const QString& path) {
                return microphone.loudnessGain ? microphone.loudnessGain(path, loudnessTargetLUFS) : 1.0f;
            };
            if (measured)
                return gainOf(*measured);
            std::optional<QString> extracted;
            if (microphone.extractForMeasurement)
                extracted = microphone.extractForMeasurement(recording, micTrack, *extractTo);
            const float gain = extracted && *extracted == *extractTo ? gainOf(*extractTo) : 1.0f;
            removeWithoutFollowing(*extractTo);
            return gain;
        },
        [weak, run, onCleaned = measured.has_value()](Result<float> gain) {
            if (auto self = weak.lock())
                self->finishWithGain(run, gain ? *gain : 1.0f, onCleaned && gain);
        });
}

void PreviewPlayback::finishWithGain(const std::shared_ptr<RebuildRun>& run, float gain, bool measuredOnCleaned)
{
    // A superseded run leaves the gain to the newer one: the export reads it.
    if (!isCurrent(*run))
        return;
    auto state = run->state.lock();
    PlaybackRuntime::set(state->micLoudnessGain, std::isfinite(gain) && gain >= 0 ? gain : 1.0f);
    PlaybackRuntime::set(state->micLoudnessGainOfCleanedMicrophone, measuredOnCleaned);
    PlaybackRuntime::set(state->audioEnhanceProgress, std::nullopt);
    applyAudioMix(run->assembly.composition, run->audioTrackIndices, state->sourceMicrophoneTrackIndex(),
                  state->systemAudioVolume(), state->micVolume(), state->micLoudnessGain());
    // Published with its mix, so what the model shows is what the player plays.
    PlaybackRuntime::set(state->composition, std::make_shared<PreviewComposition>(run->assembly.composition, run->audioTrackIndices));
    if (!isCurrent(*run))
        return;
    installPreviewPlayer(run);
}

void PreviewPlayback::installPreviewPlayer(const std::shared_ptr<RebuildRun>& run)
{
    if (!isCurrent(*run))
        return;
    auto state = run->state.lock();
    PlaybackRuntime::set(state->duration, clipTrackSeconds(state->videoClips()));

    if (auto observer = state->timeObserver())
        observer->remove();
    state->setTimeObserver(nullptr);
    if (auto observer = state->statusObserver())
        observer->remove();
    state->setStatusObserver(nullptr);
    state->stopPreviewDisplayLink();
    if (!isCurrent(*run))
        return;

    PlayerOptions options = playerOptions();
    // Its first frame is chosen with them, as soon as it has loaded.
    options.cuts = FrameCuts(state->cutRegions());
    auto player = std::make_shared<Player>(run->assembly.composition, std::move(options));
    markStartupStage("preview player made");
    const bool wasPlaying = state->isPlaying();
    PlaybackRuntime::set(state->player, player);
    player->setVolume(float(state->previewVolume()));
    std::weak_ptr<PreviewPlayback> weak = weak_from_this();
    std::weak_ptr<Player> item = player;
    auto observation = player->observeStatus([weak, item, wasPlaying](PlayerStatus status) {
        postToMainThread(weak, [item, status, wasPlaying](PreviewPlayback& self) {
            if (auto shown = item.lock())
                self.handlePlayerItemStatus(shown, status, wasPlaying);
        });
    });
    state->setStatusObserver(std::make_shared<PlayerObserverToken>(std::move(observation)));
    m_playedPaths = run->assembly.composition.sourcePaths();
    deleteRetiredFiles(m_playedPaths);
}

void PreviewPlayback::deleteRetiredFiles(const std::vector<QString>& stillPlayed)
{
    std::vector<QString> kept;
    for (const auto& file : m_retiredFiles) {
        if (std::find(stillPlayed.begin(), stillPlayed.end(), file) != stillPlayed.end())
            kept.push_back(file);
        else
            removeWithoutFollowing(file);
    }
    m_retiredFiles = std::move(kept);
}

} // namespace kelvara

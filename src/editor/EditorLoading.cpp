// Completing `EditorState` from the media files, and closing it.

#include "editor/EditorState.h"

#include "editor/EditorRuntime.h"
#include "core/Identifiers.h"
#include "core/MainThread.h"
#include "editor/WebcamThumbnail.h"
#include "platform/system/TemporaryFolder.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kelvara {

void EditorState::loadRecordingInfo(const QUrl& url)
{
    // Known already: the clip and the preview's player come before the window is built, and the
    // player loads beside its building.
    if (auto known = MovieAsset::probed(url.toLocalFile())) {
        applyRecordingInfo(url, *known);
        return;
    }
    std::weak_ptr<EditorState> weak = weak_from_this();
    MovieAsset::load(url.toLocalFile(), nullptr, [weak, url](Result<MovieInfo> info) {
        if (auto state = weak.lock())
            state->applyRecordingInfo(url, info);
    });
}

void EditorState::awaitRecordingDetails()
{
    awaitsRecordingDetails = true;
}

void EditorState::applyRecordingInfo(const QUrl& url, const Result<MovieInfo>& info)
{
    if (m_tornDown)
        return;
    awaitsRecordingDetails = false;
    const QString name = QFileInfo(url.toLocalFile()).completeBaseName();
    if (!info) {
        if (videoClips().empty())
            mediaLoadError = QStringLiteral("\"%1\" could not be opened: %2").arg(name, info.error().message);
        return;
    }
    const auto seconds = info->duration;
    const bool usable = seconds && std::isfinite(*seconds) && *seconds > 0;
    if (videoClips().empty()) {
        if (usable) {
            duration = *seconds;
            VideoClip clip;
            clip.id = newUuid();
            clip.sourceURL = url;
            clip.sourceStartTime = 0;
            clip.sourceDuration = *seconds;
            clip.sourceTotalDuration = *seconds;
            clip.label = name;
            videoClips = std::vector<VideoClip>{clip};
            mediaLoadError = std::nullopt;
            scheduleCompositionRebuild();
            rebakeCursorMotion();
        } else {
            // Without a real length there is no track to edit; say so instead of making a 0 s clip.
            mediaLoadError = QStringLiteral("\"%1\" has no readable duration.").arg(name);
        }
    }
    const auto track = info->firstVideoTrack();
    if (!track || track->naturalSize.isEmpty())
        return;
    videoPixelSize = QSizeF(track->naturalSize);
}

void EditorState::rebakeCursorMotion()
{
    if (cursorEvents().empty() || !(screenWidth() > 0) || !(screenHeight() > 0)) {
        bakedCursorMotion = std::nullopt;
        return;
    }
    auto events = cursorEvents();
    const double length = duration();
    const QSizeF size(screenWidth(), screenHeight());
    const std::uint64_t generation = ++m_bakeGeneration;
    std::weak_ptr<EditorState> weak = weak_from_this();
    runInBackground(
        [events = std::move(events), length, size]() { return bakeRecordingCursorMotion(events, length, size); },
        [weak, generation](Result<std::optional<BakedCursorMotion>> motion) {
            auto state = weak.lock();
            if (!state || state->m_tornDown || state->m_bakeGeneration != generation)
                return;
            // A bake that failed (out of memory) leaves no motion: the raw samples are drawn.
            state->bakedCursorMotion = motion ? std::move(motion).value() : std::nullopt;
        });
}

void EditorState::loadWebcamVideo(int slot, std::optional<QUrl> url, double startOffset)
{
    if (slot < 0 || std::size_t(slot) >= cameras().size())
        return;
    const auto index = std::size_t(slot);
    cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[index].url = url; });
    cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[index].thumbnail = std::nullopt; });
    cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[index].startOffset = std::max(startOffset, 0.0); });
    if (index == 0) {
        cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[0].enabled = url.has_value(); });
    } else if (url && !cameras()[index].enabled) {
        cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[index].enabled = true; });
    }
    if (!url) {
        cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[index].player = nullptr; });
        return;
    }

    std::weak_ptr<EditorState> weak = weak_from_this();
    const QUrl movie = *url;
    pickWebcamThumbnail(movie.toLocalFile(), nullptr, [weak, index, movie](std::optional<QImage> image) {
        auto state = weak.lock();
        if (!state || state->m_tornDown)
            return;
        // A slot that has been given another movie meanwhile keeps its own picture.
        if (state->cameras()[index].url != std::optional<QUrl>(movie))
            return;
        state->cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[index].thumbnail = std::move(image); });
    });

    std::shared_ptr<Player> cameraPlayer = m_services ? m_services->makeCameraPlayer(movie) : nullptr;
    cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[index].player = cameraPlayer; });
    syncCameraPlayers(0, true, false);
}

std::function<void()> EditorState::scheduleLastSettingsSave()
{
    std::weak_ptr<EditorState> weak = weak_from_this();
    return [weak]() {
        postToMainThread(weak, [](EditorState& state) {
            if (state.m_lastSettingsSaver)
                state.m_lastSettingsSaver(state);
        });
    };
}

void EditorState::teardown()
{
    // From here on, results of work still in flight are dropped; a rebuild still running is
    // superseded, so it hands nothing over.
    m_tornDown = true;
    ++m_compositionRebuildGeneration;

    EditorRuntime& runtime = *m_runtime;
    if (auto observer = runtime.loopObserver) {
        observer->remove();
        runtime.loopObserver = nullptr;
    }
    if (m_lastSettingsSaver)
        m_lastSettingsSaver(*this);
    if (auto timer = runtime.autosaveTimer) {
        timer->stop();
        runtime.autosaveTimer = nullptr;
    }
    if (auto observer = runtime.timeObserver)
        observer->remove();
    runtime.timeObserver = nullptr;
    if (auto observer = runtime.statusObserver) {
        observer->remove();
        runtime.statusObserver = nullptr;
    }
    stopPreviewDisplayLink();
    isSkimming = false;

    if (m_services) {
        if (player())
            m_services->pausePlayer(player().get());
        for (const auto& track : cameras())
            if (track.player)
                m_services->pausePlayer(track.player.get());
    }
    player = nullptr;
    cameras.modify([](std::vector<CameraTrack>& tracks) {
        for (auto& track : tracks)
            track.player = nullptr;
    });

    for (const auto& [key, file] : runtime.enhancedMicCache)
        removeWithoutFollowing(file.toLocalFile());
    runtime.enhancedMicCache.clear();
    runtime.enhancedMicCacheInsertionOrder.clear();

    // The rest of the background work that serves the preview stops too, so nothing lands on a
    // closed editor and no player keeps sounding.
    if (const auto task = std::exchange(m_compositionRebuildTask, nullptr))
        task->cancel();
    if (auto timer = runtime.audioEnhanceRebuildTimer) {
        timer->stop();
        runtime.audioEnhanceRebuildTimer = nullptr;
    }
    if (const auto task = std::exchange(runtime.sensitiveDetectTask, nullptr))
        task->cancel();
    if (m_services) {
        for (const auto& [id, clipPlayer] : runtime.audioClipPlayers)
            if (clipPlayer && clipPlayer->player)
                m_services->pausePlayer(clipPlayer->player.get());
    }
    runtime.audioClipPlayers.clear();
    runtime.clickSoundPlayer->stopAll();
    runtime.keyboardSoundPlayer->stopAll();
    runtime.zoomSoundPlayer->stopAll();
}

} // namespace kelvara
